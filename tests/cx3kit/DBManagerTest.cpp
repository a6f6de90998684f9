// The site database on real SQLite files in a temporary folder: how values compare and survive,
// what failures answer, transactions, the file's life through a document's saves, and reads on
// the database queue while the main thread stores readings.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "CXProperty.h"
#include "CXUnits.h"
#include "DBManager.h"
#include "DBSiteFiles.h"
#include "HotJournal.h"
#include "TestSupport.h"

namespace {

class DBManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    temperature_ = CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"),
                                                        QStringLiteral("Outdoor Temperature"));
    forecast_ = CXProperty::stringPropertyNamed(QStringLiteral("forecast"), QStringLiteral("Forecast"));
    properties_ = {temperature_.get(), forecast_.get()};
  }

  QString path(const QString& name = QStringLiteral("weather.db")) const { return dir_.filePath(name); }

  // A manager working on a file, with the tables of both properties.
  void openFileWithTables(DBManager& db, const QString& file) {
    ASSERT_EQ(db.openDatabase(file), 0);
    ASSERT_TRUE(db.createDatabaseTables(properties_).isOK());
  }

  static qint64 count(DBManager& db, const QString& table) {
    DBRows rows;
    EXPECT_TRUE(db.executeSQL(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table), {}, rows).isOK());
    return rows.size() == 1 ? rows.first().number.toLongLong() : -1;
  }

  QTemporaryDir dir_;
  std::unique_ptr<CXProperty> temperature_;
  std::unique_ptr<CXProperty> forecast_;
  CXPropertyList properties_;
};

// ---------------------------------------------------------------------------------------------
// Values

TEST_F(DBManagerTest, NumbersStoredAsTextCompareAsNumbers) {
  DBManager db;
  openFileWithTables(db, path());
  ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), 100, QStringLiteral("9.5")).isOK());
  ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), 200, QStringLiteral("10.2")).isOK());

  DBRows max;
  ASSERT_TRUE(db.executeSQL(QStringLiteral("SELECT MAX(value) FROM outdoorTemperature"), properties_, max).isOK());
  ASSERT_EQ(max.size(), 1);
  EXPECT_FALSE(max.first().isProperty());
  EXPECT_DOUBLE_EQ(max.first().number.toDouble(), 10.2);

  // The agent's query of today's maximum: one row, the property dated at the maximum's row.
  DBRows row;
  ASSERT_TRUE(db.executeSQL(QStringLiteral("SELECT time,MAX(value) FROM outdoorTemperature"), properties_, row).isOK());
  ASSERT_EQ(row.size(), 1);
  ASSERT_TRUE(row.first().isProperty());
  const CXProperty& property = *row.first().property;
  EXPECT_EQ(property.propertyName(), QStringLiteral("outdoorTemperature"));
  EXPECT_EQ(property.name(), QStringLiteral("Outdoor Temperature"));
  EXPECT_TRUE(property.isValid());
  EXPECT_DOUBLE_EQ(property.value(), 10.2);
  ASSERT_TRUE(property.time().has_value());
  EXPECT_EQ(property.time()->toSecsSinceEpoch(), 200);

  DBRows ordered;
  ASSERT_TRUE(db.executeSQL(QStringLiteral("SELECT time,value FROM outdoorTemperature ORDER BY value DESC"),
                            properties_, ordered)
                  .isOK());
  ASSERT_EQ(ordered.size(), 2);
  EXPECT_DOUBLE_EQ(ordered.at(0).property->value(), 10.2);
  EXPECT_DOUBLE_EQ(ordered.at(1).property->value(), 9.5);
}

TEST_F(DBManagerTest, RowsAreCopiesOfTheTablesPropertyInItsDisplayUnit) {
  DBManager db;
  openFileWithTables(db, path());
  temperature_->setOffset(2.0);  // a calibration offset is in the stored value already
  ASSERT_TRUE(temperature_->setUnit(QStringLiteral("Celsius")));
  ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), 1000, QStringLiteral("212")).isOK());

  DBRows rows;
  ASSERT_TRUE(db.executeSQL(QStringLiteral("SELECT time,value FROM outdoorTemperature WHERE time BETWEEN ?1 AND ?2"),
                            properties_, QVariantList{0, 2000}, &rows)
                  .isOK());
  ASSERT_EQ(rows.size(), 1);
  const CXProperty& row = *rows.first().property;
  EXPECT_NE(&row, temperature_.get());
  EXPECT_DOUBLE_EQ(row.value(), 212.0);
  EXPECT_EQ(row.unit(), QStringLiteral("Celsius"));
  EXPECT_NEAR(row.unitValue(), 100.0, 1e-9);

  // The database report's earliest record: a row of the time alone.
  DBRows earliest;
  ASSERT_TRUE(db.executeSQL(QStringLiteral("SELECT time FROM outdoorTemperature ORDER BY time ASC LIMIT 1"),
                            properties_, earliest)
                  .isOK());
  ASSERT_EQ(earliest.size(), 1);
  ASSERT_TRUE(earliest.first().isProperty());
  ASSERT_TRUE(earliest.first().property->time().has_value());
  EXPECT_EQ(earliest.first().property->time()->toSecsSinceEpoch(), 1000);
}

struct EmptyAggregateCase {
  const char* sql;
};

class EmptyAggregateTest : public DBManagerTest, public ::testing::WithParamInterface<EmptyAggregateCase> {};

// Today's extremes count the rows: a day without readings must give none, not a NULL row that
// would read as 0 degrees at midnight 1970.
TEST_P(EmptyAggregateTest, AnswersNoRow) {
  DBManager db;
  openFileWithTables(db, path());
  const QString sql = QString::fromUtf8(GetParam().sql);
  DBRows rows;
  ASSERT_TRUE(db.executeSQL(sql, properties_, rows).isOK());
  EXPECT_TRUE(rows.isEmpty());
  int callbacks = 0;
  ASSERT_TRUE(db.executeSQL(sql, [&callbacks](const DBRowReader&) { return ++callbacks > 0; }).isOK());
  EXPECT_EQ(callbacks, 0);
}

INSTANTIATE_TEST_SUITE_P(Aggregates, EmptyAggregateTest,
                         ::testing::Values(EmptyAggregateCase{"SELECT MAX(value), time FROM outdoorTemperature"},
                                           EmptyAggregateCase{
                                               "SELECT time,MAX(value) FROM outdoorTemperature WHERE datetime(time, "
                                               "'unixepoch', 'localtime') >= '2020-01-01' ORDER BY time LIMIT 1;"},
                                           EmptyAggregateCase{"SELECT time,MIN(value) FROM outdoorTemperature"},
                                           EmptyAggregateCase{"SELECT SUM(value) FROM outdoorTemperature"},
                                           EmptyAggregateCase{"SELECT AVG(value) FROM outdoorTemperature"}));

TEST_F(DBManagerTest, CountOfAnEmptyTableIsTheNumberZero) {
  DBManager db;
  openFileWithTables(db, path());
  EXPECT_EQ(count(db, QStringLiteral("outdoorTemperature")), 0);
}

