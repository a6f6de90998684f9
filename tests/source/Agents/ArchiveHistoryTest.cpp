// Random station histories played through the archive store, each judged in its real SQLite file
// against a plain model of what the site must hold. A station logs a record at every interval of
// its own clock, each with values of its own; its clock is set back or ahead by the program and
// by hand and goes through both changes of summer time; the program is restarted or killed at any
// moment (a new agent on the same file), its stores fail for a while and work again, its clears
// are acknowledged or not, replies come twice or never. Whatever happened, every record logged
// is in the file once, with its own values, at its own second or the first one after it that no
// other record holds, and the station was never cleared of a record the file did not hold.
//
// A history is made from its seed alone; a failure prints the seed and what happened, and each
// one found is kept in the table of histories that found a fault.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "AgentTestSupport.h"
#include "Agents/ArchiveStore.h"
#include "Agents/StationLocalTime.h"
#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "RainWise/RainWiseCC3000Agent.h"
#include "StoredRows.h"
#include "TestAgent.h"
#include "TestSupport.h"

namespace {

// SplitMix64: the same history from a seed with any standard library.
class Random {
 public:
  explicit Random(quint64 seed) : state_(seed) {}
  quint64 next() {
    quint64 z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return int(next() % quint64(n)); }
  int between(int low, int high) { return low + below(high - low + 1); }
  bool chance(int percent) { return below(100) < percent; }
  template <typename T>
  T pick(std::initializer_list<T> choices) {
    return *(choices.begin() + below(int(choices.size())));
  }

 private:
  quint64 state_;
};

// How the station stamps its records.
enum class Stamping {
  Plain,  // its own clock, no zone (a Davis console, a Kestrel meter): rows at the stamp
  Local,  // the local time of the computer's zone (a RainWise logger): each record's moment found
          // after the one before it in the listing
  Dated,  // nothing: the computer dates each record as it comes, and it has no bytes (a Fine Offset)
  Logger,  // local time, through the RainWise CC-3000 driver's own record path
};

// The CC-3000 driver's record path, without a logger behind it: each line of a listing as the
// driver takes it (its moment after the record before, skipped when stored, its twins stored).
class CC3000RecordPath : public RainWiseCC3000Agent {
 public:
  QString archiveClassName() const override { return QStringLiteral("CC3000RecordPath"); }
  using RainWiseAgent::beginStoringArchive;
  using RainWiseAgent::completeStoringArchive;
  using RainWiseAgent::finishStoringArchive;

  // The second the record's rows are for when it was stored; none when it was skipped.
  std::optional<qint64> take(const QDate& date, const QTime& time, const QByteArray& line, double temperature,
                             double humidity) {
    const QDateTime moment = recordMoment(date, time, StationLocalTime::momentAfter(date, time, std::nullopt));
    if (!isNewRecord(moment, line)) return std::nullopt;
    QList<CXProperty*> twins;
    setArchivedTwin(twins, QStringLiteral("temperature"), temperature, moment);
    setArchivedTwin(twins, QStringLiteral("humidity"), humidity, moment);
    storeArchivedTwins(moment, line, twins);
    return moment.toSecsSinceEpoch();
  }
};

const ArchivableRegistration<CC3000RecordPath> kRecordPathRegistration(QStringLiteral("CC3000RecordPath"));

const char* const kZones[] = {"America/New_York", "Europe/Berlin", "Australia/Sydney"};

// A record the station logged: its number tells its values.
struct Logged {
  int id = 0;
  qint64 wall = 0;    // the station's clock when it logged, its date and time read as UTC
  qint64 moment = 0;  // when it logged
  double temperature() const { return 10.0 + id / 64.0; }
  double humidity() const { return 5.0 + id / 128.0; }
};

int idOfTemperature(double value) { return int(std::lround((value - 10.0) * 64.0)); }
int idOfHumidity(double value) { return int(std::lround((value - 5.0) * 128.0)); }

QDateTime utc(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()); }

