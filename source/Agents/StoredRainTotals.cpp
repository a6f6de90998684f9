/*
 * Reads from the site database the newest running rain total and day's rain at or before a time,
 * and joins them into one starting point for a driver. The total is required; the day's rain
 * counts only when its row lies on the day asked about.
 */
#include "StoredRainTotals.h"

#include <QPair>

#include "DBManager.h"
#include "QVDateUtilities.h"

namespace {

std::optional<QPair<qint64, double>> newestRowAtOrBefore(DBManager& db, const QString& table, qint64 time) {
  // A table name cannot be bound as a parameter, so it is checked here and quoted below.
  if (!DBManager::isValidTableName(table) || !db.tableExists(table)) return std::nullopt;
  std::optional<QPair<qint64, double>> found;
  db.executeSQL(QStringLiteral("SELECT time, value FROM %1 WHERE time <= ?1 ORDER BY time DESC, rowid DESC LIMIT 1")
                    .arg(DBManager::quotedIdentifier(table)),
                QVariantList{time}, [&found](const DBRowReader& row) {
                  // A null in the newest row gives none; no older row is tried.
                  if (!row.isNull(0) && !row.isNull(1)) found = qMakePair(row.integerValue(0), row.doubleValue(1));
                  return true;
                });
  return found;
}

}  // namespace

std::optional<StoredRainTotals> storedRainTotals(DBManager& db, const QDateTime& time, const QString& totalKey,
                                                 const QString& dayKey) {
  const qint64 at = DBManager::timeForDate(time);
  const auto total = newestRowAtOrBefore(db, totalKey, at);
  if (!total) return std::nullopt;
  StoredRainTotals totals;
  totals.total = total->second;
  totals.time = QDateTime::fromSecsSinceEpoch(total->first);
  if (const auto day = newestRowAtOrBefore(db, dayKey, at)) {
    const QDateTime dayTime = QDateTime::fromSecsSinceEpoch(day->first);
    if (QVDate::isSameDayAsDate(dayTime, time)) {
      totals.dayRain = day->second;
      // With a total from 09:00 and a day's rain from 09:05, time becomes 09:05. A total from
      // yesterday thus still gives sameDay when today has a day's-rain row.
      if (dayTime > totals.time) totals.time = dayTime;
    }
  }
  totals.sameDay = QVDate::isSameDayAsDate(totals.time, time);
  return totals;
}
