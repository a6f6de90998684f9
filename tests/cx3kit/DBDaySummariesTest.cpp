// The day summaries of the site database against the plain aggregates over the rows, on real
// SQLite files: random sites with gaps, repeated times, NULLs and texts, changed on every road a
// row is written (single rows, batches, transactions rolled back, edits and deletions of the
// custodian, the archive's same-second replacement), read over random ranges that start and end
// mid-day, at UTC midnights and at the local midnights of both daylight-saving days in Berlin and
// New York, from the owner's thread and from a reading thread; sites written without summaries,
// and sites whose rows were changed behind the summaries' back.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <array>
#include <cmath>
#include <random>
#include <thread>

#include "CXProperty.h"
#include "DBDaySummaries.h"
#include "DBManager.h"
#include "StoredReadingSQL.h"

namespace {

constexpr qint64 kDay = DBManager::kSecondsPerDay;

// What the report's and the graph's plain statements answer over the rows.
DBRangeSummary plainSummary(DBManager& db, const QString& table, qint64 from, qint64 to) {
  DBRangeSummary plain;
  const QString quoted = DBManager::quotedIdentifier(table);
  const QVariantList range{from, to};
  // A text table's values count as they are, their numbers read as SQLite casts them.
  const QString kReading =
      db.valueColumnTakesNumbers(table) ? testing_support::storedReadingSQL() : QStringLiteral("CAST(value AS REAL)");
  EXPECT_TRUE(db.executeSQL(QStringLiteral("SELECT COUNT(*), COUNT(%2), TOTAL(%2) FROM %1 "
                                           "WHERE time >= ?1 AND time < ?2")
                                .arg(quoted, kReading),
                            range,
                            [&](const DBRowReader& row) {
                              plain.rows = row.integerValue(0);
                              plain.numbers = row.integerValue(1);
                              plain.sum = row.doubleValue(2);
                              return true;
                            })
                  .isOK());
  for (const bool lowest : {true, false}) {
    const QString sql = QStringLiteral("SELECT time, %2(%3) FROM %1 WHERE time >= ?1 AND time < ?2")
                            .arg(quoted, lowest ? QStringLiteral("MIN") : QStringLiteral("MAX"), kReading);
    EXPECT_TRUE(db.executeSQL(sql, range, [&](const DBRowReader& row) {
                    if (row.isNull(1)) return true;
                    (lowest ? plain.minimum : plain.maximum) = row.doubleValue(1);
                    (lowest ? plain.minimumTime : plain.maximumTime) = row.integerValue(0);
                    return true;
                  }).isOK());
  }
  return plain;
}

// Counts and extremes exactly; the sum to the last bits a different order of additions moves
// (the report and the graph show two decimals of it).
void expectSameSummary(const DBRangeSummary& summary, const DBRangeSummary& plain, const QString& where) {
  SCOPED_TRACE(where.toStdString());
  EXPECT_EQ(summary.rows, plain.rows);
  EXPECT_EQ(summary.numbers, plain.numbers);
  EXPECT_EQ(summary.minimum, plain.minimum);
  EXPECT_EQ(summary.maximum, plain.maximum);
  if (plain.minimum) { EXPECT_EQ(summary.minimumTime, plain.minimumTime); }
  if (plain.maximum) { EXPECT_EQ(summary.maximumTime, plain.maximumTime); }
  EXPECT_NEAR(summary.sum, plain.sum, 1e-9 * std::max(1.0, std::abs(plain.sum)));
}

// Days of 2026 around both daylight-saving changes of Europe/Berlin (29 March, 25 October) and of
// America/New_York (8 March, 1 November), a few days either side, all over by now.
QList<QDate> siteDays() {
  QList<QDate> days;
  for (const QDate change : {QDate(2026, 3, 8), QDate(2026, 3, 29), QDate(2026, 10, 25), QDate(2026, 11, 1)})
    for (int d = -3; d <= 3; ++d) days.append(change.addDays(d));
  return days;
}

qint64 utcMidnight(const QDate& day) {
  return QDateTime(day, QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
}

class DBDaySummariesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const char* seedText = std::getenv("CIRROLUX_TEST_SEED");
    seed_ = seedText ? std::uint32_t(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
    std::printf("seed %u (CIRROLUX_TEST_SEED)\n", seed_);
    random_.seed(seed_);
  }

  QString path() const { return dir_.filePath(QStringLiteral("weather.db")); }

  void openWithTables(DBManager& db) {
    ASSERT_EQ(db.openDatabase(path()), 0);
    for (const QString& table : kNumberTables) ASSERT_TRUE(db.createDatabaseTable(table).isOK());
    ASSERT_TRUE(db.createDatabaseTable(kTextTable, true).isOK());
  }

  int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // A stored value text: mostly numbers with decimals (some equal to others, for ties), now and
  // then NULL, a text with a number at its front, or a text without one (which is no reading, not
  // a reading of zero, even below every reading of its day).
  QVariant valueText() {
    switch (uniform(0, 21)) {
      case 0:
        return {};
      case 1:
        return QStringLiteral("%1.5 kn").arg(uniform(-30, 40));
      case 2:
        return QStringLiteral("calm");
      case 3:
        return QStringLiteral(" %1").arg(uniform(-30, 40));
      case 4:
        return QStringLiteral("<b>n/a</b>");
      case 5:
        return QStringLiteral("+.%1 mph").arg(uniform(1, 9));
      default:
        return QString::number(uniform(-300, 400) / 10.0, 'f', 1);
    }
  }

  // A second of the day: now and then its midnight or its last second, else anywhere.
  qint64 secondOf(const QDate& day) {
    const int kind = uniform(0, 9);
    if (kind == 0) return utcMidnight(day);
    if (kind == 1) return utcMidnight(day) + kDay - 1;
    return utcMidnight(day) + uniform(0, int(kDay) - 1);
  }

  QString anyTable() {
    const int pick = uniform(0, int(kNumberTables.size()));
    return pick == int(kNumberTables.size()) ? kTextTable : kNumberTables.at(pick);
  }

  // The site: each day its rows (some days none), in batches, one by one, and out of time order.
  void fill(DBManager& db) {
    for (const QString& table : kNumberTables + QStringList{kTextTable}) {
      for (const QDate& day : siteDays()) {
        if (uniform(0, 6) == 0) continue;  // a gap
        const int rows = uniform(1, 40);
        QList<DBTimedValue> batch;
        for (int r = 0; r < rows; ++r) {
          const qint64 time = secondOf(day);
          const QVariant value = valueText();
          if (value.isNull()) {
            ASSERT_TRUE(db.executeSQL(QStringLiteral("INSERT INTO %1 (time, value) VALUES (?1, NULL)").arg(table),
                                      {time}, DBRowCallback())
                            .isOK());
          } else if (uniform(0, 3) == 0) {
            ASSERT_TRUE(db.insertValue(table, time, value.toString()).isOK());
          } else {
            batch.append({time, value.toString()});
            if (uniform(0, 4) == 0) batch.append({time, valueText().toString()});  // a repeated time
          }
        }
        ASSERT_TRUE(db.insertValues(table, batch).isOK());
      }
    }
  }

  // A change on one of the roads rows are written by.
  void change(DBManager& db) {
    const QString table = anyTable();
    const QString quoted = DBManager::quotedIdentifier(table);
    const QDate day = siteDays().at(uniform(0, int(siteDays().size()) - 1));
    const qint64 time = secondOf(day);
    const QVariant value = valueText();
    switch (uniform(0, 6)) {
      case 0:  // the custodian's edit of a cell
        ASSERT_TRUE(
            db.executeSQL(QStringLiteral("UPDATE %1 SET value = ?1 WHERE time = ?2").arg(quoted), {}, {value, time})
                .isOK());
        break;
      case 1: {  // the custodian's deletion of a row, at a time that has one
        qint64 stored = time;
        db.executeSQL(QStringLiteral("SELECT time FROM %1 WHERE time >= ?1 ORDER BY time LIMIT 1").arg(quoted), {time},
                      [&stored](const DBRowReader& row) {
                        stored = row.integerValue(0);
                        return false;
                      });
        ASSERT_TRUE(db.executeSQL(QStringLiteral("DELETE FROM %1 WHERE time = ?1").arg(quoted), CXPropertyList(),
                                  QVariantList{stored})
                        .isOK());
        break;
      }
      case 2:  // a live reading stored alone
        ASSERT_TRUE(db.insertValue(table, time, value.toString()).isOK());
        break;
      case 3: {  // the archive's batch: the second cleared of older rows, then its row
        ASSERT_TRUE(db.startTransaction().isOK());
        ASSERT_TRUE(db.executeSQL(QStringLiteral("DELETE FROM %1 WHERE time = ?1").arg(quoted), CXPropertyList(),
                                  QVariantList{time})
                        .isOK());
        ASSERT_TRUE(db.insertValue(table, time, value.toString()).isOK());
        ASSERT_TRUE(db.insertValue(table, time + kDay, QStringLiteral("-99.5")).isOK());
        ASSERT_TRUE(db.endTransaction().isOK());
        break;
      }
      case 4: {  // a batch that fails and is rolled back: nothing of it stays, nor of its summaries
        ASSERT_TRUE(db.startTransaction().isOK());
        ASSERT_TRUE(db.insertValue(table, time, QStringLiteral("999.5")).isOK());
        ASSERT_TRUE(db.executeSQL(QStringLiteral("DELETE FROM %1 WHERE time < ?1").arg(quoted), CXPropertyList(),
                                  QVariantList{time})
                        .isOK());
        ASSERT_TRUE(db.endTransaction(true).isOK());
        break;
      }
      case 5:  // an edit moving a row to another day
        ASSERT_TRUE(
            db.executeSQL(QStringLiteral("UPDATE %1 SET time = time + ?1 WHERE time = (SELECT min(time) FROM %1 "
                                         "WHERE time >= ?2)")
                              .arg(quoted),
                          CXPropertyList(), QVariantList{kDay * uniform(-2, 2) + uniform(-100, 100), time})
                .isOK());
        break;
      default:  // rows of a whole stretch deleted
        ASSERT_TRUE(db.executeSQL(QStringLiteral("DELETE FROM %1 WHERE time >= ?1 AND time < ?2").arg(quoted),
                                  CXPropertyList(), QVariantList{time, time + uniform(0, 3) * kDay})
                        .isOK());
    }
  }

  // A range: its ends at UTC midnights, at the local midnights of the site's days in Berlin and
  // New York, mid-day, or far outside the site.
  qint64 rangeEnd() {
    const QDate day = siteDays().at(uniform(0, int(siteDays().size()) - 1)).addDays(uniform(-1, 1));
    switch (uniform(0, 4)) {
      case 0:
        return utcMidnight(day);
      case 1:
        return day.startOfDay(QTimeZone("Europe/Berlin")).toSecsSinceEpoch();
      case 2:
        return day.startOfDay(QTimeZone("America/New_York")).toSecsSinceEpoch();
      case 3:
        return uniform(0, 1) ? -62135596800LL : 253402300799LL;  // as far as the report's range reaches
      default:
        return secondOf(day);
    }
  }

  // Random ranges of every table, from the owner's thread and from a reading thread.
  void compareRanges(DBManager& db, int ranges, const QString& round) {
    for (int r = 0; r < ranges; ++r) {
      qint64 from = rangeEnd();
      qint64 to = rangeEnd();
      if (from > to) std::swap(from, to);
      const QString table = anyTable();
      const DBRangeSummary plain = plainSummary(db, table, from, to);
      const QString where =
          QStringLiteral("%1, %2 from %3 to %4 (seed %5)").arg(round, table).arg(from).arg(to).arg(seed_);
      DBRangeSummary summary;
      if (r % 3 == 2) {
        DBResult answer;
        std::thread reader([&] { answer = db.summarizeRange(table, from, to, summary); });
        reader.join();
        ASSERT_TRUE(answer.isOK()) << answer.returnMessage.toStdString();
      } else {
        ASSERT_TRUE(db.summarizeRange(table, from, to, summary).isOK());
      }
      expectSameSummary(summary, plain, where);
    }
  }

  // The number of day summaries the file holds (the table's marks aside).
  qint64 summaryRows() { return summaryRows(path()); }
  qint64 summaryRows(const QString& file) {
    qint64 rows = -1;
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM DaySummaries WHERE day > -9223372036854775808", -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      rows = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
  }

  // Plain SQL on the file from a connection of its own, as another program would change it.
  void behindTheBack(const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  // The sqlite3 command-line tool run on the file, as a user's script runs it (waiting for the
  // program's write lock, as a script given a timeout does).
  void sqliteTool(const QString& file, const QByteArray& sql) {
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), QStringLiteral("-cmd"),
                                           QStringLiteral(".timeout 60000"), file, QString::fromUtf8(sql)});
    ASSERT_TRUE(tool.waitForFinished(-1));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  }

  // The same, with `sql`'s ?1 bound to NaN, and the file then stamped as this program's close
  // stamps it: the summaries' stamp and the file's time set alike.
  void behindTheBackStamped(const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    if (sqlite3_bind_parameter_count(statement) > 0) sqlite3_bind_double(statement, 1, std::nan(""));
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db);
    EXPECT_GT(sqlite3_changes(db), 0);
    sqlite3_finalize(statement);
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(path()).constData(), &status), 0);
    const DBDaySummaries::FileStamp stamp{1767225600, 0, DBFileIdentity::of(status)};
    const QByteArray stampSql =
        QByteArray(
            "INSERT OR REPLACE INTO DaySummaries (property, day, rows, numbers, minimumTime, maximumTime, sum) "
            "VALUES ('', -9223372036854775808, ") +
        QByteArray::number(stamp.seconds) + ", " + QByteArray::number(stamp.nanoseconds) + ", " +
        QByteArray::number(qint64(stamp.file.device)) + ", " + QByteArray::number(qint64(stamp.file.inode)) + ", 0)";
    EXPECT_EQ(sqlite3_exec(db, stampSql.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    ASSERT_TRUE(DBDaySummaries::applyStamp(path(), stamp));
  }

  // The stamp the file's summaries hold, read as another program reads it.
  std::optional<DBDaySummaries::FileStamp> stampIn(const QString& file) {
    std::optional<DBDaySummaries::FileStamp> stamp;
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT rows, numbers, minimumTime, maximumTime FROM DaySummaries WHERE property = '' AND "
                           "day = -9223372036854775808",
                           -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      stamp = DBDaySummaries::FileStamp{
          sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1),
          DBFileIdentity{quint64(sqlite3_column_int64(statement, 2)), quint64(sqlite3_column_int64(statement, 3))}};
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return stamp;
  }

  void removeSite() {
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
      QFile::remove(path() + suffix);
  }

  QByteArray fileBytes() {
    QFile file(path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Each table's whole history, from the owner's thread.
  void compareAllTime(DBManager& db, const QString& round) {
    for (const QString& table : kNumberTables + QStringList{kTextTable}) {
      const qint64 from = -62135596800LL;
      const qint64 to = 253402300799LL;
      DBRangeSummary summary;
      ASSERT_TRUE(db.summarizeRange(table, from, to, summary).isOK());
      expectSameSummary(summary, plainSummary(db, table, from, to),
                        QStringLiteral("%1, %2, all time").arg(round, table));
    }
  }

  const QStringList kNumberTables{QStringLiteral("outdoorTemperature"), QStringLiteral("windSpeed")};
  const QString kTextTable = QStringLiteral("rainRate");  // a text column: compared as numbers
  QTemporaryDir dir_;
  std::uint32_t seed_ = 0;
  std::mt19937 random_;
};

TEST_F(DBDaySummariesTest, RandomSitesAnswerAsThePlainAggregatesOverTheRowsAfterEveryKindOfChange) {
  for (int site = 0; site < 3; ++site) {
    QFile::remove(path());
    QFile::remove(path() + QStringLiteral("-wal"));
    QFile::remove(path() + QStringLiteral("-shm"));
    DBManager db;
    openWithTables(db);
    fill(db);
    compareRanges(db, 40, QStringLiteral("site %1 as stored").arg(site));
    EXPECT_GT(summaryRows(), 0) << "the reads wrote the summaries of the days that are over";
    for (int round = 0; round < 15; ++round) {
      for (int c = uniform(1, 6); c > 0; --c) change(db);
      compareRanges(db, 12, QStringLiteral("site %1 round %2").arg(site).arg(round));
      if (HasFatalFailure()) return;
    }
  }
}

// A site stored before the summaries existed opens and answers from its rows, and its summaries
// are written then; the next store reads them.
TEST_F(DBDaySummariesTest, ASiteWithoutSummariesAnswersRightAndGetsThem) {
  {
    DBManager db;
    openWithTables(db);
    fill(db);
  }
  behindTheBack("DROP TABLE IF EXISTS DaySummaries");
  ASSERT_EQ(summaryRows(), -1);
  DBManager db;
  ASSERT_EQ(db.openDatabase(path()), 0);
  EXPECT_TRUE(db.refusals().isEmpty());
  compareRanges(db, 30, QStringLiteral("opened without summaries"));
  EXPECT_GT(summaryRows(), 0);
  compareRanges(db, 30, QStringLiteral("with the summaries written"));
}

// Rows added, deleted and moved by plain SQL without this program (an earlier version, another
// program) while the site was closed: the days they touched are read from the rows again.
TEST_F(DBDaySummariesTest, RowsChangedBehindTheSummariesBackAreFound) {
  const qint64 day = utcMidnight(QDate(2026, 3, 29));
  const struct {
    const char* what;
    QByteArray sql;
  } cases[] = {
      {"rows added to summarized days", QByteArray("INSERT INTO outdoorTemperature (time, value) VALUES (") +
                                            QByteArray::number(day + 100) + ", -500.5), (" +
                                            QByteArray::number(day + kDay + 7) + ", 900.25)"},
      {"the latest rows deleted", "DELETE FROM windSpeed WHERE rowid > (SELECT max(rowid) - 30 FROM windSpeed)"},
      {"a table emptied and filled anew",
       QByteArray("DELETE FROM rainRate; INSERT INTO rainRate (time, value) VALUES (") + QByteArray::number(day + 5) +
           ", '3.5')"},
  };
  for (const auto& change : cases) {
    SCOPED_TRACE(change.what);
    QFile::remove(path());
    QFile::remove(path() + QStringLiteral("-wal"));
    {
      DBManager db;
      openWithTables(db);
      fill(db);
      compareRanges(db, 20, QStringLiteral("before"));
      ASSERT_GT(summaryRows(), 0);
    }
    behindTheBack(change.sql.constData());
    DBManager db;
    ASSERT_EQ(db.openDatabase(path()), 0);
    for (const QString& table : kNumberTables + QStringList{kTextTable}) {
      const qint64 from = -62135596800LL;
      const qint64 to = 253402300799LL;
      DBRangeSummary summary;
      ASSERT_TRUE(db.summarizeRange(table, from, to, summary).isOK());
      expectSameSummary(summary, plainSummary(db, table, from, to), table + QStringLiteral(", all time"));
    }
    compareRanges(db, 20, QStringLiteral("after"));
  }
}

// The summaries of the days a change touched leave in the change's own commit: another
// connection never sees the rows changed beside the day's old summary.
TEST_F(DBDaySummariesTest, ATouchedDaysSummaryGoesInTheSameCommitAndStaysWithARollback) {
  DBManager db;
  openWithTables(db);
  const qint64 day = utcMidnight(QDate(2026, 10, 25));
  ASSERT_TRUE(db.insertValues(QStringLiteral("outdoorTemperature"), {{day + 60, "12.5"}, {day + 120, "14.5"}}).isOK());
  DBRangeSummary summary;
  ASSERT_TRUE(db.summarizeRange(QStringLiteral("outdoorTemperature"), day, day + kDay, summary).isOK());
  ASSERT_EQ(summaryRows(), 1);

  // Rolled back: rows and summary as they were.
  ASSERT_TRUE(db.startTransaction().isOK());
  ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), day + 180, QStringLiteral("99.5")).isOK());
  ASSERT_TRUE(db.endTransaction(true).isOK());
  EXPECT_EQ(summaryRows(), 1);
  ASSERT_TRUE(db.summarizeRange(QStringLiteral("outdoorTemperature"), day, day + kDay, summary).isOK());
  EXPECT_EQ(summary.maximum, 14.5);

  // Each road of a change, looked at from another connection right after it committed.
  const struct {
    const char* road;
    std::function<void()> write;
    double maximum;
  } roads[] = {
      {"a row alone", [&] { db.insertValue(QStringLiteral("outdoorTemperature"), day + 180, QStringLiteral("20.5")); },
       20.5},
      {"a batch",
       [&] {
         db.insertValues(QStringLiteral("outdoorTemperature"), {{day + 240, "21.5"}});
       },
       21.5},
      {"an edit",
       [&] {
         db.executeSQL(QStringLiteral("UPDATE outdoorTemperature SET value = 30.5 WHERE time = ?1"), CXPropertyList(),
                       QVariantList{day + 60});
       },
       30.5},
      {"a deletion",
       [&] {
         db.executeSQL(QStringLiteral("DELETE FROM outdoorTemperature WHERE time = ?1"), CXPropertyList(),
                       QVariantList{day + 60});
       },
       21.5},
      {"a transaction",
       [&] {
         db.startTransaction();
         db.insertValue(QStringLiteral("outdoorTemperature"), day + 300, QStringLiteral("22.5"));
         db.endTransaction();
       },
       22.5},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    road.write();
    EXPECT_EQ(summaryRows(), 0);
    ASSERT_TRUE(db.summarizeRange(QStringLiteral("outdoorTemperature"), day, day + kDay, summary).isOK());
    EXPECT_EQ(summary.maximum, road.maximum);
    EXPECT_EQ(summaryRows(), 1);
  }
}