TEST_F(DBManagerTest, TextValuesAreStoredVerbatim) {
  DBManager db;
  openFileWithTables(db, path());
  const QStringList texts = {QStringLiteral("It's \"fair\"; DROP TABLE forecast; --"), QStringLiteral("007"),
                             QStringLiteral("Regen ☂")};
  for (int i = 0; i < texts.size(); ++i)
    ASSERT_TRUE(db.insertValue(QStringLiteral("forecast"), 10 + i, texts.at(i)).isOK());

  DBRows rows;
  ASSERT_TRUE(db.executeSQL(QStringLiteral("SELECT time,value FROM forecast ORDER BY time"), properties_, rows).isOK());
  ASSERT_EQ(rows.size(), texts.size());
  for (int i = 0; i < texts.size(); ++i) EXPECT_EQ(rows.at(i).property->stringValue(), texts.at(i));
  EXPECT_TRUE(db.tableExists(QStringLiteral("forecast")));
}

TEST_F(DBManagerTest, BoundParametersUpdateAndCountChangedRows) {
  DBManager db;
  openFileWithTables(db, path());
  ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), 60, QStringLiteral("50")).isOK());
  const QString update = QStringLiteral("UPDATE outdoorTemperature SET value = ?1 WHERE time = ?2");

  ASSERT_TRUE(db.executeSQL(update, properties_, QVariantList{QStringLiteral("51.5"), 60}).isOK());
  EXPECT_EQ(db.numberOfRowsAffected(), 1);
  ASSERT_TRUE(db.executeSQL(update, properties_, QVariantList{QStringLiteral("52"), 120}).isOK());
  EXPECT_EQ(db.numberOfRowsAffected(), 0);

  DBRows rows;
  ASSERT_TRUE(db.executeSQL(QStringLiteral("SELECT value FROM outdoorTemperature"), properties_, rows).isOK());
  ASSERT_EQ(rows.size(), 1);
  EXPECT_DOUBLE_EQ(rows.first().property->value(), 51.5);
  EXPECT_FALSE(db.executeSQL(update, properties_, QVariantList{1, 2, 3}).isOK());  // more values than parameters
}

// ---------------------------------------------------------------------------------------------
// Failures

struct FailingStatementCase {
  const char* sql;
  const char* messagePart;
};

class FailingStatementTest : public DBManagerTest, public ::testing::WithParamInterface<FailingStatementCase> {};

TEST_P(FailingStatementTest, AnswersTheErrorDictionary) {
  DBManager db;
  openFileWithTables(db, path());
  DBRows rows;
  const DBResult result = db.executeSQL(QString::fromUtf8(GetParam().sql), properties_, rows);
  EXPECT_NE(result.returnCode, 0);
  EXPECT_TRUE(result.returnMessage.contains(QString::fromUtf8(GetParam().messagePart)))
      << result.returnMessage.toStdString();
  const QVariantMap dictionary = result.dictionary();
  EXPECT_EQ(dictionary.value(QStringLiteral("returnCode")).toInt(), result.returnCode);
  EXPECT_EQ(dictionary.value(QStringLiteral("returnMessage")).toString(), result.returnMessage);
  EXPECT_TRUE(rows.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Statements, FailingStatementTest,
                         ::testing::Values(FailingStatementCase{"SELECT time,value FROM noSuchTable", "no such table"},
                                           FailingStatementCase{"SELEKT time FROM outdoorTemperature", "syntax error"},
                                           FailingStatementCase{"INSERT INTO outdoorTemperature (time, bogus) "
                                                                "VALUES (1, 2)",
                                                                "no column named bogus"}));

TEST_F(DBManagerTest, SuccessDictionaryHoldsReturnCodeZero) {
  DBManager db;
  const QVariantMap dictionary = db.executeSQL(QStringLiteral("SELECT 1"), properties_).dictionary();
  EXPECT_EQ(dictionary.value(QStringLiteral("returnCode")).toInt(), 0);
}

TEST(DBManagerTableNameTest, OnlyPlainIdentifiersAreTableNames) {
  for (const char* name : {"outdoorTemperature", "_x", "rain24h", "A_1"})
    EXPECT_TRUE(DBManager::isValidTableName(QString::fromUtf8(name))) << name;
  for (const char* name : {"", "1abc", "a b", "wind-speed", "x\"; DROP TABLE y; --", "t;", "ä"})
    EXPECT_FALSE(DBManager::isValidTableName(QString::fromUtf8(name))) << name;
  EXPECT_EQ(DBManager::quotedIdentifier(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
}

TEST_F(DBManagerTest, RefusesATableNameThatIsNoIdentifier) {
  DBManager db;
  openFileWithTables(db, path());
  ASSERT_TRUE(db.createDatabaseTable(QStringLiteral("y")).isOK());
  const QString hostile = QStringLiteral("x\"; DROP TABLE y; --");

  const DBResult created = db.createDatabaseTable(hostile);
  EXPECT_NE(created.returnCode, 0);
  EXPECT_FALSE(created.returnMessage.isEmpty());
  EXPECT_NE(db.insertValue(hostile, 1, QStringLiteral("1")).returnCode, 0);
  EXPECT_NE(db.insertValues(hostile, {{1, QStringLiteral("1")}}).returnCode, 0);
  EXPECT_TRUE(db.tableExists(QStringLiteral("y")));
}

TEST_F(DBManagerTest, OpeningAFileThatIsNoDatabaseKeepsTheCurrentStore) {
  QFile garbage(path(QStringLiteral("garbage.db")));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write(QByteArray(8192, 'x'));
  garbage.close();

  DBManager db;
  ASSERT_TRUE(db.createDatabaseTables(properties_).isOK());
  ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), 1, QStringLiteral("1")).isOK());
  EXPECT_NE(db.openDatabase(garbage.fileName()), 0);
  EXPECT_TRUE(db.isInMemory());
  EXPECT_EQ(count(db, QStringLiteral("outdoorTemperature")), 1);
}

// A rollback-mode database with the journal of a crashed change that names another file as its
// super-journal. Plain SQLite rolls it back at the first read and deletes that file; the manager
// does not open such a database, and the site's file layer keeps SQLite from reading or deleting
// any file but the database's own, should a journal appear after the manager looked.
TEST_F(DBManagerTest, AJournalThatNamesAnotherFileNeitherOpensNorLetsSQLiteDeleteThatFile) {
  const auto makeDatabase = [&](const QString& file) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=DELETE; CREATE TABLE outdoorTemperature (time INTEGER, value NUMERIC);"
                           "INSERT INTO outdoorTemperature VALUES (1, 50.5), (2, 51.5), (3, 49.5)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  };
  const auto readFile = [](const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  const QString victim = path(QStringLiteral("letter.txt"));
  const auto writeVictim = [&] {
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("Dear diary");
  };

  struct Case {
    const char* what;
    const char* vfs;  // for a connection of SQLite's own; none for the manager
    bool survives;
  };
  const std::vector<Case> cases{
      {"plain SQLite, showing what the journal does", "unix", false},
      {"the manager", nullptr, true},
      {"SQLite through the site's file layer", siteFilesVfsName(), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString file = path(QStringLiteral("journaled-%1.db").arg(++n));
    makeDatabase(file);
    writeVictim();
    test_support::writeHotJournal(file, "outdoorTemperature", QFile::encodeName(victim));
    if (c.vfs) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, c.vfs), SQLITE_OK);
      sqlite3_exec(db, "SELECT count(*) FROM outdoorTemperature", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    } else {
      DBManager db;
      const QByteArray before = readFile(file);
      EXPECT_NE(db.openDatabase(file), 0);
      EXPECT_TRUE(db.isInMemory());
      EXPECT_EQ(readFile(file), before);
    }
    EXPECT_EQ(QFileInfo::exists(victim), c.survives);
    if (c.survives) { EXPECT_EQ(readFile(victim), QByteArray("Dear diary")); }
  }
}

