#pragma once
// A Davis site agent on a real database file for the tests of the site-data windows, with rows
// stored straight into its tables, and a fixed clock.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include "Clock.h"
#include "DBManager.h"
#include "Davis/DavisAgent.h"
#include "ui/StationUITestSupport.h"

namespace site_data_test {

struct DavisSite : station_ui_test::AgentOnDisk<DavisAgent> {
  // Stores (time, value text) rows into `table`.
  void store(const QString& table, const QList<QPair<qint64, QString>>& rows) {
    QList<DBTimedValue> values;
    for (const auto& row : rows) values.append({row.first, row.second});
    ASSERT_TRUE(db->insertValues(table, values).isOK());
  }
  // The stored rows of `table` as "time=value".
  QStringList rows(const QString& table) {
    QStringList texts;
    db->executeSQL(QStringLiteral("SELECT time, value FROM %1 ORDER BY time;").arg(DBManager::quotedIdentifier(table)),
                   [&](const DBRowReader& row) {
                     texts << QStringLiteral("%1=%2").arg(row.integerValue(0)).arg(row.textValue(1));
                     return true;
                   });
    return texts;
  }
};

// A fixed clock for the life of the object.
struct FixedClock {
  explicit FixedClock(const QDateTime& now) { Clock::setFixed(now); }
  ~FixedClock() { Clock::reset(); }
};

inline QDateTime local(int year, int month, int day, int hour = 0, int minute = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
}

}  // namespace site_data_test