// The table of summaries is known to the check of a file's tables: this program's opens, one of
// another shape is refused by name, as an odd property table is.
TEST_F(DBDaySummariesTest, OnlyTheSummariesTableThisProgramWritesIsTaken) {
  {
    DBManager db;
    openWithTables(db);
    ASSERT_TRUE(db.insertValue(QStringLiteral("windSpeed"), utcMidnight(QDate(2026, 3, 8)) + 5, "4.5").isOK());
    DBRangeSummary summary;
    ASSERT_TRUE(db.summarizeRange(QStringLiteral("windSpeed"), 0, 253402300799LL, summary).isOK());
  }
  {
    DBManager db;
    ASSERT_EQ(db.openDatabaseToJudge(path()), 0);
    EXPECT_TRUE(db.refusals().isEmpty());
  }
  behindTheBack("DROP TABLE DaySummaries; CREATE TABLE DaySummaries (property TEXT, day INTEGER, minimum REAL)");
  DBManager db;
  ASSERT_EQ(db.openDatabaseToJudge(path()), 0);
  ASSERT_EQ(db.refusals().size(), 1);
  EXPECT_EQ(db.refusals().first().table, QStringLiteral("DaySummaries"));
  // Nothing reads it: the range is read from the rows.
  DBRangeSummary summary;
  ASSERT_TRUE(db.summarizeRange(QStringLiteral("windSpeed"), 0, 253402300799LL, summary).isOK());
  EXPECT_EQ(summary.maximum, 4.5);
}