class History {
 public:
  History(quint64 seed, const QString& path) : random_(seed), path_(path) {}

  // Plays the history; answers what went wrong, empty when nothing did.
  QStringList play();
  QString told() const { return events_.join(QStringLiteral("; ")); }

 private:
  void begin();
  void openSite();
  void makeEarlierSite();
  void restart();
  void kill();
  void setFailing(bool failing);
  void advance(qint64 seconds);
  void log(qint64 wall, qint64 moment);
  void syncClock();
  void setClockByHand();
  void download(bool clean);
  // One record of the listing handed to the store as the driver hands it.
  void hand(const Logged& record, std::optional<QDateTime>& previous);
  // The record as the driver hands it over, and the second its rows are for.
  std::pair<StationRecord, qint64> placed(const Logged& record, std::optional<QDateTime>& previous) const;
  void clear();
  void checkStored(const QString& when);
  void judge();
  int offsetAt(qint64 moment) const { return stamping_ == Stamping::Dated ? 0 : StationLocalTime::offsetAt(moment); }
  void note(const QString& event) { events_.append(event); }

  Random random_;
  QString path_;
  Stamping stamping_ = Stamping::Plain;
  const char* zone_ = kZones[0];
  int interval_ = 300;
  bool ownSummerTime_ = false;  // the station changes its clock itself
  bool clears_ = false;         // the driver clears the station after a download
  qint64 now_ = 0;
  qint64 wall_ = 0;
  int nextId_ = 1;
  QList<Logged> memory_;
  QList<Logged> logged_;
  // The seconds each record's rows were meant for when it was stored (a store rolled back, the
  // driver may date it otherwise the next time).
  QHash<int, QList<qint64>> meant_;
  std::unique_ptr<DBManager> db_;
  QByteArray document_;  // the site's agent as its document keeps it
  std::unique_ptr<WeatherAgent> agent_;
  CC3000RecordPath* logger_ = nullptr;  // the agent, when it is the CC-3000 driver
  QString temperatureTable_ = QStringLiteral("outdoorTemperature");
  QString humidityTable_ = QStringLiteral("outdoorHumidity");
  bool failing_ = false;
  QStringList events_;
  QStringList faults_;
};

void History::begin() {
  stamping_ = random_.pick({Stamping::Plain, Stamping::Plain, Stamping::Local, Stamping::Logger, Stamping::Dated});
  if (stamping_ == Stamping::Logger) {
    temperatureTable_ = QStringLiteral("temperature");
    humidityTable_ = QStringLiteral("humidity");
  }
  interval_ = random_.pick({60, 300, 600, 1800});
  ownSummerTime_ = stamping_ != Stamping::Dated && random_.chance(40);
  clears_ = random_.chance(60);
  // Mostly a few hours before a change of summer time, in 2023 to 2025.
  const QTimeZone zone(zone_);
  const auto changes = zone.transitions(utc(1672531200), utc(1767225600));
  if (!changes.isEmpty() && random_.chance(75)) {
    const qint64 change = changes.at(random_.below(int(changes.size()))).atUtc.toSecsSinceEpoch();
    now_ = change - random_.between(0, 8 * 3600);
  } else {
    now_ = 1672531200 + qint64(random_.below(3 * 365)) * 86400 + random_.below(86400);
  }
  now_ -= now_ % 60;
  wall_ = now_ + offsetAt(now_) + random_.pick({0, 0, 0, 37, -110, 3600 * 5});
  note(QStringLiteral("%1 in %2, every %3 s%4%5, from %6 (station %7)")
           .arg(stamping_ == Stamping::Plain    ? QStringLiteral("plain stamps")
                : stamping_ == Stamping::Local  ? QStringLiteral("local stamps")
                : stamping_ == Stamping::Logger ? QStringLiteral("a CC-3000")
                                                : QStringLiteral("no stamps"))
           .arg(QLatin1String(zone_))
           .arg(interval_)
           .arg(ownSummerTime_ ? QStringLiteral(", own summer time") : QString())
           .arg(clears_ ? QStringLiteral(", clearing") : QString())
           .arg(utc(now_).toString(Qt::ISODate))
           .arg(utc(wall_).toString(Qt::ISODate)));
}

