// The moments a wall-clock stamp of a station that keeps local time stands for, in the hours the
// clock changes skip and repeat, in Denver and Berlin; and the archive stamps that keep the offset
// so that the two passes of the repeated hour compare as the moments they are; the zone's offsets
// from the cache against the local conversion itself, and the cache following a change of zone.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Agents/ArchiveStore.h"
#include "Agents/StationLocalTime.h"
#include "TestSupport.h"

namespace {

struct Stamp {
  const char* zone;
  QDate date;
  QTime time;
  std::vector<qint64> moments;  // UTC seconds, earliest first
};

TEST(StationLocalTime, MomentsOfAStampAroundBothChanges) {
  const Stamp cases[] = {
      {"America/Denver", QDate(2024, 11, 3), QTime(0, 30), {1730615400}},
      // 01:30 twice: summer time (UTC-6), then winter time (UTC-7).
      {"America/Denver", QDate(2024, 11, 3), QTime(1, 30), {1730619000, 1730622600}},
      {"America/Denver", QDate(2024, 11, 3), QTime(2, 0), {1730624400}},
      // 02:30 on 10 March does not exist: the clock not yet moved on, 03:30 summer time.
      {"America/Denver", QDate(2024, 3, 10), QTime(2, 30), {1710063000}},
      {"America/Denver", QDate(2024, 3, 10), QTime(3, 0), {1710061200}},
      {"Europe/Berlin", QDate(2024, 10, 27), QTime(2, 15), {1729988100, 1729991700}},
      {"Europe/Berlin", QDate(2024, 3, 31), QTime(2, 15), {1711847700}},
      {"Europe/Berlin", QDate(2024, 3, 31), QTime(1, 59), {1711846740}},
  };
  for (const Stamp& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.date.toString().toStdString() + " " + c.time.toString().toStdString());
    testing_support::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(StationLocalTime::momentsOf(c.date, c.time), c.moments);
  }
}

TEST(StationLocalTime, APassIsChosenByTheRecordsAroundIt) {
  testing_support::ScopedTimeZone zone("America/Denver");
  const QDate day(2024, 11, 3);
  const auto at = [](qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); };
  using StationLocalTime::latestBefore;
  using StationLocalTime::momentAfter;
  using StationLocalTime::momentNearest;
  // After 01:55 summer time, 01:00 is the second pass; after 00:55 the first.
  EXPECT_EQ(momentAfter(day, QTime(1, 0), at(1730620500)).toSecsSinceEpoch(), 1730620800);
  EXPECT_EQ(momentAfter(day, QTime(1, 0), at(1730613300)).toSecsSinceEpoch(), 1730617200);
  EXPECT_EQ(momentAfter(day, QTime(1, 0), std::nullopt).toSecsSinceEpoch(), 1730617200);
  // Hourly records: the second 01:00 after the first is the second pass.
  EXPECT_EQ(momentAfter(day, QTime(1, 0), at(1730617200)).toSecsSinceEpoch(), 1730620800);
  // A clock set back before 01:00 summer time: no pass is later, the latest.
  EXPECT_EQ(momentAfter(day, QTime(1, 0), at(1730700000)).toSecsSinceEpoch(), 1730620800);
  // Going back through a listing: before 02:00 winter time the second pass, before that the first.
  EXPECT_EQ(latestBefore(day, QTime(1, 55), at(1730624400))->toSecsSinceEpoch(), 1730624100);
  EXPECT_EQ(latestBefore(day, QTime(1, 55), at(1730620800))->toSecsSinceEpoch(), 1730620500);
  EXPECT_EQ(latestBefore(day, QTime(1, 0), at(1730617200))->toSecsSinceEpoch(), 1730617200);
  EXPECT_FALSE(latestBefore(day, QTime(1, 0), at(1730617199)).has_value());
  EXPECT_EQ(momentNearest(day, QTime(1, 30), at(1730622000)).toSecsSinceEpoch(), 1730622600);
  EXPECT_FALSE(momentAfter(QDate(2024, 2, 30), QTime(1, 0), std::nullopt).isValid());
}