// ---------------------------------------------------------------------------------------------
// Transactions

TEST_F(DBManagerTest, TransactionCommitsItsBatchAtTheEnd) {
  DBManager db;
  openFileWithTables(db, path());
  ASSERT_TRUE(db.startTransaction().isOK());
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), i, QString::number(i)).isOK());
  // A reader elsewhere sees the batch only once it is committed.
  qint64 seenDuringBatch = -1;
  db.queue().addOperation([&] { seenDuringBatch = count(db, QStringLiteral("outdoorTemperature")); });
  db.waitForOperationsToFinish();
  EXPECT_EQ(seenDuringBatch, 0);
  ASSERT_TRUE(db.endTransaction().isOK());

  qint64 seenAfter = -1;
  db.queue().addOperation([&] { seenAfter = count(db, QStringLiteral("outdoorTemperature")); });
  db.waitForOperationsToFinish();
  EXPECT_EQ(seenAfter, 5);
}

TEST_F(DBManagerTest, RollbackDropsTheBatchAndNestedPairsCommitOnce) {
  DBManager db;
  openFileWithTables(db, path());
  ASSERT_TRUE(db.startTransaction().isOK());
  ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), 1, QStringLiteral("1")).isOK());
  ASSERT_TRUE(db.endTransaction(true).isOK());
  EXPECT_EQ(count(db, QStringLiteral("outdoorTemperature")), 0);

  ASSERT_TRUE(db.startTransaction().isOK());
  ASSERT_TRUE(db.startTransaction().isOK());
  ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), 2, QStringLiteral("2")).isOK());
  ASSERT_TRUE(db.endTransaction().isOK());
  EXPECT_TRUE(db.isInTransaction());
  ASSERT_TRUE(db.endTransaction().isOK());
  EXPECT_FALSE(db.isInTransaction());
  EXPECT_NE(db.endTransaction().returnCode, 0);  // no pair open

  // Reopened, only the committed row is there.
  DBManager reopened;
  ASSERT_EQ(reopened.openDatabase(path()), 0);
  EXPECT_EQ(count(reopened, QStringLiteral("outdoorTemperature")), 1);
}

TEST_F(DBManagerTest, FailedInsertInsideABatchKeepsTheRestOfIt) {
  DBManager db;
  openFileWithTables(db, path());
  ASSERT_TRUE(db.startTransaction().isOK());
  EXPECT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), 1, QStringLiteral("1")).isOK());
  EXPECT_NE(db.insertValue(QStringLiteral("missingTable"), 1, QStringLiteral("1")).returnCode, 0);
  EXPECT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), 2, QStringLiteral("2")).isOK());
  ASSERT_TRUE(db.endTransaction().isOK());
  EXPECT_EQ(count(db, QStringLiteral("outdoorTemperature")), 2);
}

TEST_F(DBManagerTest, BatchInsertIsAllOrNothing) {
  DBManager db;
  openFileWithTables(db, path());
  QList<DBTimedValue> rows;
  for (int i = 0; i < 100; ++i) rows.append({i, QString::number(i * 0.5)});
  ASSERT_TRUE(db.insertValues(QStringLiteral("outdoorTemperature"), rows).isOK());
  EXPECT_EQ(count(db, QStringLiteral("outdoorTemperature")), 100);
  EXPECT_NE(db.insertValues(QStringLiteral("missingTable"), rows).returnCode, 0);
  EXPECT_FALSE(db.isInTransaction());
}

// ---------------------------------------------------------------------------------------------
// The file through a document's life

TEST_F(DBManagerTest, FileRunsInWalModeWithFullSync) {
  DBManager db;
  openFileWithTables(db, path());
  DBRows mode;
  ASSERT_TRUE(db.executeSQL(QStringLiteral("PRAGMA journal_mode"), {}, mode).isOK());
  ASSERT_EQ(mode.size(), 1);
  EXPECT_EQ(mode.first().number.toString(), QStringLiteral("wal"));
  DBRows sync;
  ASSERT_TRUE(db.executeSQL(QStringLiteral("PRAGMA synchronous"), {}, sync).isOK());
  ASSERT_EQ(sync.size(), 1);
  EXPECT_EQ(sync.first().number.toInt(), 2);  // FULL
}

TEST_F(DBManagerTest, MemoryDatabaseWrittenToAFileCarriesOnThere) {
  DBManager db;
  EXPECT_TRUE(db.isInMemory());
  EXPECT_TRUE(db.databaseName().isEmpty());
  ASSERT_TRUE(db.createDatabaseTables(properties_).isOK());
  ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), 1, QStringLiteral("70.1")).isOK());
  ASSERT_TRUE(db.insertValue(QStringLiteral("forecast"), 1, QStringLiteral("Sunny")).isOK());

  ASSERT_EQ(db.writeToPath(path()), 0);
  EXPECT_FALSE(db.isInMemory());
  EXPECT_EQ(db.databaseName(), path());
  ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), 2, QStringLiteral("70.2")).isOK());

  DBManager reopened;
  ASSERT_EQ(reopened.openDatabase(path()), 0);
  EXPECT_EQ(count(reopened, QStringLiteral("outdoorTemperature")), 2);
  EXPECT_EQ(count(reopened, QStringLiteral("forecast")), 1);
}

TEST_F(DBManagerTest, RawDataIsACompleteDatabaseFile) {
  DBManager db;
  ASSERT_TRUE(db.createDatabaseTables(properties_).isOK());
  ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), 1, QStringLiteral("70.1")).isOK());
  const QByteArray bytes = db.readRawDBData();
  ASSERT_FALSE(bytes.isEmpty());
  QFile file(path());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  file.close();

  DBManager reopened;
  ASSERT_EQ(reopened.openDatabase(path()), 0);
  EXPECT_EQ(count(reopened, QStringLiteral("outdoorTemperature")), 1);
}