// The file as another program leaves it after a change while the site was closed, with the stamp
// this program's last close wrote still in it.
struct OutsideChange {
  const char* what;
  QByteArray sql;
};

// The changes another program makes that leave no table's highest row id behind the summaries'
// mark, yet move the figures: an edit in place, rows deleted in the middle, the newest row deleted
// and another stored at its row id, and rows deleted before a VACUUM; each on its table of `tables`.
std::vector<OutsideChange> outsideChanges(qint64 day, const std::array<QByteArray, 4>& tables) {
  const QByteArray& edited = tables[0];
  const QByteArray& middle = tables[1];
  const QByteArray& newest = tables[2];
  const QByteArray& vacuumed = tables[3];
  return {
      {"a value edited in place", "UPDATE " + edited + " SET value = 999.5 WHERE rowid = (SELECT rowid FROM " + edited +
                                      " WHERE time >= " + QByteArray::number(day) + " ORDER BY time LIMIT 1)"},
      {"rows deleted in the middle", "DELETE FROM " + middle + " WHERE rowid IN (SELECT rowid FROM " + middle +
                                         " ORDER BY rowid LIMIT 25 OFFSET (SELECT count(*) / 3 FROM " + middle + "))"},
      {"the newest row deleted and another stored at its row id",
       "DELETE FROM " + newest + " WHERE rowid = (SELECT max(rowid) FROM " + newest + "); INSERT INTO " + newest +
           " (time, value) VALUES (" + QByteArray::number(day + 3600) + ", '-555.25')"},
      {"rows deleted, then the file vacuumed", "DELETE FROM " + vacuumed +
                                                   " WHERE time % 3 = 0 AND rowid < (SELECT "
                                                   "max(rowid) FROM " +
                                                   vacuumed + "); VACUUM"},
  };
}