void History::openSite() {
  db_ = std::make_unique<DBManager>();
  if (db_->openDatabase(path_) != 0) faults_.append(QStringLiteral("the site did not open"));
  // A new site's agent the first time; then, as the program opens a site, the agent of its
  // document given the database.
  if (document_.isEmpty()) {
    if (stamping_ == Stamping::Logger)
      agent_ = std::make_unique<CC3000RecordPath>();
    else
      agent_ = std::make_unique<TestAgent>();
    agent_->initWithDB(db_.get());
    document_ = KeyedArchiver::archivedData(*agent_);
  } else {
    KeyedUnarchiver unarchiver(document_);
    if (stamping_ == Stamping::Logger)
      agent_ = unarchiver.decodeRoot<CC3000RecordPath>();
    else
      agent_ = unarchiver.decodeRoot<TestAgent>();
    if (!agent_) {
      faults_.append(QStringLiteral("the agent did not decode"));
      return;
    }
    agent_->setDb(db_.get());
  }
  logger_ = dynamic_cast<CC3000RecordPath*>(agent_.get());
  // A logger that is not there is not polled.
  if (!logger_) agent_->start();
  failing_ = false;
}

void History::makeEarlierSite() {
  // An earlier version stored the first records and kept the stamp of the last one; the station
  // logged more after it, always later.
  advance(qint64(interval_) * random_.between(2, 8));
  const int stored = random_.between(1, int(memory_.size()));
  advance(qint64(interval_) * random_.between(0, 4));
  DBManager earlier;
  if (earlier.openDatabase(path_) != 0) faults_.append(QStringLiteral("the earlier site did not open"));
  earlier.executeSQL(QStringLiteral("CREATE TABLE ArchiveDownload (agent TEXT PRIMARY KEY, stationTime TEXT NOT NULL, "
                                    "position INTEGER)"),
                     CXPropertyList());
  earlier.createDatabaseTable(temperatureTable_);
  earlier.createDatabaseTable(humidityTable_);
  std::optional<QDateTime> previous;
  for (int i = 0; i < stored; ++i) {
    const Logged& r = memory_.at(i);
    // Its rows where this version puts them; its stamp as earlier versions wrote it, no offset.
    // (two stamps of the hour the zone skips name one moment: the later a second on).
    qint64 second = placed(r, previous).second;
    while (std::any_of(meant_.cbegin(), meant_.cend(), [second](const QList<qint64>& taken) { return taken.contains(second); }))
      ++second;
    earlier.insertValue(temperatureTable_, second, QString::number(r.temperature(), 'g', 17));
    earlier.insertValue(humidityTable_, second, QString::number(r.humidity(), 'g', 17));
    meant_[r.id].append(second);
  }
  const Logged& last = memory_.at(stored - 1);
  const qint64 stampSecond = stamping_ == Stamping::Dated ? last.moment : last.wall;
  earlier.executeSQL(QStringLiteral("INSERT INTO ArchiveDownload VALUES (?1, ?2, 3)"), CXPropertyList(),
                     QVariantList{stamping_ == Stamping::Logger ? QStringLiteral("RainWiseCC3000Agent") : QStringLiteral("TestAgent"),
                                  StationStamp::fromDateTime(utc(stampSecond)).text()});
  note(QStringLiteral("an earlier version stored #1 to #%1").arg(last.id));
}

void History::restart() {
  note(QStringLiteral("restart"));
  agent_->stop();
  agent_.reset();
  db_.reset();
  openSite();
}

void History::kill() {
  note(QStringLiteral("kill"));
  // What the file holds is what was committed: the open transaction goes.
  db_->executeSQL(QStringLiteral("ROLLBACK"), CXPropertyList());
  agent_.reset();
  db_.reset();
  openSite();
}