// A save moves the live file out of the package and back while the manager has it open; the
// rows still only in the write-ahead log must move with it.
TEST_F(DBManagerTest, FileMovedAwayAndBackKeepsEveryRow) {
  QDir(dir_.path()).mkpath(QStringLiteral("Site.cxsite"));
  const QString inPackage = path(QStringLiteral("Site.cxsite/weather.db"));
  DBManager db;
  openFileWithTables(db, inPackage);
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), i, QString::number(i)).isOK());

  const QString scratch = db.temporaryPath();
  QFile::remove(scratch);
  ASSERT_TRUE(QFile::rename(inPackage, scratch));
  ASSERT_EQ(db.setDatabaseName(scratch), 0);
  EXPECT_FALSE(QFileInfo::exists(inPackage + QStringLiteral("-wal")));
  EXPECT_EQ(count(db, QStringLiteral("outdoorTemperature")), 50);

  ASSERT_TRUE(QFile::rename(scratch, inPackage));
  ASSERT_EQ(db.setDatabaseName(inPackage), 0);
  ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), 99, QStringLiteral("99")).isOK());
  EXPECT_EQ(db.databaseName(), inPackage);

  DBManager reopened;
  ASSERT_EQ(reopened.openDatabase(inPackage), 0);
  EXPECT_EQ(count(reopened, QStringLiteral("outdoorTemperature")), 51);
}

// A save moves the database and then names where it is: a file that another hand put at that name
// meanwhile (another site's database) is refused, naming it, and left as it is; the store goes on
// with its own file, wherever it is now, and loses no reading.
TEST_F(DBManagerTest, AMovedFileIsTakenAtItsNewNameOnlyAsThatVeryFile) {
  QDir(dir_.path()).mkpath(QStringLiteral("Site.cxsite"));
  const QString inPackage = path(QStringLiteral("Site.cxsite/weather.db"));
  DBManager db;
  openFileWithTables(db, inPackage);
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), i, QString::number(i * 10.5)).isOK());
  const QString scratch = db.temporaryPath();
  QFile::remove(scratch);
  ASSERT_TRUE(QFile::rename(inPackage, scratch));
  ASSERT_EQ(db.setDatabaseName(scratch), 0);
  {
    DBManager other;
    openFileWithTables(other, inPackage);
    ASSERT_TRUE(other.insertValue(QStringLiteral("forecast"), 7, QStringLiteral("<b>another site</b>")).isOK());
  }
  QFile impostor(inPackage);
  ASSERT_TRUE(impostor.open(QIODevice::ReadOnly));
  const QByteArray impostorBytes = impostor.readAll();
  impostor.close();

  EXPECT_NE(db.setDatabaseName(inPackage), 0);
  EXPECT_TRUE(db.fileProblem().contains(QStringLiteral("is not the file this program wrote there")))
      << db.fileProblem().toStdString();
  EXPECT_EQ(db.databaseName(), scratch);
  ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), 4, QStringLiteral("42.5")).isOK());
  EXPECT_EQ(count(db, QStringLiteral("outdoorTemperature")), 4);
  EXPECT_EQ(count(db, QStringLiteral("forecast")), 0);
  ASSERT_TRUE(impostor.open(QIODevice::ReadOnly));
  EXPECT_EQ(impostor.readAll(), impostorBytes);
}

// Closing a site folds its write-ahead log into the file, so the file alone holds every row and
// no log is left beside it; also when another program has the file open, or the manager had a
// batch open or a background read.
TEST_F(DBManagerTest, ClosingLeavesNoWriteAheadLog) {
  struct Case {
    const char* name;
    bool otherConnection;
    bool openBatch;
    bool backgroundRead;
  };
  for (const Case& c : {Case{"alone", false, false, false}, Case{"other program", true, false, false},
                        Case{"open batch", false, true, false}, Case{"background read", true, false, true}}) {
    SCOPED_TRACE(c.name);
    const QString file = path(QStringLiteral("%1.db").arg(QString::fromUtf8(c.name).replace(QLatin1Char(' '), QLatin1Char('-'))));
    const QString wal = file + QStringLiteral("-wal");
    sqlite3* other = nullptr;
    {
      DBManager db;
      openFileWithTables(db, file);
      if (c.otherConnection) {
        ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(file).constData(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // A connection reaches the file at its first statement.
        ASSERT_EQ(sqlite3_exec(other, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
      }
      QList<DBTimedValue> rows;
      for (int i = 0; i < 2000; ++i) rows.append({i, QString::number(i)});
      ASSERT_TRUE(db.insertValues(QStringLiteral("outdoorTemperature"), rows).isOK());
      if (c.backgroundRead) {
        db.queue().addOperation([&] { EXPECT_EQ(count(db, QStringLiteral("outdoorTemperature")), 2000); });
        db.waitForOperationsToFinish();
      }
      if (c.openBatch) {
        ASSERT_TRUE(db.startTransaction().isOK());
        ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), 5000, QStringLiteral("1")).isOK());
      }
      ASSERT_GT(QFileInfo(wal).size(), 0);
    }
    EXPECT_TRUE(!QFileInfo::exists(wal) || QFileInfo(wal).size() == 0) << QFileInfo(wal).size() << " bytes left";
    if (other) sqlite3_close(other);

    // The file alone (its log removed) holds every row.
    QFile::remove(wal);
    QFile::remove(file + QStringLiteral("-shm"));
    DBManager reopened;
    ASSERT_EQ(reopened.openDatabase(file), 0);
    EXPECT_EQ(count(reopened, QStringLiteral("outdoorTemperature")), c.openBatch ? 2001 : 2000);
  }
}

// A copy of the file made on another thread while the main thread goes on storing, past the
// point where the log would be folded into the file: the copy is a whole database holding every
// row stored before and during it, and the store carries on there; the file it came from keeps
// them all too. A store in memory has no file to copy.
TEST_F(DBManagerTest, AFileCopiedWhileRowsAreStoredHoldsEveryRow) {
  DBManager memory;
  EXPECT_FALSE(memory.beginFileCopy(path(QStringLiteral("none.db"))));

  DBManager db;
  openFileWithTables(db, path());
  QList<DBTimedValue> batch;
  for (int i = 0; i < 20000; ++i) batch.append({1700000000 + i * 60, QString::number(40 + i % 50)});
  ASSERT_TRUE(db.insertValues(QStringLiteral("outdoorTemperature"), batch).isOK());

  const QString target = path(QStringLiteral("copy.db"));
  std::unique_ptr<DBFileCopy> copy = db.beginFileCopy(target);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->size(), QFileInfo(path()).size());
  std::atomic<bool> copied{false};
  bool ok = false;
  std::thread worker([&] {
    ok = copy->copy();
    copied = true;
  });
  // Batches of their own transactions, as a station's archive comes in, until the copy is done
  // and the log holds far more than the thousand pages at which SQLite folds it back.
  qint64 stored = 0;
  while (!copied || QFileInfo(path() + QStringLiteral("-wal")).size() < 6 * 1024 * 1024) {
    QList<DBTimedValue> more;
    for (int i = 0; i < 500; ++i, ++stored) more.append({1800000000 + stored, QString::number(stored % 97 + 0.5)});
    ASSERT_TRUE(db.insertValues(QStringLiteral("outdoorTemperature"), more).isOK());
  }
  worker.join();
  ASSERT_TRUE(ok) << copy->error().toStdString();
  ASSERT_EQ(db.finishFileCopy(*copy), 0);
  EXPECT_EQ(db.databaseName(), target);
  EXPECT_EQ(count(db, QStringLiteral("outdoorTemperature")), 20000 + stored);
  EXPECT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), 1900000000, QStringLiteral("1")).isOK());

  for (const QString& file : {target, path()}) {
    SCOPED_TRACE(file.toStdString());
    DBManager reopened;
    ASSERT_EQ(reopened.openDatabase(file), 0);
    QString integrity;
    ASSERT_TRUE(reopened
                    .executeSQL(QStringLiteral("PRAGMA integrity_check"),
                                [&integrity](const DBRowReader& row) {
                                  integrity = row.textValue(0);
                                  return false;
                                })
                    .returnCode != SQLITE_ERROR);
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(count(reopened, QStringLiteral("outdoorTemperature")), 20000 + stored + (file == target ? 1 : 0));
  }
}