// Each change of another program while the site was closed: none of them leaves the table's
// highest row id behind the summaries' mark, yet every one of them moves the figures.
TEST_F(DBDaySummariesTest, ChangesOfAnotherProgramWhileClosedAreFoundByTheFilesStamp) {
  const qint64 day = utcMidnight(QDate(2026, 3, 29));
  const std::vector<OutsideChange> cases =
      outsideChanges(day, {"outdoorTemperature", "windSpeed", "rainRate", "outdoorTemperature"});
  for (const auto& change : cases) {
    SCOPED_TRACE(change.what);
    removeSite();
    {
      DBManager db;
      openWithTables(db);
      fill(db);
      compareRanges(db, 20, QStringLiteral("before"));
      ASSERT_GT(summaryRows(), 0);
    }
    behindTheBack(change.sql.constData());
    // Received and judged first, as a site document opens: nothing is written, the rows are read.
    const QByteArray judged = fileBytes();
    {
      DBManager db;
      ASSERT_EQ(db.openDatabaseToJudge(path()), 0);
      compareAllTime(db, QStringLiteral("judged"));
    }
    EXPECT_EQ(fileBytes(), judged) << "a judged file keeps every byte";
    DBManager db;
    ASSERT_EQ(db.openDatabaseToJudge(path()), 0);
    ASSERT_EQ(db.beginWriting(), 0);
    compareAllTime(db, QStringLiteral("accepted"));
    compareRanges(db, 30, QStringLiteral("after"));
  }
}

