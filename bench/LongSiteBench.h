#pragma once
// Long sites for the benchmarks: a site file written straight with SQLite in the schema the site
// database gives its property tables, and sites of 10 properties of a reading a minute over a
// number of days up to the start of the day the file was made ("bench-data/reports-years-10x<days>.db",
// made once and shared by the programs that read long sites; 20 years are some 105 million rows,
// about 4.5 GB).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "CXProperty.h"
#include "DBManager.h"
#include "StoredReadingsBenchSite.h"

#ifndef CIRROLUX_BENCH_DATA_DIR
#define CIRROLUX_BENCH_DATA_DIR "bench-data"
#endif

namespace long_site_bench {

using stored_readings_bench::SiteAgent;

// Writes a site's file with the schema the site database gives its property tables: `tables`
// tables named by `name`, each of `rows` rows whose time and value text `row` gives.
using RowMaker = std::function<std::pair<qint64, QByteArray>(int table, qint64 row)>;
inline bool writeSiteFile(const QString& path, int tables, const std::function<QString(int)>& name, qint64 rows,
                          const RowMaker& row) {
  const QString partial = path + QStringLiteral(".partial");
  QFile::remove(partial);
  sqlite3* db = nullptr;
  if (sqlite3_open(partial.toUtf8().constData(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144; BEGIN;", nullptr,
               nullptr, nullptr);
  bool ok = true;
  for (int t = 0; t < tables && ok; ++t) {
    const QByteArray table = name(t).toUtf8();
    const QByteArray create = "CREATE TABLE \"" + table + "\" (time INTEGER, value NUMERIC);";
    ok = sqlite3_exec(db, create.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    const QByteArray sql = "INSERT INTO \"" + table + "\" (time, value) VALUES (?1, ?2);";
    ok = ok && sqlite3_prepare_v2(db, sql.constData(), -1, &insert, nullptr) == SQLITE_OK;
    for (qint64 i = 0; i < rows && ok; ++i) {
      const auto [time, value] = row(t, i);
      sqlite3_bind_int64(insert, 1, time);
      sqlite3_bind_text(insert, 2, value.constData(), int(value.size()), SQLITE_TRANSIENT);
      ok = sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const QByteArray index = "CREATE INDEX \"" + table + "_time_index\" ON \"" + table + "\" (time, value);";
    ok = ok && sqlite3_exec(db, index.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok && QFile::rename(partial, path);
}

constexpr int kYearsTables = 10;
constexpr qint64 kMinute = 60;

inline QString yearsTableName(int t) {
  return QStringLiteral("y%1").arg(t);
}

// A reading a minute for `days` days up to `end`: slow seasons and days, and a figure that repeats
// (equal extremes on many days, so the earliest one counts).
inline bool makeYearsSiteFile(const QString& path, int days, qint64 end) {
  const qint64 rows = qint64(days) * DBManager::kSecondsPerDay / kMinute;
  const qint64 first = end - rows * kMinute;
  return writeSiteFile(path, kYearsTables, yearsTableName, rows, [first](int t, qint64 i) {
    const qint64 time = first + i * kMinute;
    const double season = 15.0 * std::sin(double(time) / (365.25 * 86400.0) * 6.2832);
    const double daily = 5.0 * std::sin(double(time) / 86400.0 * 6.2832 + t);
    const double value = std::round((season + daily + double((i * 37 + t * 101) % 50) / 10.0) * 10.0) / 10.0;
    return std::pair{time, QByteArray::number(value, 'f', 1)};
  });
}

struct YearsSite : SiteAgent {
  explicit YearsSite(int days) {
    QDir().mkpath(QStringLiteral(CIRROLUX_BENCH_DATA_DIR));
    path = QStringLiteral(CIRROLUX_BENCH_DATA_DIR "/reports-years-%1x%2.db").arg(kYearsTables).arg(days);
    const qint64 today = QDateTime::currentSecsSinceEpoch() / DBManager::kSecondsPerDay * DBManager::kSecondsPerDay;
    if (!QFileInfo::exists(path) && !makeYearsSiteFile(path, days, today))
      qFatal("the long bench site could not be made");
    auto database = std::make_unique<DBManager>();
    if (database->openDatabase(path) != 0) qFatal("the long bench site could not be opened");
    attach(std::move(database));
    for (int t = 0; t < kYearsTables; ++t)
      agent->setProperty(CXProperty::temperaturePropertyNamed(yearsTableName(t), yearsTableName(t).toUpper()));
  }
  QString path;
};

// The rounds of a case beside its plain side, the two taking turns: each side's median, the case's
// worst round, the ratio of the medians and the worst round's ratio, as counters named after the
// case ("<name>_ms", "<name>_worst_ms", "plain_ms", "<name>_over_plain", "worst_round_ratio").
struct TurnsBesidePlain {
  std::vector<double> ours;
  std::vector<double> plain;
  std::vector<double> ratios;

  void add(double oursMs, double plainMs) {
    ours.push_back(oursMs);
    plain.push_back(plainMs);
    ratios.push_back(plainMs > 0 ? oursMs / plainMs : 0.0);
  }
  void report(benchmark::State& state, const std::string& name) const {
    const double plainMedian = medianOf(plain);
    state.counters[name + "_ms"] = medianOf(ours);
    state.counters[name + "_worst_ms"] = largestOf(ours);
    state.counters["plain_ms"] = plainMedian;
    state.counters["plain_worst_ms"] = largestOf(plain);
    state.counters[name + "_over_plain"] = plainMedian > 0 ? medianOf(ours) / plainMedian : 0.0;
    state.counters["worst_round_ratio"] = largestOf(ratios);
  }
};

}  // namespace long_site_bench