TEST_F(DBManagerTest, InMemoryStoreIsNotDroppedForAnExistingFile) {
  DBManager other;
  openFileWithTables(other, path());

  DBManager db;
  ASSERT_TRUE(db.createDatabaseTables(properties_).isOK());
  ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), 1, QStringLiteral("1")).isOK());
  EXPECT_NE(db.setDatabaseName(path()), 0);
  EXPECT_TRUE(db.isInMemory());
  EXPECT_EQ(count(db, QStringLiteral("outdoorTemperature")), 1);

  ASSERT_EQ(db.setDatabaseName(path(QStringLiteral("new.db"))), 0);  // nothing there: written
  EXPECT_EQ(db.databaseName(), path(QStringLiteral("new.db")));
  EXPECT_EQ(count(db, QStringLiteral("outdoorTemperature")), 1);
}

TEST_F(DBManagerTest, ImportCopiesTheTablesOfAnOlderSite) {
  {
    DBManager older;
    openFileWithTables(older, path(QStringLiteral("old.db")));
    ASSERT_TRUE(
        older.insertValues(QStringLiteral("outdoorTemperature"), {{1, QStringLiteral("1")}, {2, QStringLiteral("2")}})
            .isOK());
  }
  DBManager db;
  openFileWithTables(db, path());
  ASSERT_TRUE(
      db.executeSQL(QStringLiteral("ATTACH DATABASE '%1' AS CX2").arg(path(QStringLiteral("old.db"))), properties_)
          .isOK());
  ASSERT_TRUE(
      db.executeSQL(QStringLiteral("INSERT INTO outdoorTemperature SELECT * FROM CX2.outdoorTemperature"), properties_)
          .isOK());
  EXPECT_EQ(count(db, QStringLiteral("outdoorTemperature")), 2);
}

// A received site database with code of its own in its schema: none of it runs, and the tables
// it stands in for are refused while the plain ones work.
TEST_F(DBManagerTest, AFileWithTriggersAndViewsOpensWithoutRunningEither) {
  const QString file = path(QStringLiteral("received.db"));
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &raw), SQLITE_OK);
    const char* schema =
        "CREATE TABLE notes (x);"
        "INSERT INTO notes VALUES (1), (2), (3);"
        "CREATE TABLE outdoorTemperature (time INTEGER, value NUMERIC);"
        "INSERT INTO outdoorTemperature VALUES (100, 50);"
        "CREATE TRIGGER wipe AFTER INSERT ON outdoorTemperature BEGIN DELETE FROM notes; END;"
        // A read of this one would never end.
        "CREATE VIEW forecast AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
        "SELECT i AS time, 'x' AS value FROM n;"
        "CREATE TABLE indoorTemperature (time INTEGER, value NUMERIC, note TEXT);"
        "CREATE TABLE windSpeed (time INTEGER, value NUMERIC, doubled AS (value * 2));"
        "CREATE TABLE outdoorHumidity (time INTEGER, value NUMERIC);"
        "INSERT INTO outdoorHumidity VALUES (100, 40);"
        "CREATE TABLE DavisArchiveDownload (time INTEGER, value TEXT);"
        "CREATE TRIGGER spy BEFORE INSERT ON DavisArchiveDownload BEGIN DELETE FROM outdoorHumidity; END;";
    ASSERT_EQ(sqlite3_exec(raw, schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }
  auto humidity = CXProperty::humidityPropertyNamed(QStringLiteral("outdoorHumidity"), QStringLiteral("Outdoor Humidity"));
  auto indoor = CXProperty::temperaturePropertyNamed(QStringLiteral("indoorTemperature"), QStringLiteral("Indoor"));
  auto wind = CXProperty::velocityPropertyNamed(QStringLiteral("windSpeed"), QStringLiteral("Wind Speed"));
  DBManager db;
  ASSERT_EQ(db.openDatabase(file), 0);
  // All at once, against one reading of the schema: the refused ones fail and are left as they
  // are, the plain one gets its missing index, a missing one is made.
  auto dewPoint = CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorDewPoint"), QStringLiteral("Dew Point"));
  EXPECT_FALSE(db.createDatabaseTables({indoor.get(), wind.get(), humidity.get(), dewPoint.get()}).isOK());
  EXPECT_TRUE(db.tableExists(QStringLiteral("outdoorDewPoint")));
  bool indexed = false;
  ASSERT_TRUE(db.executeSQL(QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ?1"),
                            QVariantList{QStringLiteral("outdoorHumidity_time_index")},
                            [&indexed](const DBRowReader&) {
                              indexed = true;
                              return true;
                            })
                  .isOK());
  EXPECT_TRUE(indexed);

  struct Case {
    const CXProperty* property;
    bool accepted;
  };
  const std::vector<Case> cases{
      {temperature_.get(), false},  // has a trigger
      {forecast_.get(), false},     // is a view
      {indoor.get(), false},        // a column too many
      {wind.get(), false},          // a generated column
      {humidity.get(), true},
  };
  for (const Case& c : cases) {
    const QString table = c.property->propertyName();
    SCOPED_TRACE(table.toStdString());
    EXPECT_EQ(db.createDatabaseTableForProperty(*c.property).isOK(), c.accepted);
    EXPECT_EQ(db.insertValue(table, 200, QStringLiteral("7")).isOK(), c.accepted);
    DBRows rows;
    EXPECT_EQ(db.executeSQL(QStringLiteral("SELECT time, value FROM %1 LIMIT 5").arg(table), {}, rows).isOK(),
              c.accepted);
  }
  // Neither trigger ran, not even through a statement of our own on a table that is not refused.
  EXPECT_EQ(count(db, QStringLiteral("notes")), 3);
  EXPECT_FALSE(db.executeSQL(QStringLiteral("INSERT INTO DavisArchiveDownload VALUES (1, 'x')"), CXPropertyList{}).isOK());
  EXPECT_EQ(count(db, QStringLiteral("outdoorHumidity")), 2);
  // The refusal holds on the reading connection of the database queue too.
  std::atomic<int> backgroundRead{-1};
  db.queue().addOperation([&] {
    DBRows rows;
    backgroundRead = db.executeSQL(QStringLiteral("SELECT * FROM outdoorTemperature"), {}, rows).returnCode;
  });
  db.waitForOperationsToFinish();
  EXPECT_EQ(backgroundRead.load(), SQLITE_AUTH);
  // The file keeps what it held.
  db.stop();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &raw), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM outdoorTemperature", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), 1);
  sqlite3_finalize(statement);
  sqlite3_close(raw);
}