// Each change of a script run with the sqlite3 tool while the program has the site open (as it has
// all day): seen at the next read, after a reading the program stored meanwhile, and at the close,
// which stamps nothing it did not see; the next session's figures are those of the rows.
TEST_F(DBDaySummariesTest, ChangesOfTheSqliteToolWhileOpenAreSeenAndNeverStamped) {
  const qint64 day = utcMidnight(QDate(2026, 3, 29));
  // Each on the one table.
  const std::vector<OutsideChange> cases =
      outsideChanges(day, {"outdoorTemperature", "outdoorTemperature", "outdoorTemperature", "outdoorTemperature"});
  for (const auto& change : cases) {
    SCOPED_TRACE(change.what);
    removeSite();
    {
      DBManager db;
      openWithTables(db);
      fill(db);
      compareAllTime(db, QStringLiteral("as stored"));
      ASSERT_GT(summaryRows(), 0);
      sqliteTool(path(), change.sql);
      compareAllTime(db, QStringLiteral("read right after the change"));
      // Another change, then a reading of now stored by the program before the next read.
      sqliteTool(path(), "UPDATE windSpeed SET value = 777.25 WHERE rowid = (SELECT min(rowid) FROM windSpeed)");
      ASSERT_TRUE(db.insertValue(QStringLiteral("windSpeed"), QDateTime::currentSecsSinceEpoch(), QStringLiteral("3.5"))
                      .isOK());
      compareAllTime(db, QStringLiteral("read after a reading stored"));
      // A last one, and the site closed without another read.
      sqliteTool(path(), "UPDATE rainRate SET value = '888.75' WHERE rowid = (SELECT max(rowid) FROM rainRate)");
    }
    DBManager db;
    ASSERT_EQ(db.openDatabase(path()), 0);
    compareAllTime(db, QStringLiteral("next session"));
  }
}