void History::setFailing(bool failing) {
  if (failing == failing_) return;
  note(failing ? QStringLiteral("stores fail") : QStringLiteral("stores work"));
  // A disk that takes nothing more, as far as this connection can tell.
  db_->executeSQL(failing ? QStringLiteral("PRAGMA query_only = 1") : QStringLiteral("PRAGMA query_only = 0"),
                  CXPropertyList());
  failing_ = failing;
}

void History::log(qint64 wall, qint64 moment) {
  Logged r;
  r.id = nextId_++;
  r.wall = wall;
  r.moment = moment;
  memory_.append(r);
  logged_.append(r);
}

void History::advance(qint64 seconds) {
  // A minute at a time: the changes of summer time fall on whole minutes.
  for (qint64 step = 60; seconds > 0; seconds -= step) {
    step = std::min<qint64>(step, seconds);
    if (stamping_ == Stamping::Dated) {
      for (qint64 at = now_ - now_ % interval_ + interval_; at <= now_ + step; at += interval_) log(at, at);
    } else {
      for (qint64 at = wall_ - wall_ % interval_ + interval_; at <= wall_ + step; at += interval_)
        log(at, now_ + (at - wall_));
    }
    const int before = offsetAt(now_);
    now_ += step;
    wall_ += step;
    if (ownSummerTime_ && offsetAt(now_) != before) {
      wall_ += offsetAt(now_) - before;
      note(QStringLiteral("the station changed its clock by %1 s").arg(offsetAt(now_) - before));
    }
  }
  Clock::setFixed(utc(now_));
}

void History::syncClock() {
  // The program sets the station's clock to the computer's local time.
  const qint64 set = now_ + offsetAt(now_);
  note(QStringLiteral("clock set by the program by %1 s").arg(set - wall_));
  wall_ = set;
}

void History::setClockByHand() {
  const qint64 by = random_.pick<qint64>({-3600, 3600, -86400, -365 * 86400, -600, 600}) +
                    (random_.chance(50) ? -qint64(interval_) * random_.between(1, 6) : 0);
  note(QStringLiteral("clock set by hand by %1 s").arg(by));
  wall_ += by;
}

std::pair<StationRecord, qint64> History::placed(const Logged& r, std::optional<QDateTime>& previous) const {
  const QByteArray values = QByteArray::number(r.temperature(), 'g', 17) + ' ' + QByteArray::number(r.humidity(), 'g', 17);
  if (stamping_ == Stamping::Plain)
    return {StationRecord(StationStamp::fromDateTime(utc(r.wall)), values + " @ " + utc(r.wall).toString(Qt::ISODate).toLatin1()),
            r.wall};
  if (stamping_ == Stamping::Local || stamping_ == Stamping::Logger) {
    // As the logger's listing gives it: a wall clock, placed after the record before it.
    const QDateTime wall = utc(r.wall);
    const QDateTime moment = StationLocalTime::momentAfter(wall.date(), wall.time(), previous);
    previous = moment;
    return {StationRecord(StationStamp::fromLocalMoment(moment), wall.toString(Qt::ISODate).toLatin1() + ' ' + values),
            moment.toSecsSinceEpoch()};
  }
  return {StationRecord(StationStamp::fromDateTime(utc(r.moment))), r.moment};
}

void History::hand(const Logged& r, std::optional<QDateTime>& previous) {
  if (logger_) {
    const QDateTime wall = utc(r.wall);
    const QByteArray line = wall.toString(Qt::ISODate).toLatin1() + ' ' + QByteArray::number(r.temperature(), 'g', 17) +
                            ' ' + QByteArray::number(r.humidity(), 'g', 17);
    if (const std::optional<qint64> second = logger_->take(wall.date(), wall.time(), line, r.temperature(), r.humidity()))
      meant_[r.id].append(*second);
    return;
  }
  const auto [record, second] = placed(r, previous);
  auto* test = static_cast<TestAgent*>(agent_.get());
  CXProperty* temperature = test->outdoorTemperature();
  CXProperty* humidity = test->outdoorHumidity();
  temperature->setValue(r.temperature(), utc(second));
  humidity->setValue(r.humidity(), utc(second));
  if (agent_->archiveStore().store(record, {temperature, humidity}) == ArchiveStore::Outcome::Stored)
    meant_[r.id].append(second);
}

