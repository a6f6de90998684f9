// The site database under the loads the application puts on it: a push of a station's readings,
// a year of minute records imported at once, and a graph window over that year. Each DBManager
// figure has a plain SQLite loop doing the same work beside it, on the same kind of file.
//
// Run a Release build: bench_database [--benchmark_filter=...]

#include <csignal>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>

#include "Agents/WeatherAgent.h"
#include "BenchSupport.h"
#include "PropertyTableSource.h"
#include "QuietAgent.h"
#include "CXProperty.h"
#include "CXPropertySource.h"
#include "Clock.h"
#include "DBManager.h"
#include "DBOperation.h"
#include "PlainAlignedRead.h"

namespace {

constexpr int kYearOfMinutes = 525600;
constexpr int kImportedProperties = 5;
constexpr qint64 kYearStart = 1672531200;  // 2023-01-01 00:00 UTC

QTemporaryDir& scratch() {
  static QTemporaryDir dir;
  return dir;
}

QString freshPath(const char* name) {
  static int serial = 0;
  return scratch().filePath(QStringLiteral("%1-%2.db").arg(QString::fromUtf8(name)).arg(++serial));
}

QString tableName(int i) {
  return QStringLiteral("property%1").arg(i);
}

// A value text like a station's: one decimal that changes from minute to minute.
QString valueText(int property, int minute) {
  return QString::number(50.0 + 20.0 * std::sin(minute / 720.0 + property), 'f', 1);
}

using BenchAgent = PropertyTableSource;

class CountingTarget : public DBOperationTarget {
 public:
  void doValidDataSource(const DBOperationResult& result) override { last = result; }
  DBOperationResult last;
};

// ---------------------------------------------------------------------------------------------
// (1) One push of 30 readings: batches of 10 inserts, a transaction per batch.

void BM_Push30Properties(benchmark::State& state) {
  DBManager db;
  db.openDatabase(freshPath("push"));
  for (int i = 0; i < 30; ++i) db.createDatabaseTable(tableName(i));
  qint64 now = kYearStart;
  for (auto _ : state) {
    ++now;
    for (int batch = 0; batch < 3; ++batch) {
      db.startTransaction();
      for (int i = batch * 10; i < batch * 10 + 10; ++i) db.insertValue(tableName(i), now, valueText(i, int(now)));
      db.endTransaction();
    }
  }
  state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_Push30Properties)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// (1b) The whole push path of a station, per stored row, against a plain SQLite loop: a month of
// minute records of 30 readings, each record set on the agent's properties at its minute (the
// injected clock stands at it) and pushed, one day of them per iteration. The files lie on a RAM
// disk where a commit's sync costs next to nothing, so what shows is the work of the path itself;
// on a disk both sides pay the same three syncs per record on top.

constexpr int kPushedProperties = 30;
constexpr int kMinutesPerDay = 1440;
constexpr int kDaysPerMonth = 30;

QTemporaryDir& ramScratch() {
  static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/bench_database-XXXXXX")
                                                                     : scratch().filePath(QStringLiteral("ram-XXXXXX")));
  return dir;
}

QString freshRamPath(const char* name) {
  static int serial = 0;
  return ramScratch().filePath(QStringLiteral("%1-%2.db").arg(QString::fromUtf8(name)).arg(++serial));
}

// A station's reading: one decimal, different every minute. The agent stores only the readings
// that changed since its last push (as it does by default); a reading that repeated would be a
// row the plain loop writes and the agent does not. The slow curve moves by at most a tenth a
// minute, the flicker of three tenths on top of it never cancels that.
double reading(int property, int minute) {
  const double tenths = std::round(10.0 * (50.0 + 20.0 * std::sin(minute / 720.0 + property))) + 3.0 * (minute % 2);
  return tenths / 10.0;
}

// A station without a transport: the agent base, given 30 readings by the benchmark.
using BenchStation = QuietAgent;