// The program's own close vouches for its summaries, which the next open reads as they are; a file
// as a crash leaves it (its log with content beside it), one of an older version without a stamp,
// and one whose time another program set do not vouch for theirs.
TEST_F(DBDaySummariesTest, OnlyTheProgramsOwnCloseVouchesForTheSummaries) {
  const qint64 day = utcMidnight(QDate(2026, 10, 25));
  const struct {
    const char* what;
    // Between the sessions: the path to open, given the site's path.
    std::function<QString()> between;
    bool vouched;
  } cases[] = {
      {"closed by this program", [this] { return path(); }, true},
      {"moved by a save while open, then closed",
       [this] {
         // A document save moves the file out of its package and tells the store where it is.
         const QString moved = dir_.filePath(QStringLiteral("moved.db"));
         QFile::remove(moved);
         DBManager db;
         EXPECT_EQ(db.openDatabase(path()), 0);
         EXPECT_TRUE(
             db.insertValue(QStringLiteral("windSpeed"), QDateTime::currentSecsSinceEpoch(), QStringLiteral("7.5"))
                 .isOK());
         EXPECT_TRUE(QFile::rename(path(), moved));
         EXPECT_EQ(db.setDatabaseName(moved), 0);
         // Stamped where it went, as a crash from here on would find it.
         EXPECT_TRUE(stampIn(moved).has_value());
         EXPECT_EQ(stampIn(moved), DBDaySummaries::stampOfFile(moved));
         return moved;
       },
       true},
      {"left by a crash",
       [this] {
         // The files as the program leaves them when it dies with changes in its log.
         const QString crashed = dir_.filePath(QStringLiteral("crashed.db"));
         QFile::remove(crashed);
         QFile::remove(crashed + QStringLiteral("-wal"));
         DBManager db;
         EXPECT_EQ(db.openDatabase(path()), 0);
         // Today's reading: no summary has its day, so only the doubt can take them.
         EXPECT_TRUE(
             db.insertValue(QStringLiteral("windSpeed"), QDateTime::currentSecsSinceEpoch(), QStringLiteral("77.5"))
                 .isOK());
         EXPECT_TRUE(QFile::copy(path(), crashed));
         EXPECT_TRUE(QFile::copy(path() + QStringLiteral("-wal"), crashed + QStringLiteral("-wal")));
         EXPECT_GT(QFileInfo(crashed + QStringLiteral("-wal")).size(), 0);
         return crashed;
       },
       false},
      {"an older version's, without a stamp",
       [this] {
         const std::optional<DBDaySummaries::FileStamp> before = DBDaySummaries::stampOfFile(path());
         behindTheBack("DELETE FROM DaySummaries WHERE property = ''");
         EXPECT_TRUE(before && DBDaySummaries::applyStamp(path(), *before));
         return path();
       },
       false},
      {"touched by another program",
       [this] {
         behindTheBack("UPDATE windSpeed SET value = value WHERE rowid = 1");
         return path();
       },
       false},
      {"changed by a writer killed before its checkpoint",
       [this] {
         // The sqlite3 tool commits and dies: the change sits in the log, the file keeps its time.
         const std::optional<DBDaySummaries::FileStamp> stamp = stampIn(path());
         QProcess tool;
         tool.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), path()});
         EXPECT_TRUE(tool.waitForStarted(-1));
         tool.write("UPDATE windSpeed SET value = 999.5 WHERE rowid = 2; SELECT 'com' || 'mitted';\n");
         while (!tool.readAllStandardOutput().contains("committed") && tool.state() == QProcess::Running)
           tool.waitForReadyRead(-1);
         tool.kill();
         tool.waitForFinished(-1);
         EXPECT_GT(QFileInfo(path() + QStringLiteral("-wal")).size(), 0);
         struct stat status {};
         EXPECT_EQ(::lstat(QFile::encodeName(path()).constData(), &status), 0);
         EXPECT_TRUE(stamp && status.st_mtim.tv_sec == stamp->seconds && status.st_mtim.tv_nsec == stamp->nanoseconds);
         return path();
       },
       false},
      {"doubted, then opened and closed without a read",
       [this] {
         behindTheBack("UPDATE windSpeed SET value = 999.5 WHERE rowid = 2");
         DBManager db;
         EXPECT_EQ(db.openDatabase(path()), 0);
         return path();
       },
       false},
      {"copied with cp -p after another program changed it and set its time back",
       [this] {
         const std::optional<DBDaySummaries::FileStamp> stamp = DBDaySummaries::stampOfFile(path());
         behindTheBack(
             "UPDATE outdoorTemperature SET value = value - 3 WHERE rowid = (SELECT rowid FROM "
             "outdoorTemperature ORDER BY CAST(value AS REAL) DESC LIMIT 1)");
         EXPECT_TRUE(stamp && DBDaySummaries::applyStamp(path(), *stamp));
         const QString copy = dir_.filePath(QStringLiteral("copy.db"));
         QFile::remove(copy);
         EXPECT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-p"), path(), copy}), 0);
         EXPECT_EQ(stampIn(copy)->seconds, DBDaySummaries::stampOfFile(copy)->seconds);
         return copy;
       },
       false},
      {"kept on a file system of coarse times",
       [this] {
         // FAT keeps even seconds; the file's time as such a file system keeps it.
         struct stat status {};
         EXPECT_EQ(::lstat(QFile::encodeName(path()).constData(), &status), 0);
         EXPECT_TRUE(DBDaySummaries::applyStamp(path(), {qint64(status.st_mtim.tv_sec) & ~qint64(1), 0, {}}));
         return path();
       },
       true},
  };
  for (const auto& road : cases) {
    SCOPED_TRACE(road.what);
    removeSite();
    qint64 written = 0;
    {
      DBManager db;
      openWithTables(db);
      fill(db);
      compareAllTime(db, QStringLiteral("first session"));
      written = summaryRows();
      ASSERT_GT(written, 1);
    }
    const QString opened = road.between();
    DBManager db;
    ASSERT_EQ(db.openDatabase(opened), 0);
    // One whole day read: summaries that vouch for nothing all go before it.
    DBRangeSummary summary;
    ASSERT_TRUE(db.summarizeRange(QStringLiteral("outdoorTemperature"), day, day + kDay, summary).isOK());
    EXPECT_EQ(summaryRows(opened) == written, road.vouched) << summaryRows(opened) << " of " << written;
    compareAllTime(db, QStringLiteral("second session"));
  }
}