void History::download(bool clean) {
  ArchiveStore& store = agent_->archiveStore();
  if (logger_)
    logger_->beginStoringArchive();
  else
    store.beginDownload();
  const int size = int(memory_.size());
  const int failAt = !clean && random_.chance(10) ? random_.below(size + 1) : -1;
  const int killAt = !clean && random_.chance(8) ? random_.below(size + 1) : -1;
  const int cutAt = !clean && random_.chance(8) ? random_.below(size + 1) : -1;
  std::optional<QDateTime> previous;
  for (int i = 0; i < size; ++i) {
    if (i == failAt) setFailing(true);
    if (i == killAt) {
      note(QStringLiteral("in a download of %1 at #%2:").arg(size).arg(memory_.at(i).id));
      kill();
      return;
    }
    if (i == cutAt) {
      note(QStringLiteral("a download of %1 cut off at #%2 (a reply lost)").arg(size).arg(memory_.at(i).id));
      if (logger_)
        logger_->finishStoringArchive();
      else
        store.abandonDownload();
      return;
    }
    std::optional<QDateTime> before = previous;
    hand(memory_.at(i), previous);
    // A reply that came twice: the same record again (placed as it was the first time), or with
    // stamps of its own one before it.
    if (!clean && random_.chance(3)) {
      const int again = stamping_ == Stamping::Local || stamping_ == Stamping::Logger ? i : std::max(0, i - random_.below(3));
      note(QStringLiteral("#%1 came again after #%2").arg(memory_.at(again).id).arg(memory_.at(i).id));
      hand(memory_.at(again), before);
    }
  }
  const bool mayClear = logger_ ? logger_->completeStoringArchive() : store.finishDownload();
  note(QStringLiteral("download of %1%2").arg(size).arg(mayClear ? QString() : QStringLiteral(" (keep)")));
  if (clears_ && mayClear && !clean) clear();
}

void History::clear() {
  const int outcome = random_.below(100);
  const bool cleared = outcome < 80;                      // the station cleared its memory
  const bool acknowledged = outcome < 60 || outcome >= 95;  // and said so (or said so without)
  note(QStringLiteral("clear%1%2").arg(cleared ? QString() : QStringLiteral(" not done"),
                                       acknowledged ? QString() : QStringLiteral(", no acknowledgement")));
  if (cleared) {
    checkStored(QStringLiteral("cleared"));
    memory_.clear();
  }
  // A console that stamps nothing (the Fine Offset) is cleared without its driver telling the
  // store: its records are dated by the computer, later than any stored.
  if (acknowledged && stamping_ != Stamping::Dated) agent_->archiveStore().noteStationCleared();
}

void History::checkStored(const QString& when) {
  QSet<int> held;
  for (const auto& [second, value] : stored_rows::values(path_, temperatureTable_))
    held.insert(idOfTemperature(value));
  for (const Logged& r : memory_)
    if (!held.contains(r.id)) faults_.append(QStringLiteral("#%1 %2 before it was stored").arg(r.id).arg(when));
}