// The station's side: each record set on the agent's properties at its minute and pushed.
class AgentPushes {
 public:
  AgentPushes() {
    db_.openDatabase(freshRamPath("agent-push"));
    station_.initWithDB(&db_);
    for (int i = 0; i < kPushedProperties; ++i)
      properties_ << station_.setProperty(CXProperty::temperaturePropertyNamed(tableName(i), tableName(i)));
  }
  ~AgentPushes() { Clock::reset(); }
  void day() { minutes(kMinutesPerDay); }
  // The records of the next `count` minutes.
  void minutes(int count) {
    for (const int end = minute_ + count; minute_ < end; ++minute_) {
      Clock::setFixed(QDateTime::fromSecsSinceEpoch(kYearStart + 60 * qint64(minute_)));
      for (int i = 0; i < kPushedProperties; ++i) properties_[i]->setValue(reading(i, minute_));
      station_.push();
    }
  }
  QString path() const { return db_.databaseName(); }

 private:
  DBManager db_;
  BenchStation station_;
  QList<CXProperty*> properties_;
  int minute_ = 0;
};

// What a hand-written logger does with the same records: one prepared insert per table, the
// same batches of ten inside a transaction each, on the same kind of file.
class PlainPushes {
 public:
  PlainPushes() {
    QByteArray path;
    {
      DBManager schema;
      schema.openDatabase(freshRamPath("plain-push"));
      for (int i = 0; i < kPushedProperties; ++i) schema.createDatabaseTable(tableName(i));
      path = QFile::encodeName(schema.databaseName());
    }
    // The agent's store opens its connection without SQLite's own locking (the store keeps its
    // connection to one thread at a time itself), in the log journal, syncing every commit.
    sqlite3_open_v2(path.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
    inserts_.resize(kPushedProperties);
    for (int i = 0; i < kPushedProperties; ++i) {
      const QByteArray sql = QStringLiteral("INSERT INTO \"%1\" (time, value) VALUES (?1, ?2)").arg(tableName(i)).toUtf8();
      sqlite3_prepare_v2(db_, sql.constData(), -1, &inserts_[size_t(i)], nullptr);
    }
  }
  ~PlainPushes() {
    for (sqlite3_stmt* insert : inserts_) sqlite3_finalize(insert);
    sqlite3_close(db_);
  }
  void day() { minutes(kMinutesPerDay); }
  void minutes(int count) {
    for (const int end = minute_ + count; minute_ < end; ++minute_) {
      const qint64 time = kYearStart + 60 * qint64(minute_);
      for (int batch = 0; batch < kPushedProperties / 10; ++batch) {
        sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int i = batch * 10; i < batch * 10 + 10; ++i) {
          sqlite3_stmt* insert = inserts_[size_t(i)];
          sqlite3_bind_int64(insert, 1, time);
          sqlite3_bind_double(insert, 2, reading(i, minute_));
          sqlite3_step(insert);
          sqlite3_reset(insert);
        }
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
      }
    }
  }