// Summary rows no rows can add up to, in a file whose stamp vouches for them (another program may
// write anything, stamp and file time included): read from the day's rows again, never added.
TEST_F(DBDaySummariesTest, SummariesThatCannotBeAreReadFromTheRows) {
  // Today for the day of the highest reading, tomorrow for the other.
  const QByteArray kNotOver =
      "(CAST(strftime('%s', 'now') AS INTEGER) / 86400 + (maximum < (SELECT max(maximum) FROM DaySummaries WHERE "
      "property = 'outdoortemperature' AND day > -9223372036854775808)))";
  const struct {
    const char* what;
    QByteArray set;  // of two days' summaries of outdoorTemperature; ?1 is bound to NaN
  } cases[] = {
      {"counts of INT64_MAX", "rows = 9223372036854775807, numbers = 9223372036854775807"},
      {"negative counts", "rows = -567, numbers = -560"},
      {"more numbers than rows", "numbers = rows + 1"},
      {"a sum of 1e308", "sum = 1e308"},
      {"a minimum of NaN", "minimum = ?1"},
      {"extremes of NaN", "maximum = ?1, minimum = ?1"},
      {"an infinite maximum", "maximum = 1e999"},
      {"the minimum above the maximum", "minimum = maximum + 100"},
      {"a minimum's time outside its day", "minimumTime = minimumTime + 3 * 86400"},
      {"a maximum's time outside its day", "maximumTime = maximumTime - 86400"},
      {"an extreme that is text", "maximum = 'high'"},
      {"counts that are text", "rows = 'many'"},
      {"extremes without a number", "numbers = 0"},
      {"a summary of a day to come", "day = CAST(strftime('%s', 'now') AS INTEGER) / 86400 + 1 + day % 100"},
      {"a negative count of numbers",
       "numbers = -numbers, minimum = 0, maximum = 0, minimumTime = maximumTime, sum = 0"},
      {"a sum below what the minimum allows", "sum = numbers * minimum - 1000"},
      // Today and tomorrow, the extremes' times moved into them.
      {"summaries of days not over yet", QByteArray("day = ") + kNotOver + ", minimumTime = minimumTime + (" +
                                             kNotOver + " - day) * 86400, maximumTime = maximumTime + (" + kNotOver +
                                             " - day) * 86400"},
  };
  for (const auto& hostile : cases) {
    SCOPED_TRACE(hostile.what);
    removeSite();
    {
      DBManager db;
      openWithTables(db);
      fill(db);
      compareAllTime(db, QStringLiteral("as stored"));
    }
    // The days of the table's highest and lowest reading, so that every wrong figure shows.
    const char* const ofTheTable =
        "FROM DaySummaries WHERE property = 'outdoortemperature' AND numbers > 1 AND day > -9223372036854775808";
    const QByteArray sql = QByteArray("UPDATE DaySummaries SET ") + hostile.set +
                           " WHERE property = 'outdoortemperature' AND day IN (SELECT * FROM (SELECT day " +
                           ofTheTable + " ORDER BY maximum DESC LIMIT 1) UNION SELECT * FROM (SELECT day " +
                           ofTheTable + " ORDER BY minimum LIMIT 1))";
    behindTheBackStamped(sql.constData());
    DBManager db;
    ASSERT_EQ(db.openDatabase(path()), 0);
    compareAllTime(db, QStringLiteral("hostile"));
    compareRanges(db, 20, QStringLiteral("hostile"));
  }
}