void History::judge() {
  const auto temperatures = stored_rows::values(path_, temperatureTable_);
  const auto humidities = stored_rows::values(path_, humidityTable_);
  std::map<qint64, int> bySecond;  // a temperature row's second → its record
  QHash<int, QList<qint64>> seconds;
  for (const auto& [second, value] : temperatures) {
    const int id = idOfTemperature(value);
    if (bySecond.count(second)) faults_.append(QStringLiteral("two rows at %1").arg(second));
    bySecond[second] = id;
    seconds[id].append(second);
  }
  for (const auto& [second, value] : humidities) {
    const auto found = bySecond.find(second);
    if (found == bySecond.end() || found->second != idOfHumidity(value))
      faults_.append(QStringLiteral("the humidity of #%1 at %2 beside another record's temperature")
                         .arg(idOfHumidity(value))
                         .arg(second));
  }
  if (humidities.size() != temperatures.size())
    faults_.append(QStringLiteral("%1 temperatures, %2 humidities").arg(temperatures.size()).arg(humidities.size()));
  for (const Logged& r : logged_) {
    const QList<qint64> at = seconds.value(r.id);
    if (at.isEmpty()) {
      faults_.append(QStringLiteral("#%1 lost").arg(r.id));
      continue;
    }
    if (at.size() > 1) faults_.append(QStringLiteral("#%1 stored %2 times").arg(r.id).arg(at.size()));
    // At its own second, or moved on past seconds that other records hold.
    const auto placedRight = [&](qint64 meant) {
      if (at.first() < meant || at.first() - meant > logged_.size()) return false;
      for (qint64 s = meant; s < at.first(); ++s)
        if (!bySecond.count(s) || bySecond[s] == r.id) return false;
      return true;
    };
    const QList<qint64> meant = meant_.value(r.id);
    if (std::none_of(meant.cbegin(), meant.cend(), placedRight))
      faults_.append(QStringLiteral("#%1 at %2, not its own second nor the first free one after it (meant for %3)")
                         .arg(r.id)
                         .arg(at.first())
                         .arg(meant.isEmpty() ? QStringLiteral("none") : QString::number(meant.last())));
  }
  for (const auto& [second, id] : bySecond)
    if (id < 1 || id >= nextId_) faults_.append(QStringLiteral("a row at %1 that no record holds").arg(second));
}

QStringList History::play() {
  zone_ = kZones[random_.below(3)];
  testing_support::ScopedTimeZone inZone(zone_);
  begin();
  for (const QString& file : {path_, path_ + QStringLiteral("-wal"), path_ + QStringLiteral("-shm")}) QFile::remove(file);
  Clock::setFixed(utc(now_));
  if (stamping_ != Stamping::Dated && random_.chance(15)) {
    makeEarlierSite();
  } else {
    DBManager made;
    if (made.writeToPath(path_) != 0) faults_.append(QStringLiteral("the site was not made"));
  }
  openSite();
  const int steps = random_.between(6, 24);
  for (int step = 0; step < steps && faults_.isEmpty(); ++step) {
    advance(qint64(interval_) * random_.between(0, 6) + random_.pick({0, 0, 17, 59}));
    const int what = random_.below(100);
    if (what < 45)
      download(false);
    else if (what < 57)
      syncClock();
    else if (what < 69)
      setClockByHand();
    else if (what < 76)
      restart();
    else if (what < 81)
      kill();
    else if (what < 90)
      setFailing(!failing_);
    // Otherwise the station only logs.
  }
  if (!agent_) return faults_;
  // Then everything works: the next start downloads it all.
  restart();
  if (!agent_) return faults_;
  download(true);
  download(true);
  judge();
  agent_->stop();
  agent_.reset();
  db_.reset();
  return faults_;
}

// Histories that found a fault: seed, and what it showed.
const struct {
  quint64 seed;
  const char* what;
} kFound[] = {
    {20407783425, "no bytes: a record that came again after a later one was stored twice"},
    {20407783426, "an earlier version's record, refused on its stamp, lost to one set back onto its second"},
    {20407783442, "CC-3000, the hour repeated: a record dated in the other pass at the next download stored again"},
    {20407783428, "the last record stored, stamped in the hour the computer's zone skips, not read back: stored again"},
    {20407783524,
     "an earlier version's newest record, then its clock set back: what came after it refused on its stamp"},
    {19089702,
     "local stamps, an earlier version's records in the hour the zone skips: one refused on its stamp listed "
     "at another's second, and a record set back onto the one its rows hold stored over them"},
    {737894403439,
     "plain stamps, an earlier version's newest record found, the clock set back onto its stamp, a clear "
     "not acknowledged: a new record taken for the earlier one and never stored"},
    {1592605505,
     "local stamps, an earlier version's stamp in the hour the zone skips, never matched; a clear not acknowledged, "
     "the clock set back before that stamp: the new records refused on it, then cleared"},
    {1592605851,
     "plain stamps, the station's own summer time, an earlier version's stamp, the clock set back a year: "
     "records refused on that stamp and cleared"},
    {737894404454,
     "CC-3000, the hour the zone skips, an earlier version's stamp, clears: records refused on it and cleared"},
    {1592603191,
     "CC-3000, the hour repeated: a reply that came twice placed in the second pass, and the next record, "
     "an earlier version's, listed there; a record set back onto its first pass stored over its rows"},
    {20407788280,
     "local stamps, the repeated hour, an earlier version's stamp, the clock set back a day and clears not "
     "acknowledged: records refused on it and never stored"},
};

