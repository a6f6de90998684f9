#pragma once
// The texts of the report pages: escaping, the extrema report's time texts and headings, the site
// report's interval rows and masks. Every text that comes from a site, a station or a user goes
// through html() before it is put into a page.

#include <QDateTime>
#include <QString>

namespace ReportPages {

QString html(const QString& text);

// The day of the month with its English ordinal suffix: 1st, 2nd, 3rd, 4th, 11th, 12th, 21st.
QString dayAsString(int day);

// The short time style ("3:45 PM").
QString shortTime(const QDateTime& moment);
// The long date style without time ("March 5, 2011").
QString longDate(const QDate& date);

// When a low or high of the range [start, end) happened: the time alone for ranges of 24 hours or
// less; "3:45 PM on the 5th" within one month; "3:45 PM on the 5th of March" within one year;
// otherwise the short date and time.
QString extremaTimeText(const QDateTime& moment, const QDateTime& start, const QDateTime& end);

// "<h2>For All Time</h2>", "<h2>For March 5, 2011</h2>" or "<h2>From ... to ...</h2>".
QString extremaRangeHeading(const QDateTime& start, const QDateTime& end, const QDateTime& distantPast,
                            const QDateTime& distantFuture);

// The site report's update-interval row; 3 seconds is shown as the 2.5 seconds the timer runs at.
QString intervalRow(double seconds);

// What a Password or PIN cell shows: a fixed mask when a secret is held, nothing otherwise.
QString secretMask(bool held);

QString yesNo(bool on);

}  // namespace ReportPages