// The first pass over a long range is made of steps of a bounded number of rows (whole days, one
// at least), from the first day without its summary on: after the last step every day with rows
// that is over has its summary, and the figures are still those of the rows.
TEST_F(DBDaySummariesTest, AFirstPassIsMadeOfStepsThatEndWithEveryDaySummarized) {
  DBManager db;
  openWithTables(db);
  fill(db);
  // Some days summarized already, here and there.
  compareRanges(db, 6, QStringLiteral("a few reads first"));
  const QStringList tables = kNumberTables + QStringList{kTextTable};
  const qint64 from = -62135596800LL;
  const qint64 to = 253402300799LL;
  // Rows; fewer than many a day of a table holds (up to 50), so that a step takes such a day
  // alone or leaves it to the next.
  constexpr qint64 kStep = 25;
  db.setRowsPerSummaryStep(kStep);
  // The summaries written so far: how many, and the rows they sum up.
  const auto summaries = [&db] {
    std::pair<qint64, qint64> written{-1, -1};
    db.executeSQL(QStringLiteral("SELECT count(*), total(rows) FROM DaySummaries WHERE day > -9223372036854775808"),
                  [&written](const DBRowReader& row) {
                    written = {row.integerValue(0), qint64(row.doubleValue(1))};
                    return true;
                  });
    return written;
  };
  qint64 calendarDays = 0;
  ASSERT_TRUE(db.executeSQL(QStringLiteral("SELECT max(day) - min(day) + 1 FROM (SELECT time / 86400 AS day FROM "
                                           "outdoorTemperature UNION ALL SELECT time / 86400 FROM windSpeed UNION ALL "
                                           "SELECT time / 86400 FROM rainRate)"),
                            [&calendarDays](const DBRowReader& row) {
                              calendarDays = row.integerValue(0);
                              return true;
                            })
                  .isOK());
  DBSummaryProgress progress;
  std::optional<DBSummaryProgress> before;
  int steps = 0;
  do {
    const std::pair<qint64, qint64> summarized = summaries();
    ASSERT_TRUE(db.prepareSummaries(tables, from, to, progress).isOK());
    ++steps;
    const std::pair<qint64, qint64> now = summaries();
    EXPECT_TRUE(now.second - summarized.second <= kStep || now.first - summarized.first <= 1)
        << "step " << steps << " summed up " << now.second - summarized.second << " rows of "
        << now.first - summarized.first << " days";
    // Days of the calendar, from the site's first reading to its last, however many tables.
    EXPECT_EQ(progress.days, calendarDays);
    EXPECT_LE(progress.daysDone, progress.days);
    if (before) {
      EXPECT_EQ(progress.days, before->days);
      EXPECT_GT(progress.tableDaysDone, before->tableDaysDone) << "step " << steps;
      EXPECT_GE(progress.daysDone, before->daysDone) << "step " << steps;
    }
    before = progress;
    ASSERT_LT(steps, 1000);
  } while (!progress.complete);
  EXPECT_EQ(progress.daysDone, progress.days);
  EXPECT_GT(steps, 2);
  for (const QString& table : tables) {
    qint64 days = 0;
    ASSERT_TRUE(db.executeSQL(QStringLiteral("SELECT count(DISTINCT time / 86400) FROM %1").arg(table),
                              [&days](const DBRowReader& row) {
                                days = row.integerValue(0);
                                return true;
                              })
                    .isOK());
    qint64 summarized = -1;
    ASSERT_TRUE(db.executeSQL(QStringLiteral("SELECT count(*) FROM DaySummaries WHERE property = ?1 AND day > "
                                             "-9223372036854775808"),
                              {table.toLower()},
                              [&summarized](const DBRowReader& row) {
                                summarized = row.integerValue(0);
                                return true;
                              })
                    .isOK());
    EXPECT_EQ(summarized, days) << table.toStdString();
  }
  compareAllTime(db, QStringLiteral("after the pass"));
  compareRanges(db, 20, QStringLiteral("after the pass"));
}

// The summaries' own commits need not wait for the disk, but the connection they were written on
// goes back to waiting for it: the owner's and a reading thread's, after a first pass and after a
// read that fills a gap, and the readings stored next are on the disk when their commit returns.
TEST_F(DBDaySummariesTest, AfterSummariesAreWrittenEveryCommitOfReadingsWaitsForTheDiskAgain) {
  DBManager db;
  openWithTables(db);
  fill(db);
  const auto synchronous = [&db] {
    qint64 level = -1;
    db.executeSQL(QStringLiteral("PRAGMA synchronous"), [&level](const DBRowReader& row) {
      level = row.integerValue(0);
      return true;
    });
    return level;
  };
  ASSERT_EQ(synchronous(), 2) << "FULL";
  const QString table = kNumberTables.first();
  const qint64 from = -62135596800LL;
  const qint64 to = 253402300799LL;
  for (const bool fromAThread : {false, true}) {
    SCOPED_TRACE(fromAThread ? "a reading thread" : "the owner's thread");
    const auto onItsThread = [fromAThread](const std::function<void()>& work) {
      if (!fromAThread) return work();
      std::thread reader(work);
      reader.join();
    };
    ASSERT_TRUE(db.executeSQL(QStringLiteral("DROP TABLE IF EXISTS DaySummaries"), CXPropertyList()).isOK());
    DBSummaryProgress progress;
    DBRangeSummary summary;
    qint64 level = -1;
    qint64 summarized = 0;
    onItsThread([&] {
      // One step of a first pass, then the read that sums up the rest from the rows.
      db.setRowsPerSummaryStep(50);
      EXPECT_TRUE(db.prepareSummaries({table}, from, to, progress).isOK());
      summarized = summaryRows();
      EXPECT_TRUE(db.summarizeRange(table, from, to, summary).isOK());
      level = synchronous();
    });
    db.setRowsPerSummaryStep(DBManager::kRowsPerSummaryStep);
    EXPECT_GT(summarized, 0);
    EXPECT_GT(summaryRows(), summarized) << "the read wrote the days the step left";
    EXPECT_EQ(level, 2) << "FULL";
    expectSameSummary(summary, plainSummary(db, table, from, to), QStringLiteral("all time"));
  }
}

}  // namespace