TEST(StationLocalTime, ArchiveStampsKeepTheOffsetAndCompareAsMoments) {
  testing_support::ScopedTimeZone zone("Europe/Berlin");
  const StationStamp first = StationStamp::fromLocalMoment(QDateTime::fromSecsSinceEpoch(1729988100));
  const StationStamp second = StationStamp::fromLocalMoment(QDateTime::fromSecsSinceEpoch(1729991700));
  EXPECT_EQ(first.text(), QStringLiteral("2024-10-27 02:15:00+02:00"));
  EXPECT_EQ(second.text(), QStringLiteral("2024-10-27 02:15:00+01:00"));
  EXPECT_LT(first, second);
  EXPECT_FALSE(first == second);
  const StationStamp earlier = StationStamp::fromLocalMoment(QDateTime::fromSecsSinceEpoch(1729990000));  // 02:46:40+02
  EXPECT_LT(earlier, second);
  EXPECT_GT(earlier, first);
  for (const StationStamp& stamp : {first, second}) {
    const std::optional<StationStamp> read = StationStamp::fromText(stamp.text());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->utcOffset, stamp.utcOffset);
    EXPECT_EQ(*read, stamp);
  }
  const std::optional<StationStamp> west = StationStamp::fromText(QStringLiteral("2024-11-03 01:30:00-07:00"));
  ASSERT_TRUE(west);
  EXPECT_EQ(west->utcOffset, -7 * 3600);
  // A stamp written before offsets were kept reads as before and compares by its wall clock.
  const std::optional<StationStamp> plain = StationStamp::fromText(QStringLiteral("2024-10-27 02:30:00"));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->utcOffset);
  EXPECT_LT(first, *plain);
  EXPECT_LT(second, *plain);
  for (const char* bad : {"2024-10-27 02:30:00+2", "2024-10-27 02:30:00+02-00", "2024-10-27 02:30:00Z",
                          "2024-10-27 02:30:00+24:00"})
    EXPECT_FALSE(StationStamp::fromText(QString::fromLatin1(bad))) << bad;
}

// The offsets and wall clocks given from the cache of hours are those of Qt's own conversion of
// a local time, minute by minute through both changes of two zones and through Lord Howe's
// half-hour change, which falls in the middle of an hour.
TEST(StationLocalTime, OffsetsAndWallClocksAreTheLocalConversionsAroundEveryChange) {
  const struct {
    const char* zone;
    qint64 change;  // seconds since 1970
  } changes[] = {
      {"America/Denver", 1710061200}, {"America/Denver", 1730620800}, {"Europe/Berlin", 1711846800},
      {"Europe/Berlin", 1729990800},  {"Australia/Lord_Howe", 1728142200},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.change));
    testing_support::ScopedTimeZone zone(c.zone);
    std::set<int> offsets;
    for (qint64 moment = c.change - 3 * 3600 - 1; moment <= c.change + 3 * 3600 + 1; moment += 60) {
      for (const qint64 at : {moment, moment + 1, c.change - 1, c.change}) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(at, Qt::LocalTime);
        ASSERT_EQ(StationLocalTime::offsetAt(at), local.offsetFromUtc()) << at;
        const QDateTime found = StationLocalTime::dateTimeAt(at);
        ASSERT_EQ(found.toSecsSinceEpoch(), at);
        ASSERT_EQ(found.date(), local.date()) << at;
        ASSERT_EQ(found.time(), local.time()) << at;
        offsets.insert(local.offsetFromUtc());
      }
    }
    EXPECT_EQ(offsets.size(), 2u);
  }
}

// The zone's offsets are asked for anew as soon as the zone changes, within the same second.
TEST(StationLocalTime, TheOffsetsFollowAChangeOfTheZone) {
  constexpr qint64 kWinterNoon = 1704110400;  // 2024-01-01 12:00 UTC
  testing_support::ScopedTimeZone berlin("Europe/Berlin");
  EXPECT_EQ(StationLocalTime::offsetAt(kWinterNoon), 3600);
  {
    testing_support::ScopedTimeZone denver("America/Denver");
    EXPECT_EQ(StationLocalTime::offsetAt(kWinterNoon), -7 * 3600);
    EXPECT_EQ(StationLocalTime::dateTimeAt(kWinterNoon).time(), QTime(5, 0));
    EXPECT_EQ(StationStamp::fromLocalMoment(QDateTime::fromSecsSinceEpoch(kWinterNoon, Qt::UTC)).text(),
              QStringLiteral("2024-01-01 05:00:00-07:00"));
  }
  EXPECT_EQ(StationLocalTime::offsetAt(kWinterNoon), 3600);
  EXPECT_EQ(StationLocalTime::dateTimeAt(kWinterNoon).time(), QTime(13, 0));
}

}  // namespace
