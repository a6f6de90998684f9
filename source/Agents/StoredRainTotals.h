#pragma once
// The rain totals the site database holds for a day: what a driver that works out the day's rain
// from a station's running total goes on from after a start, instead of starting the day again
// at 0.
//
// Both the running total and the day's rain are stored whenever they change (live rows and
// archive rows alike), so the newest day's-rain row of a day belongs with the newest total at or
// after it: the day's rain then was that row's value, and the rain since is what the total rose
// by.

#include <QDateTime>
#include <QString>
#include <optional>

class DBManager;

struct StoredRainTotals {
  double total = 0.0;    // the newest stored running total at or before the time asked about
  double dayRain = 0.0;  // the day's rain at that total (0 when none is stored for the day)
  QDateTime time;        // the newer of the two rows
  // Whether `time` lies on the day asked about: only then does the day go on from `dayRain`.
  bool sameDay = false;
};

// The totals stored at or before `time` for the day of `time` (in local time), from the tables
// `totalKey` and `dayKey`; none when no running total is stored.
std::optional<StoredRainTotals> storedRainTotals(DBManager& db, const QDateTime& time,
                                                 const QString& totalKey = QStringLiteral("totalRain"),
                                                 const QString& dayKey = QStringLiteral("dayRain"));