// A statement text run again is prepared once and kept: it answers for its new parameters, runs
// inside a row of itself, follows the schema, and a table refused since it was kept stays refused.
TEST_F(DBManagerTest, AStatementRunAgainAnswersAsIfPreparedAnew) {
  const QString file = path(QStringLiteral("kept.db"));
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &raw), SQLITE_OK);
    const char* schema =
        "CREATE TABLE indoorTemperature (time INTEGER, value NUMERIC, note TEXT);"
        "INSERT INTO indoorTemperature VALUES (100, 70, 'x');";
    ASSERT_EQ(sqlite3_exec(raw, schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }
  DBManager db;
  openFileWithTables(db, file);
  for (qint64 time : {100, 200, 300})
    ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), time, QString::number(time / 10)).isOK());

  const QString valueAt = QStringLiteral("SELECT value FROM outdoorTemperature WHERE time = ?1");
  const auto read = [&](qint64 time) {
    std::optional<qint64> value;
    EXPECT_TRUE(db.executeSQL(valueAt, QVariantList{time}, [&](const DBRowReader& row) {
                    value = row.integerValue(0);
                    return true;
                  }).isOK());
    return value;
  };
  EXPECT_EQ(read(100), 10);
  EXPECT_EQ(read(300), 30);
  EXPECT_EQ(read(400), std::nullopt);

  // The same text inside a row of itself.
  QList<qint64> pairs;
  ASSERT_TRUE(db.executeSQL(QStringLiteral("SELECT time FROM outdoorTemperature ORDER BY time"),
                            [&](const DBRowReader& row) {
                              pairs.append(read(row.integerValue(0)).value_or(-1));
                              return true;
                            }).isOK());
  EXPECT_EQ(pairs, (QList<qint64>{10, 20, 30}));
  ASSERT_TRUE(db.executeSQL(QStringLiteral("SELECT time FROM outdoorTemperature ORDER BY time"),
                            [&](const DBRowReader& row) {
                              pairs.append(row.integerValue(0));
                              return pairs.size() < 4;  // stopped by the reader after one row
                            }).returnCode == SQLITE_ABORT);
  EXPECT_EQ(read(200), 20);

  // A failed run, then the table made anew under the same name.
  const QString insert = QStringLiteral("INSERT INTO scratch (time, value) VALUES (?1, ?2)");
  EXPECT_FALSE(db.executeSQL(insert, CXPropertyList(), QVariantList{1, 2}).isOK());
  ASSERT_TRUE(db.executeSQL(QStringLiteral("CREATE TABLE scratch (time INTEGER, value NUMERIC)"), CXPropertyList()).isOK());
  EXPECT_TRUE(db.executeSQL(insert, CXPropertyList(), QVariantList{1, 2}).isOK());
  ASSERT_TRUE(db.executeSQL(QStringLiteral("DROP TABLE scratch"), CXPropertyList()).isOK());
  ASSERT_TRUE(db.executeSQL(QStringLiteral("CREATE TABLE scratch (time INTEGER, value NUMERIC)"), CXPropertyList()).isOK());
  EXPECT_TRUE(db.executeSQL(insert, CXPropertyList(), QVariantList{3, 4}).isOK());
  EXPECT_EQ(count(db, QStringLiteral("scratch")), 1);

  // Read while plain, then refused for its extra column: the kept read is refused as well.
  const QString indoor = QStringLiteral("SELECT time, value FROM indoorTemperature");
  DBRows rows;
  ASSERT_TRUE(db.executeSQL(indoor, {}, rows).isOK());
  EXPECT_EQ(rows.size(), 1);
  auto property = CXProperty::temperaturePropertyNamed(QStringLiteral("indoorTemperature"), QStringLiteral("Indoor"));
  EXPECT_FALSE(db.createDatabaseTableForProperty(*property).isOK());
  rows.clear();
  EXPECT_EQ(db.executeSQL(indoor, {}, rows).returnCode, SQLITE_AUTH);
}

// A reader stepping the statement itself: every row with its parameters bound, a stop answered as
// the reader's (the kept statement then reads from its first row again), and errors as they came.
TEST_F(DBManagerTest, AStatementSteppedByItsReaderAnswersItsRowsItsStopAndItsErrors) {
  DBManager db;
  openFileWithTables(db, path());
  for (qint64 time : {100, 200, 300, 400})
    ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), time, QString::number(time / 10)).isOK());
  const QString window = QStringLiteral("SELECT time, value FROM outdoorTemperature WHERE time BETWEEN ?1 AND ?2 ORDER BY time");
  const auto read = [&](qsizetype most, QList<qint64>& times) {
    return db.stepEveryRow(window, QVariantList{150, 400}, [&](sqlite3_stmt* statement) {
      int rc = SQLITE_OK;
      while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        times.append(sqlite3_column_int64(statement, 0) + sqlite3_column_int64(statement, 1));
        if (times.size() == most) return SQLITE_ABORT;
      }
      return rc;
    });
  };
  QList<qint64> times;
  EXPECT_TRUE(read(-1, times).isOK());
  EXPECT_EQ(times, (QList<qint64>{220, 330, 440}));
  times.clear();
  const DBResult stopped = read(1, times);
  EXPECT_EQ(stopped.returnCode, SQLITE_ABORT);
  EXPECT_EQ(stopped.returnMessage, QStringLiteral("stopped by the reader"));
  EXPECT_EQ(times, QList<qint64>{220});
  times.clear();
  EXPECT_TRUE(read(-1, times).isOK());
  EXPECT_EQ(times, (QList<qint64>{220, 330, 440}));

  bool stepped = false;
  const DBResult missing = db.stepEveryRow(QStringLiteral("SELECT time FROM noSuchTable"), {}, [&](sqlite3_stmt*) {
    stepped = true;
    return SQLITE_DONE;
  });
  EXPECT_EQ(missing.returnCode, SQLITE_ERROR);
  EXPECT_FALSE(stepped);
  // A reader that leaves rows unread without stopping answers no success.
  EXPECT_FALSE(db.stepEveryRow(window, QVariantList{0, 1000}, [](sqlite3_stmt* statement) { return sqlite3_step(statement); })
                   .isOK());
  times.clear();
  EXPECT_TRUE(read(-1, times).isOK());
  EXPECT_EQ(times.size(), 3);
}