  // The rows of the agent's file (at `agentPath`) that this file lacks and the other way round,
  // value types compared too: none when both sides stored the same records. -1 when the files
  // cannot be compared.
  qint64 rowsDifferingFrom(const QString& agentPath) {
    qint64 differing = 0;
    const QByteArray attach = "ATTACH DATABASE '" + QFile::encodeName(agentPath).replace('\'', "''") + "' AS agent";
    if (sqlite3_exec(db_, attach.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) return -1;
    for (int i = 0; i < kPushedProperties; ++i) {
      const QString rows = QStringLiteral("SELECT time, value, typeof(value) FROM %1\"%2\"");
      const QString sql = QStringLiteral("SELECT (SELECT count(*) FROM (%1 EXCEPT %2)) + (SELECT count(*) FROM (%2 EXCEPT %1))")
                              .arg(rows.arg(QString(), tableName(i)), rows.arg(QStringLiteral("agent."), tableName(i)));
      sqlite3_stmt* count = nullptr;
      const QByteArray utf8 = sql.toUtf8();
      if (sqlite3_prepare_v2(db_, utf8.constData(), -1, &count, nullptr) != SQLITE_OK || sqlite3_step(count) != SQLITE_ROW)
        differing = -1;
      else if (differing >= 0)
        differing += sqlite3_column_int64(count, 0);
      sqlite3_finalize(count);
    }
    sqlite3_exec(db_, "DETACH DATABASE agent", nullptr, nullptr, nullptr);
    return differing;
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> inserts_;
  int minute_ = 0;
};

void BM_PushMonthOf30PropertiesThroughAgent(benchmark::State& state) {
  AgentPushes agent;
  for (auto _ : state) agent.day();
  state.SetItemsProcessed(state.iterations() * kMinutesPerDay * kPushedProperties);
}
BENCHMARK(BM_PushMonthOf30PropertiesThroughAgent)->Unit(benchmark::kMillisecond)->Iterations(kDaysPerMonth);

void BM_PushMonthOf30PropertiesPlainSQLite(benchmark::State& state) {
  PlainPushes plain;
  for (auto _ : state) plain.day();
  state.SetItemsProcessed(state.iterations() * kMinutesPerDay * kPushedProperties);
}
BENCHMARK(BM_PushMonthOf30PropertiesPlainSQLite)->Unit(benchmark::kMillisecond)->Iterations(kDaysPerMonth);

// The processor time of the calling thread (ms).
double threadMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The two sides in turn, a day of records each per round. Within a round they take turns an hour of
// records at a time, the side that goes first changing every hour and every round, so that a
// spell of a shared machine running slower (for a few hundred milliseconds, as it does under
// other builds) falls on both sides alike instead of on one side's whole day. Each side's
// wall-clock and processor time of the main thread is summed over its hours. Reported: the
// medians of each side, the agent's ratios to the plain loop, and the worst round's ratios; every
// round is listed on the standard error. The case fails when the two files do not hold the same
// rows at the end, as the comparison would then not be of the same work.
constexpr int kMinutesPerTurn = 60;

void BM_PushMonthBesidePlainSQLite(benchmark::State& state) {
  AgentPushes agent;
  PlainPushes plain;
  std::vector<double> agentMs, plainMs, agentCpu, plainCpu, wallRatios, cpuRatios;
  for (auto _ : state) {
    double wall[2] = {}, cpu[2] = {};
    for (int turn = 0; turn < kMinutesPerDay / kMinutesPerTurn; ++turn) {
      const bool agentFirst = (turn + agentMs.size()) % 2 == 0;
      for (const bool isAgent : {agentFirst, !agentFirst}) {
        const double cpuBefore = threadMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        isAgent ? agent.minutes(kMinutesPerTurn) : plain.minutes(kMinutesPerTurn);
        wall[isAgent] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        cpu[isAgent] += threadMilliseconds() - cpuBefore;
      }
    }
    agentMs.push_back(wall[1]);
    plainMs.push_back(wall[0]);
    agentCpu.push_back(cpu[1]);
    plainCpu.push_back(cpu[0]);
    wallRatios.push_back(wall[0] > 0 ? wall[1] / wall[0] : 0.0);
    cpuRatios.push_back(cpu[0] > 0 ? cpu[1] / cpu[0] : 0.0);
    std::fprintf(stderr, "round %2zu  agent %7.1f ms (processor %7.1f)  plain %7.1f ms (processor %7.1f)  ratio %.3f (%.3f)\n",
                 agentMs.size(), wall[1], cpu[1], wall[0], cpu[0], wallRatios.back(), cpuRatios.back());
  }
  if (const qint64 differing = plain.rowsDifferingFrom(agent.path()); differing != 0) {
    state.SkipWithError(differing < 0 ? "the two files could not be compared"
                                      : "the agent and the plain loop stored different rows");
    return;
  }
  state.counters["agent_ms"] = medianOf(agentMs);
  state.counters["plain_ms"] = medianOf(plainMs);
  state.counters["agent_cpu_ms"] = medianOf(agentCpu);
  state.counters["plain_cpu_ms"] = medianOf(plainCpu);
  state.counters["wall_ratio"] = medianOf(plainMs) > 0 ? medianOf(agentMs) / medianOf(plainMs) : 0.0;
  state.counters["cpu_ratio"] = medianOf(plainCpu) > 0 ? medianOf(agentCpu) / medianOf(plainCpu) : 0.0;
  state.counters["wall_ratio_worst_round"] = largestOf(wallRatios);
  state.counters["cpu_ratio_worst_round"] = largestOf(cpuRatios);
}
BENCHMARK(BM_PushMonthBesidePlainSQLite)->Unit(benchmark::kMillisecond)->Iterations(kDaysPerMonth);

// ---------------------------------------------------------------------------------------------
// (2) A year of minute rows for 5 properties in one transaction.

QList<DBTimedValue> yearOfRows(int property) {
  QList<DBTimedValue> rows;
  rows.reserve(kYearOfMinutes);
  for (int m = 0; m < kYearOfMinutes; ++m) rows.append({kYearStart + 60 * m, valueText(property, m)});
  return rows;
}

const std::vector<QList<DBTimedValue>>& importRows() {
  static const std::vector<QList<DBTimedValue>> rows = [] {
    std::vector<QList<DBTimedValue>> all;
    for (int p = 0; p < kImportedProperties; ++p) all.push_back(yearOfRows(p));
    return all;
  }();
  return rows;
}

void BM_ImportYearThroughDBManager(benchmark::State& state) {
  const auto& rows = importRows();
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<DBManager>();
    db->openDatabase(freshPath("import"));
    for (int p = 0; p < kImportedProperties; ++p) db->createDatabaseTable(tableName(p));
    state.ResumeTiming();
    db->startTransaction();
    for (int p = 0; p < kImportedProperties; ++p) db->insertValues(tableName(p), rows[size_t(p)]);
    db->endTransaction();
    state.PauseTiming();
    db.reset();  // closing folds the log into the file; the plain loop's close is not timed either
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kYearOfMinutes * kImportedProperties);
}
BENCHMARK(BM_ImportYearThroughDBManager)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ImportYearPlainSQLite(benchmark::State& state) {
  // The same texts, already UTF-8, as a hand-written loop would have them.
  std::vector<std::vector<std::pair<qint64, QByteArray>>> rows(kImportedProperties);
  for (int p = 0; p < kImportedProperties; ++p)
    for (const DBTimedValue& row : importRows()[size_t(p)]) rows[size_t(p)].emplace_back(row.time, row.value.toUtf8());

  for (auto _ : state) {
    state.PauseTiming();
    QByteArray path;
    {
      DBManager schema;  // the same file layout
      schema.openDatabase(freshPath("plain"));
      for (int p = 0; p < kImportedProperties; ++p) schema.createDatabaseTable(tableName(p));
      path = QFile::encodeName(schema.databaseName());
    }
    {
      sqlite3* db = nullptr;
      sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
      state.ResumeTiming();

      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      for (int p = 0; p < kImportedProperties; ++p) {
        const QByteArray sql =
            QStringLiteral("INSERT INTO \"%1\" (time, value) VALUES (?1, ?2)").arg(tableName(p)).toUtf8();
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, sql.constData(), -1, &insert, nullptr);
        for (const auto& [time, value] : rows[size_t(p)]) {
          sqlite3_bind_int64(insert, 1, time);
          sqlite3_bind_text(insert, 2, value.constData(), int(value.size()), SQLITE_STATIC);
          sqlite3_step(insert);
          sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
      }
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

      state.PauseTiming();
      sqlite3_close(db);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kYearOfMinutes * kImportedProperties);
}
BENCHMARK(BM_ImportYearPlainSQLite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// (3) A graph of the whole year of 5 properties, on two sites: one whose tables share their
// times (one station record stores them all), and one whose tables lie 7 s apart from each other
// (readings stored as they came), so the aligned axis is five times as long.

struct YearSite {
  DBManager db;
  BenchAgent agent{&db};
  QStringList tables;

  explicit YearSite(int secondsApart) {
    db.openDatabase(freshPath("year"));
    const auto& rows = importRows();
    for (int p = 0; p < kImportedProperties; ++p) {
      CXProperty* property = agent.add(CXProperty::temperaturePropertyNamed(tableName(p), tableName(p)));
      db.createDatabaseTableForProperty(*property);
      QList<DBTimedValue> shifted = rows[size_t(p)];
      for (DBTimedValue& row : shifted) row.time += qint64(p) * secondsApart;
      db.insertValues(tableName(p), shifted);
      tables << tableName(p);
    }
    db.stop();  // checkpointed into the file, as a site reopened later
  }
};

// The site of the benchmark's argument: the seconds between the tables' times.
YearSite& yearSite(int secondsApart = 0) {
  static std::map<int, std::unique_ptr<YearSite>> sites;
  std::unique_ptr<YearSite>& site = sites[secondsApart];
  if (!site) site = std::make_unique<YearSite>(secondsApart);
  return *site;
}

constexpr double kYearEnd = double(kYearStart) + 60.0 * kYearOfMinutes;
// Wide enough for the last table's rows on the site whose tables lie apart.
constexpr double kWindowEnd = kYearEnd + 3600.0;

void BM_DBOperationYearOf5Properties(benchmark::State& state) {
  YearSite& site = yearSite(int(state.range(0)));
  CountingTarget target;
  for (auto _ : state) {
    auto operation =
        std::make_shared<DBOperation>(&site.agent, double(kYearStart), kWindowEnd, &target, false, site.tables);
    operation->main();  // without an application object the delivery is immediate
    benchmark::DoNotOptimize(target.last.time().size());
    state.PauseTiming();
    state.counters["axis"] = double(target.last.time().size());
    target.last = DBOperationResult();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kYearOfMinutes * kImportedProperties);
}
BENCHMARK(BM_DBOperationYearOf5Properties)->Arg(0)->Arg(7)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlainAlignedReadYearOf5Properties(benchmark::State& state) {
  YearSite& site = yearSite(int(state.range(0)));
  sqlite3* db = nullptr;
  sqlite3_open_v2(QFile::encodeName(site.db.databaseName()).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  for (auto _ : state) {
    PlainAlignedRows<double> aligned = plainAlignedRead(db, site.tables, kYearStart, qint64(kWindowEnd));
    benchmark::DoNotOptimize(aligned.time.size());
    state.PauseTiming();
    state.counters["axis"] = double(aligned.time.size());
    aligned = PlainAlignedRows<double>();  // freeing is not timed for the operation either
    state.ResumeTiming();
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kYearOfMinutes * kImportedProperties);
}
BENCHMARK(BM_PlainAlignedReadYearOf5Properties)->Arg(0)->Arg(7)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlainRangeQueryYearOf5Properties(benchmark::State& state) {
  YearSite& site = yearSite();
  sqlite3* db = nullptr;
  sqlite3_open_v2(QFile::encodeName(site.db.databaseName()).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  for (auto _ : state) {
    double sum = 0;
    for (const QString& table : site.tables) {
      const QByteArray sql =
          QStringLiteral("SELECT time,value FROM \"%1\" WHERE time BETWEEN ?1 AND ?2 ORDER BY time ASC;")
              .arg(table)
              .toUtf8();
      sqlite3_stmt* select = nullptr;
      sqlite3_prepare_v2(db, sql.constData(), -1, &select, nullptr);
      sqlite3_bind_int64(select, 1, kYearStart);
      sqlite3_bind_int64(select, 2, qint64(kYearEnd));
      while (sqlite3_step(select) == SQLITE_ROW)
        sum += sqlite3_column_double(select, 0) + sqlite3_column_double(select, 1);
      sqlite3_finalize(select);
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kYearOfMinutes * kImportedProperties);
}
BENCHMARK(BM_PlainRangeQueryYearOf5Properties)->Unit(benchmark::kMillisecond)->Iterations(5);

// What a graph would pay if it asked every element of one table for its property object.
void BM_PropertiesOfOneYearTable(benchmark::State& state) {
  YearSite& site = yearSite();
  const QStringList table{site.tables.first()};
  CountingTarget target;
  for (auto _ : state) {
    state.PauseTiming();
    std::make_shared<DBOperation>(&site.agent, double(kYearStart), kYearEnd, &target, false, table)->main();
    state.ResumeTiming();
    double sum = 0;
    for (const DBElement& element : target.last.elements(table.first())) sum += element.property()->value();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kYearOfMinutes);
}
BENCHMARK(BM_PropertiesOfOneYearTable)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  isolateUserFolders();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
