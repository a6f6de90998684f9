#pragma once
// What a hand-written read of several property tables onto one time axis does, the baseline of
// the aligned reads (the graphs' and the data custodian's): each table's rows in the window, then
// one merge into the rows of a common axis, each table repeating its latest value where it has
// none. `Value` is the type a cell's number is held in.

#include <sqlite3.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

template <typename Value>
struct PlainAlignedRows {
  std::vector<qint64> time;
  std::vector<std::vector<Value>> values;  // per table, one per axis entry; NaN before its first row
};

template <typename Value = double>
PlainAlignedRows<Value> plainAlignedRead(sqlite3* db, const QStringList& tables, qint64 start, qint64 end) {
  std::vector<std::vector<std::pair<qint64, Value>>> rows(size_t(tables.size()));
  for (qsizetype t = 0; t < tables.size(); ++t) {
    const QByteArray sql =
        QStringLiteral("SELECT time,value FROM \"%1\" WHERE time BETWEEN ?1 AND ?2 ORDER BY time ASC;")
            .arg(tables.at(t))
            .toUtf8();
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, sql.constData(), -1, &select, nullptr);
    sqlite3_bind_int64(select, 1, start);
    sqlite3_bind_int64(select, 2, end);
    while (sqlite3_step(select) == SQLITE_ROW)
      rows[size_t(t)].emplace_back(sqlite3_column_int64(select, 0), Value(sqlite3_column_double(select, 1)));
    sqlite3_finalize(select);
  }

  PlainAlignedRows<Value> aligned;
  const size_t count = rows.size();
  std::vector<size_t> next(count, 0);
  std::vector<Value> latest(count, std::numeric_limits<Value>::quiet_NaN());
  aligned.values.resize(count);
  for (;;) {
    bool any = false;
    qint64 moment = 0;
    for (size_t t = 0; t < count; ++t)
      if (next[t] < rows[t].size() && (!any || rows[t][next[t]].first < moment)) {
        moment = rows[t][next[t]].first;
        any = true;
      }
    if (!any) break;
    aligned.time.push_back(moment);
    for (size_t t = 0; t < count; ++t) {
      if (next[t] < rows[t].size() && rows[t][next[t]].first == moment) latest[t] = rows[t][next[t]++].second;
      aligned.values[t].push_back(latest[t]);
    }
  }
  return aligned;
}