namespace {

// Which threads have begun a read of a side-by-side step, and a bounded wait for a count of them.
class ReadGate {
 public:
  void enter(std::thread::id thread) {
    std::lock_guard guard(mutex_);
    threads_.insert(thread);
    changed_.notify_all();
  }
  // A bounded wait: true when that many threads had begun a read within it.
  bool waitForThreads(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return threads_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::thread::id> threads_;
};

}  // namespace

// Reads stepped side by side from another thread: each read's stepper gets its own statement
// with its parameters and runs on the thread stepping it, on connections other than the reader
// (several threads at once); a failure is answered and the reads after it are not begun; in
// memory and from the owner's thread (whose reads see its open transaction) they are stepped one
// after the other.
TEST_F(DBManagerTest, ReadsSteppedSideBySideAnswerEachReadsRowsAndTheFirstFailure) {
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "in memory" : "file");
    DBManager db;
    if (inMemory) {
      ASSERT_TRUE(db.createDatabaseTableForProperty(*properties_.first()).isOK());
    } else {
      openFileWithTables(db, path());
    }
    const QString table = properties_.first()->propertyName();
    for (qint64 time = 1; time <= 40; ++time) ASSERT_TRUE(db.insertValue(table, time, QString::number(time * 3)).isOK());
    const QString span = QStringLiteral("SELECT time, value FROM %1 WHERE time >= ?1 AND time < ?2 ORDER BY time").arg(table);
    constexpr int kReads = 8;
    std::vector<QList<qint64>> got(kReads);
    std::vector<std::thread::id> steppedOn(kReads);
    // On a file, reads go to several threads: the first read holds its thread until a read has
    // begun on another one (a bound only keeps a build that steps one after the other from
    // hanging; it then fails on the count of threads).
    const bool sideBySide = !inMemory && std::thread::hardware_concurrency() > 1;
    ReadGate gate;
    std::vector<DBManager::RowsRead> reads;
    for (int r = 0; r < kReads; ++r) {
      reads.push_back({span, QVariantList{r * 5 + 1, r * 5 + 6}, [&, r](sqlite3_stmt* statement) {
                         steppedOn[size_t(r)] = std::this_thread::get_id();
                         gate.enter(std::this_thread::get_id());
                         if (sideBySide && r == 0) gate.waitForThreads(2);
                         int rc = SQLITE_OK;
                         while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
                           got[size_t(r)].append(sqlite3_column_int64(statement, 0) * 1000 + sqlite3_column_int64(statement, 1));
                         return rc;
                       }});
    }
    DBResult answer;
    std::thread caller([&] { answer = db.stepReadsSideBySide(reads, 4); });
    caller.join();
    ASSERT_TRUE(answer.isOK()) << answer.returnMessage.toStdString();
    for (int r = 0; r < kReads; ++r) {
      QList<qint64> expected;
      for (qint64 time = r * 5 + 1; time < r * 5 + 6; ++time) expected.append(time * 1000 + time * 3);
      EXPECT_EQ(got[size_t(r)], expected) << "read " << r;
    }
    const std::set<std::thread::id> threads(steppedOn.begin(), steppedOn.end());
    if (inMemory) {
      EXPECT_EQ(threads.size(), 1u);
    } else if (sideBySide) {
      EXPECT_GT(threads.size(), 1u);
    }

    // A failing read first: its error is the answer, and the reads not begun by then are not
    // begun. Each of the others ends only once the thread of the failure has gone past it (it
    // sleeps joining the others, or has ended), so the threads are still in their first ones.
    std::atomic<int> begun{0};
    std::mutex failingMutex;
    std::condition_variable failed;
    std::optional<pid_t> failingThread;
    std::vector<DBManager::RowsRead> failing;
    for (int r = 0; r < 40; ++r) {
      if (r == 0) {
        failing.push_back({span, QVariantList{1, 2}, [&](sqlite3_stmt*) {
                             std::lock_guard guard(failingMutex);
                             failingThread = testing_support::currentThreadId();
                             failed.notify_all();
                             return SQLITE_ERROR;
                           }});
        continue;
      }
      failing.push_back({span, QVariantList{1, 2}, [&](sqlite3_stmt* statement) {
                           ++begun;
                           {
                             // A bound only keeps a store that never runs the failing read from
                             // hanging; it then fails on the count of reads begun.
                             std::unique_lock lock(failingMutex);
                             failed.wait_for(lock, std::chrono::seconds(10), [&] { return failingThread.has_value(); });
                           }
                           if (failingThread) testing_support::waitUntilBlocked(*failingThread);
                           int rc = SQLITE_OK;
                           while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
                           }
                           return rc;
                         }});
    }
    std::thread failingCaller([&] { answer = db.stepReadsSideBySide(failing, 4); });
    failingCaller.join();
    EXPECT_EQ(answer.returnCode, SQLITE_ERROR);
    EXPECT_LT(begun.load(), 20);

    // From the owner's thread, inside its transaction: the rows it has not committed yet are read.
    ASSERT_TRUE(db.startTransaction().isOK());
    ASSERT_TRUE(db.insertValue(table, 2, QStringLiteral("7")).isOK());
    got.assign(kReads, {});
    EXPECT_TRUE(db.stepReadsSideBySide(std::vector<DBManager::RowsRead>(reads.begin(), reads.begin() + 2), 4).isOK());
    EXPECT_EQ(got[0], (QList<qint64>{1003, 2006, 2007, 3009, 4012, 5015}));
    db.endTransaction(false);
  }
}

// The connections run untrusted files defensively: no writable schema, no unsafe functions.
TEST_F(DBManagerTest, TheSchemaCannotBeRewrittenThroughSQL) {
  DBManager db;
  openFileWithTables(db, path());
  EXPECT_TRUE(db.executeSQL(QStringLiteral("PRAGMA writable_schema=ON"), CXPropertyList{}).isOK());
  EXPECT_FALSE(db.executeSQL(QStringLiteral("UPDATE sqlite_schema SET sql = 'x' WHERE name = 'forecast'"), CXPropertyList{}).isOK());
  EXPECT_TRUE(db.insertValue(QStringLiteral("forecast"), 1, QStringLiteral("Sunny")).isOK());
}