constexpr quint64 kBaseSeeds[] = {0x4C0661000ull, 0x5EED2026ull};
constexpr int kHistoriesPerSeed = 400;
// The histories of each base seed are dealt round these shards, each a test of its own that
// CTest runs beside the others.
constexpr int kShards = 16;

class ArchiveHistoryTest : public AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    // A history syncs its file at every commit: in memory where the system has such a folder,
    // a thousand of them take seconds rather than minutes.
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
      folder_ = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/cirrolux-histories-XXXXXX"));
    if (!folder_ || !folder_->isValid()) folder_ = std::make_unique<QTemporaryDir>(dir_.filePath(QStringLiteral("histories-XXXXXX")));
    ASSERT_TRUE(folder_->isValid());
  }
  void TearDown() override {
    folder_.reset();
    AgentFixture::TearDown();
  }

  void playSeed(quint64 seed, const char* what = nullptr) {
    History history(seed, folder_->filePath(QStringLiteral("history.db")));
    const QStringList faults = history.play();
    EXPECT_TRUE(faults.isEmpty()) << "seed " << seed << (what ? " (" : "") << (what ? what : "") << (what ? ")" : "")
                                  << ": " << faults.join(QStringLiteral(", ")).toStdString() << "\n  after "
                                  << history.told().toStdString();
  }

  std::unique_ptr<QTemporaryDir> folder_;
};

TEST_F(ArchiveHistoryTest, HistoriesThatFoundAFault) {
  for (const auto& found : kFound) playSeed(found.seed, found.what);
}

class ArchiveHistoryShardTest : public ArchiveHistoryTest, public ::testing::WithParamInterface<int> {};

TEST_P(ArchiveHistoryShardTest, RandomHistoriesLoseNothingStoreNothingTwiceAndClearNothingUnstored) {
  // More on a long run: CIRROLUX_ARCHIVE_HISTORIES histories from each base seed, and other base
  // seeds than these in CIRROLUX_ARCHIVE_SEEDS (separated by commas).
  const int count = qEnvironmentVariableIsSet("CIRROLUX_ARCHIVE_HISTORIES")
                        ? qEnvironmentVariableIntValue("CIRROLUX_ARCHIVE_HISTORIES")
                        : kHistoriesPerSeed;
  QList<quint64> bases(std::begin(kBaseSeeds), std::end(kBaseSeeds));
  if (qEnvironmentVariableIsSet("CIRROLUX_ARCHIVE_SEEDS")) {
    bases.clear();
    for (const QString& text :
         qEnvironmentVariable("CIRROLUX_ARCHIVE_SEEDS").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
      bool ok = false;
      bases.append(text.trimmed().toULongLong(&ok, 0));
      ASSERT_TRUE(ok) << "not a seed: " << text.toStdString();
    }
  }
  for (const quint64 base : bases)
    for (int i = GetParam(); i < count && !HasFailure(); i += kShards) playSeed(base + quint64(i));
}

INSTANTIATE_TEST_SUITE_P(Histories, ArchiveHistoryShardTest, ::testing::Range(0, kShards),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Shard" + std::to_string(info.param);
                         });

}  // namespace
