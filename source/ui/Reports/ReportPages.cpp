#include "ReportPages.h"

#include <QLocale>

namespace ReportPages {

QString html(const QString& text) { return text.toHtmlEscaped(); }

QString dayAsString(int day) {
  const int lastTwo = day % 100;
  const char* suffix = "th";
  if (lastTwo < 11 || lastTwo > 13) {
    switch (day % 10) {
      case 1: suffix = "st"; break;
      case 2: suffix = "nd"; break;
      case 3: suffix = "rd"; break;
      default: break;
    }
  }
  return QString::number(day) + QLatin1String(suffix);
}

QString shortTime(const QDateTime& moment) {
  return QLocale().toString(moment.toLocalTime().time(), QLocale::ShortFormat);
}

QString longDate(const QDate& date) { return QLocale().toString(date, QStringLiteral("MMMM d, yyyy")); }

QString extremaTimeText(const QDateTime& moment, const QDateTime& start, const QDateTime& end) {
  const qint64 hours = start.secsTo(end) / 3600;  // whole hours, truncated
  const QDateTime local = moment.toLocalTime();
  if (hours <= 24) return shortTime(local);
  const QDate from = start.toLocalTime().date();
  const QDate to = end.toLocalTime().date();
  if (from.year() == to.year() && from.month() == to.month())
    return QStringLiteral("%1 on the %2").arg(shortTime(local), dayAsString(local.date().day()));
  if (from.year() == to.year())
    return QStringLiteral("%1 on the %2 of %3")
        .arg(shortTime(local), dayAsString(local.date().day()), QLocale().toString(local.date(), QStringLiteral("MMMM")));
  return QLocale().toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') + shortTime(local);
}

QString extremaRangeHeading(const QDateTime& start, const QDateTime& end, const QDateTime& distantPast,
                            const QDateTime& distantFuture) {
  if (start <= distantPast && end >= distantFuture) return QStringLiteral("<h2>For All Time</h2>");
  const QDate first = start.toLocalTime().date();
  if (first == end.addSecs(-1).toLocalTime().date())
    return QStringLiteral("<h2>For %1</h2>").arg(html(longDate(first)));
  return QStringLiteral("<h2>From %1 to %2</h2>").arg(html(longDate(first)), html(longDate(end.toLocalTime().date())));
}

QString intervalRow(double seconds) {
  if (seconds <= 60.0) {
    const double shown = seconds == 3.0 ? 2.5 : seconds;
    return QStringLiteral("<tr><td>Update interval</td><td>%1 seconds</td></tr>").arg(shown, 0, 'f', 1);
  }
  return QStringLiteral("<tr><td>Update interval</td><td>%1 minutes</td></tr>").arg(seconds / 60.0, 0, 'f', 1);
}

QString secretMask(bool held) { return held ? QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022") : QString(); }

QString yesNo(bool on) { return on ? QStringLiteral("Yes") : QStringLiteral("No"); }

}  // namespace ReportPages