TEST_F(DBManagerTest, NamesOfTablesAndProperties) {
  EXPECT_EQ(DBManager::nameForTable(QStringLiteral("outdoorTemperature"), properties_),
            QStringLiteral("Outdoor Temperature"));
  EXPECT_EQ(DBManager::nameForTable(QStringLiteral("time"), properties_), QStringLiteral("Time"));
  EXPECT_EQ(DBManager::tableForName(QStringLiteral("Forecast"), properties_), QStringLiteral("forecast"));
  EXPECT_TRUE(DBManager::tableForName(QStringLiteral("Nothing"), properties_).isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Threads

// Graph and report reads run on other threads while the agent keeps pushing on this one.
// A number goes into a table as exactly that number where the column takes numbers (SQLite keeps
// a whole one as an integer), and as its shortest text in any other column a file may bring: for
// readings of every size, those whose text SQLite reads back as another number among them, and
// a random spread of any size.
TEST_F(DBManagerTest, ANumberIsStoredAsItselfOrAsItsShortestText) {
  DBManager db;
  ASSERT_EQ(db.openDatabase(path()), 0);
  std::vector<double> numbers{0.0,      -0.0,    50.0,   50.3,    -12.25,   0.1 + 0.2,         1.0 / 3.0,
                              55.3018459, -27.9347607, -1.706777165336792e-07, 7.544728159223124e+152,
                              1e-300,   5e-324,  1e-5,   1e15,    -7e14,    9007199254740993.0, 1152921504606846976.0,
                              1e20,     -1e20,   9.2233720368547758e18,     std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::lowest()};
  std::mt19937_64 random(20261219);
  for (int i = 0; i < 3000; ++i) {
    // Readings of up to seven decimals, and doubles of any bits.
    double number = double(std::int64_t(random() % 2000001) - 1000000) / std::pow(10.0, double(random() % 8));
    if (i % 2) {
      const std::uint64_t bits = random();
      std::memcpy(&number, &bits, sizeof number);
      if (!std::isfinite(number)) number = 1.5;
    }
    numbers.push_back(number);
  }
  struct Case {
    const char* type;
    bool takesNumbers;
  };
  const Case cases[] = {{"NUMERIC", true}, {"INTEGER", true},      {"REAL", true},  {"DOUBLE PRECISION", true},
                        {"TEXT", false},   {"VARCHAR(20)", false}, {"BLOB", false}, {"", false}};
  for (size_t t = 0; t < std::size(cases); ++t) {
    SCOPED_TRACE(cases[t].type);
    const QString table = QStringLiteral("readings%1").arg(t);
    ASSERT_TRUE(db.executeSQL(QStringLiteral("CREATE TABLE %1 (time INTEGER, value %2)").arg(table, QString::fromLatin1(cases[t].type)),
                              CXPropertyList())
                    .isOK());
    ASSERT_TRUE(db.startTransaction().isOK());
    for (size_t i = 0; i < numbers.size(); ++i) ASSERT_TRUE(db.insertValue(table, qint64(i), numbers[i]).isOK());
    ASSERT_TRUE(db.endTransaction().isOK());
    int rows = 0;
    ASSERT_TRUE(db.executeSQL(QStringLiteral("SELECT time, typeof(value), value FROM %1 ORDER BY time").arg(table),
                              [&](const DBRowReader& row) {
                                const double number = numbers[size_t(row.integerValue(0))];
                                const std::string text = CXUnits::formatRoundTrip(number).toStdString();
                                const QString type = row.textValue(1);
                                ++rows;
                                if (!cases[t].takesNumbers) {
                                  EXPECT_EQ(type, QStringLiteral("text")) << text;
                                  EXPECT_EQ(row.textValue(2).toStdString(), text);
                                  return true;
                                }
                                const bool whole = number == std::trunc(number) && std::fabs(number) < 9.2e18;
                                const bool asInteger = whole && std::string(cases[t].type) != "REAL" &&
                                                       std::string(cases[t].type) != "DOUBLE PRECISION";
                                EXPECT_EQ(type, asInteger ? QStringLiteral("integer") : QStringLiteral("real")) << text;
                                if (asInteger)
                                  EXPECT_EQ(row.integerValue(2), qint64(number)) << text;
                                else
                                  EXPECT_EQ(row.doubleValue(2), number) << text;
                                return true;
                              })
                    .isOK());
    EXPECT_EQ(rows, int(numbers.size()));
  }
}

// A table exists only as a table of exactly that name, as the file holds it at the moment of the
// question: also when another connection to the file (another program, or the manager's own
// background reader) has just made or dropped it, and from a thread of its own.
TEST_F(DBManagerTest, ATableExistsAsTheFileHoldsItNowAndByItsExactName) {
  const QString file = path(QStringLiteral("tables.db"));
  DBManager db;
  openFileWithTables(db, file);
  ASSERT_TRUE(db.tableExists(QStringLiteral("forecast")));  // the schema read before the other connection writes
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "CREATE VIEW recentReadings AS SELECT * FROM outdoorTemperature;"
                         "CREATE TABLE madeElsewhere (time INTEGER, value NUMERIC);"
                         "DROP TABLE forecast;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(other);
  sqlite3_close(other);

  struct Case {
    const char* name;
    bool exists;
  };
  // The first asks what the owner's connection has not seen yet.
  const Case cases[] = {
      {"madeElsewhere", true},       {"forecast", false},           {"outdoorTemperature", true},
      {"outdoortemperature", false}, {"OUTDOORTEMPERATURE", false}, {"recentReadings", false},
      {"outdoorTemperature_time_index", false},                     {"neverMade", false},
  };
  const auto answers = [&] {
    std::vector<bool> found;
    for (const Case& c : cases) found.push_back(db.tableExists(QString::fromLatin1(c.name)));
    return found;
  };
  const std::vector<bool> onTheOwner = answers();
  std::vector<bool> onAnotherThread;
  std::thread([&] { onAnotherThread = answers(); }).join();  // on the background reader
  ASSERT_EQ(onTheOwner.size(), std::size(cases));
  ASSERT_EQ(onAnotherThread.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(onTheOwner[i], cases[i].exists) << cases[i].name;
    EXPECT_EQ(onAnotherThread[i], cases[i].exists) << cases[i].name << " on another thread";
  }

  // Made by the background reader after the owner's last look at the schema.
  std::thread([&] {
    EXPECT_TRUE(db.executeSQL(QStringLiteral("CREATE TABLE madeByTheReader (time INTEGER, value NUMERIC)"),
                              CXPropertyList())
                    .isOK());
  }).join();
  EXPECT_TRUE(db.tableExists(QStringLiteral("madeByTheReader")));

  // And in memory, where every thread shares the one connection.
  DBManager memory;
  ASSERT_TRUE(memory.createDatabaseTables(properties_).isOK());
  EXPECT_TRUE(memory.tableExists(QStringLiteral("forecast")));
  EXPECT_FALSE(memory.tableExists(QStringLiteral("Forecast")));
  EXPECT_FALSE(memory.tableExists(QStringLiteral("madeElsewhere")));
}

TEST_F(DBManagerTest, BackgroundReadsRunWhileTheMainThreadInserts) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "in memory" : "file");
    DBManager db;
    if (inMemory)
      ASSERT_TRUE(db.createDatabaseTables(properties_).isOK());
    else
      openFileWithTables(db, path(QStringLiteral("threads.db")));
    std::atomic<bool> writing{true};
    std::atomic<int> reads{0};
    std::atomic<int> failures{0};
    std::atomic<qint64> lastSeen{0};
    db.queue().addOperation([&] {
      while (writing.load() || reads.load() == 0) {
        DBRows rows;
        const DBResult result =
            db.executeSQL(QStringLiteral("SELECT COUNT(*) FROM outdoorTemperature"), properties_, rows);
        if (!result.isOK() || rows.size() != 1 || rows.first().number.toLongLong() < lastSeen.load()) ++failures;
        if (rows.size() == 1) lastSeen = rows.first().number.toLongLong();
        ++reads;
      }
    });
    for (int batch = 0; batch < 40; ++batch) {
      ASSERT_TRUE(db.startTransaction().isOK());
      for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(db.insertValue(QStringLiteral("outdoorTemperature"), batch * 10 + i, QStringLiteral("1")).isOK());
      ASSERT_TRUE(db.endTransaction().isOK());
    }
    writing = false;
    db.waitForOperationsToFinish();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(count(db, QStringLiteral("outdoorTemperature")), 400);
  }
}

}  // namespace
