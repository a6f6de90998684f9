// The extrema, database and site reports on a real site database: their texts, their pages, the
// runs on the database queue (a cancelled run keeps the page shown before), printing to PDF and
// pictures of each window with data.

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QMenu>
#include <QPushButton>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTextBrowser>

#include "CXProperty.h"
#include "DBManager.h"
#include "HTTPServer/CXHTTPSharing.h"
#include "KeyedArchiver.h"
#include "OperationQueue.h"
#include "Services/FTPServiceController.h"
#include "Services/WOWServiceController.h"
#include "Services/WUServiceController.h"
#include "SiteDataTestSupport.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "ui/Reports/DatabaseReportWindowController.h"
#include "ui/Reports/ExtremaReportWindowController.h"
#include "ui/Reports/HumanReadableDataSizeHelper.h"
#include "ui/Reports/ReportPages.h"
#include "ui/Reports/SiteReportWindowController.h"
#include "ui/SiteData/StoredReadings.h"
#include "ui/ChildProgramWait.h"

namespace {

// Writes the picture of a report window into the build folder; it shows the report's text.
void expectReportPictured(QWidget& window, QAbstractScrollArea& report, const char* name) {
  window.show();
  const QImage picture = station_ui_test::grabbed(window);
  // ASSERT_TRUE returns from this helper alone: if the picture cannot be saved the failure is
  // recorded, the check of the drawn text is skipped, and the calling test goes on with its next
  // statement.
  ASSERT_TRUE(picture.save(station_ui_test::screenshotPath(QString::fromLatin1(name))));
  EXPECT_TRUE(showsDrawn(picture, window, *report.viewport(), 16)) << name;
}

using site_data_test::DavisSite;
using site_data_test::local;
using testing_support::ScopedTimeZone;
using testing_support::waitUntil;

// These keys serve twice: they find a property of the agent, and they name the database table that
// holds its readings. That is why tests below can build SQL from them.
const QString kTemperature = QStringLiteral("outdoorTemperature");
const QString kHumidity = QStringLiteral("outdoorHumidity");
const QString kForecast = QStringLiteral("forecast");

// The text of a PDF as pdftotext reads it.
QString pdfText(const QString& path) {
  // Needs the pdftotext program on the search path. "-layout" keeps the columns of the tables side
  // by side, and the last "-" sends the text to standard output, where it is read once the program
  // has ended.
  QProcess process;
  process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
  // waitForFinished also returns false when the program could not be started. The empty text that
  // follows makes the checks for expected words fail, so a machine without the program does not
  // pass them.
  if (!process.waitForFinished(kChildProgramWaitMs)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

// What a stored value reads as in the property's display unit.
QString shown(const CXProperty& property, double value) {
  // Works on a copy so that the agent's property keeps its own reading and offset. The offset is
  // set to zero first, so the text stands for the stored number itself. The time given with the
  // value does not matter here, since the text returned is that of the value and its unit.
  std::unique_ptr<CXProperty> copy = property.copy();
  copy->setOffset(0.0);
  copy->setValue(value, QDateTime::fromSecsSinceEpoch(0));
  return copy->unitStringValueWithUnitShort();
}

// Runs a report and waits for its page.
bool refreshed(ReportWindowController& window) {
  // The signal is connected before refresh() is called, so a page shown within that call counts as
  // well as one that comes later from the database queue.
  bool shown = false;
  QObject::connect(&window, &ReportWindowController::reportShown, &window, [&] { shown = true; });
  window.refresh();
  return waitUntil([&] { return shown; });
}

TEST(ReportTexts, OrdinalsTimeTextsAndRangeHeadings) {
  // The dates below are local times, and whether a range is 24 or 25 hours long depends on the
  // zone, so the test fixes one instead of taking the machine's.
  ScopedTimeZone zone("America/New_York");
  // 11, 12 and 13 end in 1, 2 and 3 but still take "th", while 21, 22 and 31 go back to the ending
  // of their last digit.
  const QList<QPair<int, QString>> ordinals{{1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},   {11, "11th"},
                                            {12, "12th"}, {13, "13th"}, {21, "21st"}, {22, "22nd"}, {31, "31st"}};
  for (const auto& [day, text] : ordinals) EXPECT_EQ(ReportPages::dayAsString(day), text) << day;

  const QDateTime moment = local(2011, 3, 5, 15, 45);
  const QString time = ReportPages::shortTime(moment);
  // Newer locale data puts a narrow no-break space (U+202F) before "PM". Replacing it lets the
  // check hold with either form; the unchanged text stays in "time", because the cases below must
  // match what the formatter really gives.
  EXPECT_EQ(QString(time).replace(QChar(0x202F), u' '), QStringLiteral("3:45 PM"));
  struct Case {
    QDateTime start, end;
    QString expected;
  };
  // The longer the range, the more of the date is needed to tell its days apart. Up to 24 hours
  // the time alone will do, one hour more adds the day, a range from February into March adds the
  // month, and one from 2010 into 2011 uses the short date with its year.
  const QList<Case> cases{
      {local(2011, 3, 5), local(2011, 3, 6), time},                             // 24 hours
      {local(2011, 3, 4, 23), local(2011, 3, 6), time + " on the 5th"},         // 25 hours
      {local(2011, 2, 20), local(2011, 3, 10), time + " on the 5th of March"},  // across months
      {local(2010, 12, 20), local(2011, 3, 10), QLocale().toString(moment.date(), QLocale::ShortFormat) + " " + time},
  };
  for (const Case& c : cases) EXPECT_EQ(ReportPages::extremaTimeText(moment, c.start, c.end), c.expected);

  const QDateTime past = DataClusterViewController::distantPast();
  const QDateTime future = DataClusterViewController::distantFuture();
  // The last two arguments are the limits of what can be chosen. A range equal to both limits
  // counts as unbounded and gets the all-time heading instead of two far-off dates.
  EXPECT_EQ(ReportPages::extremaRangeHeading(past, future, past, future), "<h2>For All Time</h2>");
  // The end of a range is a midnight. From March 5 to March 6 at midnight is one day, so the
  // heading names the 5th alone.
  EXPECT_EQ(ReportPages::extremaRangeHeading(local(2011, 3, 5), local(2011, 3, 6), past, future),
            "<h2>For March 5, 2011</h2>");
  // In a longer range the end date is printed as it was chosen: midnight of March 13 reads "to
  // March 13", although no more than the first instant of that day belongs to the range.
  EXPECT_EQ(ReportPages::extremaRangeHeading(local(2011, 3, 6), local(2011, 3, 13), past, future),
            "<h2>From March 6, 2011 to March 13, 2011</h2>");
}

TEST(ReportTexts, SizesIntervalsAndMasks) {
  struct Size {
    quint64 bytes;
    bool siPrefixes, siMultiplier;
    QString expected;
  };
  // The two flags are independent: siMultiplier divides by 1000 instead of 1024, siPrefixes writes
  // "kB" instead of "kiB". The last two cases mix them, so 1024 bytes read "1 kB" and 1000 bytes
  // read "1 kiB". With 1024, 1536000 / 1024 / 1024 = 1.4648, which is shown as "1.46 MiB"; whole
  // results drop their decimals.
  const QList<Size> sizes{
      {0, false, false, "0 B"},
      {1023, false, false, "1,023 B"},
      {1024, false, false, "1 kiB"},
      {1536000, false, false, "1.46 MiB"},
      {1073741824, false, false, "1 GiB"},
      {1000, true, true, "1 kB"},
      {999, true, true, "999 B"},
      {1024, true, false, "1 kB"},
      {1000, false, true, "1 kiB"},
  };
  for (const Size& s : sizes)
    EXPECT_EQ(HumanReadableDataSizeHelper::humanReadableSizeFromBytes(s.bytes, s.siPrefixes, s.siMultiplier),
              s.expected)
        << s.bytes;
  // Called without flags, the function must use 1024 and the binary prefixes, the same as passing
  // false twice.
  EXPECT_EQ(HumanReadableDataSizeHelper::humanReadableSizeFromBytes(1536000), "1.46 MiB");

  // Up to and including 60 the text stays in seconds, above that it is in minutes: 90 / 60 gives
  // "1.5 minutes". The stored value 3 is a special case and reads as 2.5 seconds.
  const QList<QPair<double, QString>> intervals{
      {3, "2.5 seconds"}, {60, "60.0 seconds"}, {90, "1.5 minutes"}, {600, "10.0 minutes"}, {30, "30.0 seconds"}};
  for (const auto& [seconds, text] : intervals)
    EXPECT_EQ(SiteReportWindowController::interval(seconds),
              QStringLiteral("<tr><td>Update interval</td><td>%1</td></tr>").arg(text));
  // No secret gives an empty text and a stored one gives a mask, so the site report can tell that
  // a password is set without showing it.
  EXPECT_EQ(ReportPages::secretMask(false), QString());
  EXPECT_FALSE(ReportPages::secretMask(true).isEmpty());
}

// Google Test builds a new fixture object for each test, so the site and the output folder start
// fresh and changes to properties or rows do not reach the next test.
class ReportsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes Google Test skip the test body, so no test goes on to write its
  // PDF files without a folder.
  void SetUp() override { ASSERT_TRUE(out.isValid()); }
  // Returns the agent's own object and not a copy: hiding or renaming it changes what the next
  // report shows.
  CXProperty* property(const QString& key) { return site.agent->propertyForKey(key); }
  DavisSite site;
  QTemporaryDir out;
};

TEST_F(ReportsTest, ExtremaOrderNumericallyAndLeaveOutHiddenAndTextProperties) {
  // The rows lie in the first 40 minutes of today, inside the range a newly opened window starts
  // with, so the first run below needs no dates to be set.
  const QDateTime today = QDate::currentDate().startOfDay();
  const qint64 t0 = today.toSecsSinceEpoch();
  // Text comparison would give "10" as the low and "9" as the high.
  site.store(kTemperature, {{t0 + 600, "10"}, {t0 + 1200, "9"}, {t0 + 1800, "100"}, {t0 + 2400, "9"}});
  site.store(kHumidity, {{t0 + 600, "50"}});
  site.store(kForecast, {{t0 + 600, "Sunny"}});
  // Humidity has a row in the range, so its absence from the page can come from nothing but being
  // hidden. The forecast stays visible and is left out because it holds text.
  property(kHumidity)->setVisible(false);
  // A name that is itself markup shows whether the page escapes it: unescaped, the browser would
  // print a bold word and lose the tags.
  property(kTemperature)->setName(QStringLiteral("<b>Outside</b>"));

  ExtremaReportWindowController window;
  window.initWithAgent(site.agent.get(), QStringLiteral("Extrema Report 1"));
  window.window()->resize(760, 520);
  ASSERT_TRUE(refreshed(window));
  const QString page = window.pageHtml();
  const CXProperty& temperature = *property(kTemperature);
  // The low of 9 is stored at t0 + 1200 and again at t0 + 2400; the earlier time is the one
  // expected in the row.
  const QString at = [&](qint64 t) { return ReportPages::shortTime(QDateTime::fromSecsSinceEpoch(t)); }(t0 + 1200);
  EXPECT_TRUE(
      page.contains(QStringLiteral("<tr><td>&lt;b&gt;Outside&lt;/b&gt;</td><td>%1 at %2</td><td>%3 at %4</td></tr>")
                        .arg(shown(temperature, 9).toHtmlEscaped(), at, shown(temperature, 100).toHtmlEscaped(),
                             ReportPages::shortTime(QDateTime::fromSecsSinceEpoch(t0 + 1800)))))
      << page.toStdString();
  EXPECT_TRUE(page.startsWith("<html><head><h1>Cirrolux Extrema Report</h1><h2>For "));
  EXPECT_TRUE(page.contains("<h2>For the " + site.agent->agentName().toHtmlEscaped() + "</h2></head>"));
  EXPECT_TRUE(page.contains(ExtremaUpdateOperation::highLowTableHeader()));
  // The closing cell tag is part of the search so that it looks for the name as a table cell and
  // not for the word elsewhere on the page.
  EXPECT_FALSE(page.contains(property(kHumidity)->name().toHtmlEscaped() + "</td>"));
  EXPECT_FALSE(page.contains("Sunny"));
  EXPECT_TRUE(page.endsWith("</table><br></html>"));
  // The browser shows the name literally.
  EXPECT_TRUE(window.reportView()->toPlainText().contains("<b>Outside</b>"));
  expectReportPictured(*window.window(), *window.reportView(), "ExtremaReport");

  const QString pdf = out.filePath("extrema.pdf");
  // The PDF is read back as text to prove that the printed page holds the report and still shows
  // the name's tags as plain characters.
  ASSERT_TRUE(window.printToPdf(pdf));
  const QString text = pdfText(pdf);
  EXPECT_TRUE(text.contains("Cirrolux Extrema Report")) << text.toStdString();
  EXPECT_TRUE(text.contains("<b>Outside</b>")) << text.toStdString();

  // A range without rows: the red line and the footer.
  window.dataClusterViewController()->setFromDateValue(today.addDays(-10));
  window.dataClusterViewController()->setToDateValue(today.addDays(-9));
  ASSERT_TRUE(refreshed(window));
  EXPECT_TRUE(window.pageHtml().contains(
      "<h2><font color=\"red\">No data available for the specified date range.</font></h2></table><br></html>"));
  // The column headings must go together with the rows; otherwise a bare head row would stand
  // above the red line.
  EXPECT_FALSE(window.pageHtml().contains("<th>Property</th>"));

  // The all-time range finds the rows again.
  window.dataClusterViewController()->setDateRangeAllTime();
  ASSERT_TRUE(refreshed(window));
  EXPECT_TRUE(window.pageHtml().contains("<h2>For All Time</h2>"));
  EXPECT_TRUE(window.pageHtml().contains(shown(temperature, 100).toHtmlEscaped()));
}

// A Quick Dates choice runs the report at once (a typed range waits for Refresh); under All
// Time the page says so and the fields show where the readings begin and end, while the range
// itself stays unbounded.
TEST_F(ReportsTest, AQuickDatesChoiceRunsTheReportAndAllTimeShowsWhereTheReadingsBeginAndEnd) {
  const QDateTime today = QDate::currentDate().startOfDay();
  // The two ends lie in different tables: the first reading is a temperature, the last one a
  // humidity. The date fields can show both only if the search goes over more than one property.
  // The odd seconds, 777 and 1234, keep the ends from matching a midnight by chance.
  const qint64 first = today.addDays(-40).toSecsSinceEpoch() + 777;
  const qint64 last = today.toSecsSinceEpoch() + 1234;
  site.store(kTemperature, {{first, "61.5"}, {today.toSecsSinceEpoch() + 60, "70"}});
  site.store(kHumidity, {{first + 60, "40"}, {last, "55"}});
  ExtremaReportWindowController window;
  window.initWithAgent(site.agent.get(), QStringLiteral("Extrema Report 1"));
  ASSERT_TRUE(refreshed(window));
  // The opening range must not be the all-time one already, or the heading checked after the menu
  // choice would prove nothing.
  ASSERT_FALSE(window.pageHtml().contains("<h2>For All Time</h2>"));
  DataClusterViewController& strip = *window.dataClusterViewController();

  // A typed range waits for Refresh.
  int pages = 0;
  // This counter stays connected for the rest of the test, and the waits below compare it with the
  // number of pages expected so far.
  QObject::connect(&window, &ReportWindowController::reportShown, &window, [&] { ++pages; });
  strip.fromDatePicker()->setDateTime(today.addDays(-3));
  EXPECT_TRUE(testing_support::expectNothingWithin(std::chrono::milliseconds(300), [&] { return pages > 0; }));

  QAction* allTime = nullptr;
  // The entry is looked up by its text in the strip's own menu and then triggered, which runs the
  // same slots as a click on it.
  for (QAction* action : strip.quickDatePopupButton()->menu()->actions())
    if (action->text() == "All Time") allTime = action;
  ASSERT_TRUE(allTime);
  allTime->trigger();
  // Waits for the page and for the end of the run, because the page text and the date fields are
  // both read right after this.
  ASSERT_TRUE(waitUntil([&] { return pages > 0 && !window.isBuilding(); }));
  EXPECT_TRUE(window.pageHtml().contains("<h2>For All Time</h2>")) << window.pageHtml().toStdString();
  EXPECT_TRUE(window.pageHtml().contains(shown(*property(kTemperature), 61.5).toHtmlEscaped()));
  // The fields show the real ends of the stored readings, while the values used for the query
  // remain the distant limits. If the shown dates became the range, a reading stored later would
  // fall outside "All Time".
  EXPECT_EQ(strip.fromDatePicker()->dateTime(), QDateTime::fromSecsSinceEpoch(first).toLocalTime());
  EXPECT_EQ(strip.toDatePicker()->dateTime(), QDateTime::fromSecsSinceEpoch(last).toLocalTime());
  EXPECT_EQ(strip.fromDateValue(), DataClusterViewController::distantPast());
  EXPECT_EQ(strip.toDateValue(), DataClusterViewController::distantFuture());

  // Another choice runs it again, for its own range.
  for (QAction* action : strip.quickDatePopupButton()->menu()->actions())
    if (action->text() == "Yesterday") action->trigger();
  ASSERT_TRUE(waitUntil([&] { return pages > 1 && !window.isBuilding(); }));
  EXPECT_FALSE(window.pageHtml().contains("<h2>For All Time</h2>"));
  EXPECT_TRUE(window.pageHtml().contains("No data available for the specified date range."));
}

// Equal lows or highs show the earliest of them, also when the rows were stored out of time order
// (an archive download after live rows); a value column that holds text (a file written by
// another program) still compares as numbers.
TEST_F(ReportsTest, ExtremaOfEqualValuesShowTheEarliestAndTextColumnsCompareAsNumbers) {
  const qint64 t0 = QDate::currentDate().startOfDay().toSecsSinceEpoch();
  const CXProperty& temperature = *property(kTemperature);
  const auto at = [](qint64 t) { return ReportPages::shortTime(QDateTime::fromSecsSinceEpoch(t)); };
  // In a TEXT column SQLite keeps the numbers as strings, which by themselves would order as "10",
  // "100", "9". A NUMERIC column turns them into numbers. Both must give the same row.
  for (const bool textColumn : {false, true}) {
    SCOPED_TRACE(textColumn ? "text column" : "numeric column");
    const QString table = DBManager::quotedIdentifier(kTemperature);
    const CXPropertyList none;
    // The table has to be dropped and made again, because the declared type of an existing column
    // cannot be changed. Its index goes with it, so it is created again further down under the
    // same name.
    ASSERT_TRUE(site.db->executeSQL(QStringLiteral("DROP TABLE %1;").arg(table), none).isOK());
    ASSERT_TRUE(site.db
                    ->executeSQL(QStringLiteral("CREATE TABLE %1 (time INTEGER, value %2);")
                                     .arg(table, textColumn ? QStringLiteral("TEXT") : QStringLiteral("NUMERIC")),
                                 none)
                    .isOK());
    ASSERT_TRUE(site.db
                    ->executeSQL(QStringLiteral("CREATE INDEX %1 ON %2 (time, value);")
                                     .arg(DBManager::quotedIdentifier(kTemperature + "_time_index"), table),
                                 none)
                    .isOK());
    // The rows are stored out of time order on purpose. The 9 at t0 + 3000 comes first, but the
    // one at t0 + 600 is earlier and must win; of the two 100s, the one at t0 + 1800 must win over
    // t0 + 2400.
    site.store(kTemperature,
               {{t0 + 3000, "9"}, {t0 + 1800, "100"}, {t0 + 600, "9"}, {t0 + 2400, "100"}, {t0 + 1200, "10"}});
    // The operation is called directly, without a window or the queue, so the row for this one
    // table can be compared whole.
    ExtremaUpdateOperation operation(site.agent.get(), QDate::currentDate().startOfDay(),
                                     QDate::currentDate().addDays(1).startOfDay());
    const std::optional<QString> row = operation.highLowForTable(
        *site.db, {kTemperature, temperature.name(), std::shared_ptr<CXProperty>(temperature.copy())});
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, QStringLiteral("<tr><td>%1</td><td>%2 at %3</td><td>%4 at %5</td></tr>")
                        .arg(temperature.name().toHtmlEscaped(), shown(temperature, 9).toHtmlEscaped(), at(t0 + 600),
                             shown(temperature, 100).toHtmlEscaped(), at(t0 + 1800)));
  }
}

// Days that are over are read from their day summaries once the first report wrote them: the same
// row as from the rows, the earliest of equal lows across a day's end, a high at a UTC midnight,
// a range from and to local midnights around the spring change of Berlin; an edit of a past day
// shows at once.
TEST_F(ReportsTest, ExtremaOfPastDaysAreTheSameFromTheirSummariesAndAfterAnEdit) {
  ScopedTimeZone zone("Europe/Berlin");
  const CXProperty& temperature = *property(kTemperature);
  // The day marks are UTC midnights, while the range below runs between local ones. Berlin is one
  // hour ahead on March 28 and two hours ahead from the 29th, so the range starts an hour before
  // day1 and ends 22 hours into day3. It holds two whole UTC days and part of a third.
  const qint64 day1 = QDateTime(QDate(2026, 3, 28), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
  const qint64 day2 = day1 + 86400;
  const qint64 day3 = day2 + 86400;
  // Two ties lie across a day's end. The low 5 occurs on day1 and again on day2, and the high 30
  // occurs in the last second of day2 and the first of day3; the earlier one must win both times.
  // The -40 would become the low if the whole of day3 were taken in.
  site.store(kTemperature, {{day1 + 36000, "12"},
                            {day1 + 39600, "5"},
                            {day2 + 5400, "5"},
                            {day2 + 86399, "30"},
                            {day3, "30"},
                            {day3 + 3600, "7"},
                            {day3 + 80000, "-40"}});
  const QDateTime start = QDate(2026, 3, 28).startOfDay();
  const QDateTime end = QDate(2026, 3, 31).startOfDay();  // 22:00 UTC on the 30th: the -40 is outside
  ExtremaUpdateOperation operation(site.agent.get(), start, end);
  const ExtremaUpdateOperation::Column column{kTemperature, temperature.name(),
                                              std::shared_ptr<CXProperty>(temperature.copy())};
  // Builds the row with the same formatter and the same range as the report. The range is longer
  // than 24 hours, so the times carry their day, and a reading taken from the wrong day shows up
  // as a different text.
  const auto expected = [&](double low, qint64 lowTime, double high, qint64 highTime) {
    const auto at = [&](qint64 t) {
      return ReportPages::extremaTimeText(QDateTime::fromSecsSinceEpoch(t), start, end);
    };
    return QStringLiteral("<tr><td>%1</td><td>%2 at %3</td><td>%4 at %5</td></tr>")
        .arg(temperature.name().toHtmlEscaped(), shown(temperature, low).toHtmlEscaped(), at(lowTime).toHtmlEscaped(),
             shown(temperature, high).toHtmlEscaped(), at(highTime).toHtmlEscaped());
  };
  // Both turns make the same call on the same operation; the label just tells in a failure message
  // which turn it was. The first finds no summaries for these days, the second can use those the
  // first left behind.
  for (const char* run : {"from the rows", "from the summaries"}) {
    SCOPED_TRACE(run);
    EXPECT_EQ(operation.highLowForTable(*site.db, column), expected(5, day1 + 39600, 30, day2 + 86399));
  }
  // Turns the second 5, at day2 + 5400, into a 2. A summary of day2 that outlived the edit would
  // still give 5 at day1 + 39600 as the low. The high is untouched and must stay the same.
  ASSERT_TRUE(site.db
                  ->executeSQL(QStringLiteral("UPDATE outdoorTemperature SET value = 2 WHERE time = ?1"),
                               CXPropertyList(), QVariantList{day2 + 5400})
                  .isOK());
  EXPECT_EQ(operation.highLowForTable(*site.db, column), expected(2, day2 + 5400, 30, day2 + 86399));
}

// The first report over a long site without day summaries writes them a step at a time at the end
// of the queue: a read of another window asked for after it answers while the pass goes on, the
// bar says how many days are summed up of how many, and the page holds the plain extremes. The
// same for the figures of an info row.
TEST_F(ReportsTest, AFirstPassOverTheSummariesLetsOtherReadsAnswerAndShowsHowFarItGot) {
  ScopedTimeZone zone("UTC");
  const CXProperty& temperature = *property(kTemperature);
  // Three years of hourly readings, each its own; the highest and the lowest in the middle.
  const qint64 start = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
  // 3 * 365 * 24 = 26280 readings, which fill exactly 1095 days of 24 hours. The progress checks
  // below count on this.
  constexpr qint64 kHours = 3 * 365 * 24;
  QList<DBTimedValue> rows;
  // The formula scatters the values between -20 and about 30 and gives the same ones on each run.
  // The two values set afterwards, 123.25 and -55.5, lie well outside that span, so they are the
  // sole high and low.
  for (qint64 h = 0; h < kHours; ++h)
    rows.append(
        {start + h * 3600, QString::number(-20.0 + double((h * 7919) % 5000) / 100.0 + 0.001 * double(h % 7), 'f', 3)});
  rows[int(kHours / 2)].value = QStringLiteral("123.25");
  rows[int(kHours / 3)].value = QStringLiteral("-55.5");
  ASSERT_TRUE(site.db->insertValues(kTemperature, rows).isOK());
  // Without the summaries table the next report has to sum up the whole site from the beginning,
  // whatever was written while the rows were inserted.
  ASSERT_TRUE(site.db->executeSQL(QStringLiteral("DROP TABLE IF EXISTS DaySummaries"), CXPropertyList()).isOK());
  OperationQueue& queue = site.db->queue();
  // Steps of some 40 days' rows.
  site.db->setRowsPerSummaryStep(1000);

  // Asks for one day of temperatures, as another window would, and notes when the answer comes.
  // The callback keeps a reference to the list and the request belongs to the caller, so both must
  // live until the read has answered.
  const auto readMeanwhile = [&](std::vector<std::string>& events, StoredReadingsRequest& other) {
    other.fetch(site.agent.get(), double(start), double(start + 86400), {kTemperature}, false,
                [&events](const DBOperationResult& result) {
                  EXPECT_FALSE(result.isError());
                  events.push_back("read");
                });
  };
  {
    SCOPED_TRACE("the extrema report");
    ExtremaReportWindowController window;
    window.initWithAgent(site.agent.get(), QStringLiteral("Extrema Report 1"));
    window.window();
    window.dataClusterViewController()->setDateRangeAllTime();
    // The events are noted in the order they arrive; the test is about this order more than about
    // the page itself.
    std::vector<std::string> events;
    std::vector<std::pair<qint64, qint64>> progress;
    QObject::connect(&window, &ReportWindowController::progressShown, &window, [&](qint64 done, qint64 days) {
      events.push_back("progress");
      progress.emplace_back(done, days);
      // The bar itself says it.
      EXPECT_EQ(window.progressIndicator()->maximum(), days);
      EXPECT_EQ(window.progressIndicator()->value(), done);
      EXPECT_FALSE(window.progressIndicator()->isHidden());
      EXPECT_EQ(window.progressIndicator()->text(), QStringLiteral("%1 of %2 days").arg(done).arg(days));
    });
    QObject::connect(&window, &ReportWindowController::reportShown, &window, [&] { events.push_back("page"); });
    StoredReadingsRequest other;
    // With the queue held, the report and the read are both waiting before either one starts, the
    // report first. On a running queue the report might be done before the read was even asked
    // for, and the order would show nothing.
    queue.setSuspended(true);
    window.refresh();
    readMeanwhile(events, other);
    queue.setSuspended(false);
    const auto seen = [&events](const char* event) {
      return std::find(events.begin(), events.end(), event) != events.end();
    };
    ASSERT_TRUE(waitUntil([&] { return seen("page") && seen("read"); }));
    const auto read = std::find(events.begin(), events.end(), "read");
    // The read was asked for second but must answer before the page is shown, which is possible
    // only if the pass gives way between its steps.
    EXPECT_LT(read - events.begin(), std::find(events.begin(), events.end(), "page") - events.begin());
    EXPECT_NE(std::find(read, events.end(), "progress"), events.end()) << "the pass went on after the read answered";
    // The differences between neighbouring steps are compared below, so at least two are needed.
    ASSERT_GE(progress.size(), 2u);
    for (size_t i = 0; i < progress.size(); ++i) {
      // 26280 / 24 = 1095, the same total in each message, so the bar's end does not move while it
      // fills.
      EXPECT_EQ(progress[i].second, kHours / 24) << "every day from the first reading's to the last's";
      if (i > 0) { EXPECT_GT(progress[i].first, progress[i - 1].first); }
      // A step takes at most 1000 rows at 24 a day: 1000 / 24 is 41 in whole numbers, and one more
      // day is allowed for a day that is cut, which makes 42. A larger jump would mean that a step
      // held the queue for longer than it was set to.
      EXPECT_LE(progress[i].first - (i > 0 ? progress[i - 1].first : 0), 1000 / 24 + 1);
    }
    EXPECT_TRUE(window.pageHtml().contains(shown(temperature, 123.25).toHtmlEscaped()));
    EXPECT_TRUE(window.pageHtml().contains(shown(temperature, -55.5).toHtmlEscaped()));
    EXPECT_TRUE(window.progressIndicator()->isHidden());
  }
  // The first part has written the summaries, so they are removed again; otherwise the figures
  // would be ready at once and there would be no pass for the read to overtake.
  ASSERT_TRUE(site.db->executeSQL(QStringLiteral("DROP TABLE IF EXISTS DaySummaries"), CXPropertyList()).isOK());
  {
    SCOPED_TRACE("the figures of an info row");
    std::vector<std::string> events;
    std::optional<DBRangeSummary> figures;
    StoredStatisticsRequest statistics;
    StoredReadingsRequest other;
    // The same arrangement as above: the figures are queued first and the read second, and neither
    // starts until the queue is released.
    queue.setSuspended(true);
    statistics.fetch(site.agent.get(), double(start), double(start + kHours * 3600), {kTemperature},
                     [&](const StoredStatisticsRequest::Summaries& summaries) {
                       events.push_back("figures");
                       figures = summaries.value(kTemperature);
                     });
    readMeanwhile(events, other);
    queue.setSuspended(false);
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    // Each callback adds one entry, so the whole order can be compared: the read overtakes the
    // figures that were asked for before it.
    EXPECT_EQ(events, (std::vector<std::string>{"read", "figures"}));
    // Both extremes can be held exactly in binary, so they are compared without a tolerance. The
    // figures are set in the same callback that adds "figures", so they are present here.
    EXPECT_EQ(figures->maximum, 123.25);
    EXPECT_EQ(figures->minimum, -55.5);
    EXPECT_EQ(figures->numbers, kHours);
  }
}

TEST_F(ReportsTest, ACancelledOrSupersededRunKeepsThePageShownBefore) {
  const qint64 t0 = QDate::currentDate().startOfDay().toSecsSinceEpoch();
  site.store(kTemperature, {{t0 + 60, "12"}});
  ExtremaReportWindowController window;
  window.initWithAgent(site.agent.get(), QStringLiteral("Extrema Report 1"));
  ASSERT_TRUE(refreshed(window));
  const QString before = window.pageHtml();

  OperationQueue& queue = site.db->queue();
  // Holding the queue keeps the run from finishing before cancel() is called. The working state is
  // then certain to be seen, first on and then off.
  queue.setSuspended(true);
  window.refresh();
  EXPECT_TRUE(window.isBuilding());
  EXPECT_TRUE(window.dataClusterViewController()->isWorking());
  window.cancel();
  EXPECT_FALSE(window.dataClusterViewController()->isWorking());
  queue.setSuspended(false);
  // Waiting for the queue is not enough, since a result may still be on its way to this thread as
  // an event. Handling the events first gives a cancelled run its chance to replace the page
  // before the comparison.
  queue.waitUntilAllOperationsAreFinished();
  QCoreApplication::processEvents();
  EXPECT_EQ(window.pageHtml(), before);

  // A newer run replaces an older one: only the newer page is shown.
  queue.setSuspended(true);
  // The older run gets a range of its own, so the heading tells which of the two runs made the
  // page that is shown in the end.
  window.dataClusterViewController()->setFromDateValue(QDate::currentDate().addDays(-30).startOfDay());
  window.refresh();
  window.dataClusterViewController()->setDateRangeAllTime();
  // The counter is connected between the two runs. The queue is still held, so the older run
  // cannot have shown its page before the counting starts.
  int pages = 0;
  QObject::connect(&window, &ReportWindowController::reportShown, &window, [&] { ++pages; });
  window.refresh();
  queue.setSuspended(false);
  ASSERT_TRUE(waitUntil([&] { return pages > 0; }));
  // After the first page the queue and the events are worked off once more, so that a late page of
  // the older run would raise the count to 2.
  queue.waitUntilAllOperationsAreFinished();
  QCoreApplication::processEvents();
  EXPECT_EQ(pages, 1);
  EXPECT_TRUE(window.pageHtml().contains("<h2>For All Time</h2>"));
}

TEST_F(ReportsTest, ExtremaWindowArchivesItsTitleAndRange) {
  ExtremaReportWindowController window;
  window.initWithAgent(site.agent.get(), QStringLiteral("Extrema Report 4"));
  window.dataClusterViewController()->setFromDateValue(local(2020, 1, 1));
  window.dataClusterViewController()->setToDateValue(local(2020, 2, 1));
  // The window goes through the archive and comes back as a second object, so the checks below see
  // what was really stored and not the state of the first window.
  KeyedUnarchiver reader(KeyedArchiver::archivedData(window));
  std::unique_ptr<ExtremaReportWindowController> restored = reader.decodeRoot<ExtremaReportWindowController>();
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->windowTitle(), QStringLiteral("Extrema Report 4"));
  EXPECT_EQ(restored->dataClusterViewController()->fromDateValue(), local(2020, 1, 1));
  // The date strip must report to the restored window itself. A delegate that was lost or still
  // pointed to the first window would leave its choices without effect here.
  EXPECT_EQ(restored->dataClusterViewController()->delegate(), restored.get());
  EXPECT_EQ(restored->windowTitleForDocumentDisplayName("Home"), QStringLiteral("Extrema Report 4 - Home"));
}

TEST_F(ReportsTest, DatabaseReportCountsEveryVisibleNumericTable) {
  // A fixed day in the past gives the report known dates to print. Three temperatures and one
  // humidity make the total of 4; the forecast is text and has no part in it.
  const qint64 t0 = local(2024, 6, 1, 10, 0).toSecsSinceEpoch();
  site.store(kTemperature, {{t0, "70"}, {t0 + 60, "71"}, {t0 + 120, "72"}});
  site.store(kHumidity, {{t0 + 30, "50"}});
  site.store(kForecast, {{t0, "Sunny"}});
  DatabaseReportWindowController window;
  window.initWithAgent(site.agent.get());
  window.window()->resize(760, 620);
  ASSERT_TRUE(refreshed(window));
  const QString page = window.pageHtml();
  EXPECT_TRUE(page.startsWith("<html><head><h1>Cirrolux Database Report</h1></head><h2>For Database " +
                              site.db->databaseName().toHtmlEscaped() + "</h2><p><h2>Database File Size: "));
  // The size is what the database takes on the disk: the rows just stored sit in the write-ahead
  // log beside the file until a checkpoint, and the log's index beside that.
  const QString file = site.db->databaseName();
  const qint64 wal = QFileInfo(file + "-wal").size();
  // The test means something only if the log is larger than the main file: a report that looked at
  // the main file alone would then be far off the size expected here.
  ASSERT_GT(wal, QFileInfo(file).size());
  const quint64 onDisk = quint64(QFileInfo(file).size() + wal + QFileInfo(file + "-shm").size());
  EXPECT_TRUE(page.contains(
      "<h2>Database File Size: " + HumanReadableDataSizeHelper::humanReadableSizeFromBytes(onDisk) + "</h2>"))
      << page.toStdString();
  // Humidity has a single row, so its first and last times are the same, and the expected text
  // uses the same date and time for both columns.
  const QString once = ReportPages::shortTime(QDateTime::fromSecsSinceEpoch(t0 + 30));
  EXPECT_TRUE(page.contains(QStringLiteral("<tr><td>outdoorHumidity</td><td align=\"center\">%1 %2</td>"
                                           "<td align=\"center\">%1 %2</td><td align=\"right\">1</td></tr>")
                                .arg(QLocale().toString(QDate(2024, 6, 1), QLocale::ShortFormat), once)))
      << page.toStdString();
  EXPECT_TRUE(page.contains("<td align=\"right\">3</td></tr>"));
  EXPECT_FALSE(page.contains("<tr><td>forecast</td>"));
  // Empty numeric tables read "--" and 0, so the total is the sum of the rows shown.
  EXPECT_TRUE(page.contains("<td align=\"center\">--</td><td align=\"center\">--</td><td align=\"right\">0</td>"));
  EXPECT_TRUE(page.contains("<h2>Total Records: 4</h2>"));
  expectReportPictured(*window.window(), *window.reportView(), "DatabaseReport");
  const QString pdf = out.filePath("database.pdf");
  ASSERT_TRUE(window.printToPdf(pdf));
  const QString text = pdfText(pdf);
  EXPECT_TRUE(text.contains("Cirrolux Database Report"));
  EXPECT_TRUE(text.contains("Total Records: 4"));

  // Every property hidden: the headings and the footer, no table.
  for (CXProperty* p : site.agent->properties()) p->setVisible(false);
  ASSERT_TRUE(refreshed(window));
  EXPECT_TRUE(window.pageHtml().contains("<h2>Total Records: 0</h2>"));
  EXPECT_FALSE(window.pageHtml().contains("<th>Table Name</th>"));
  EXPECT_TRUE(window.pageHtml().endsWith("</table><br></html>"));
}

// Print... shows the print panel over the window with a portrait printer first; a cancelled panel
// prints nothing, an accepted one prints the page shown on the printer chosen there.
TEST_F(ReportsTest, PrintShowsThePrintPanelFirst) {
  const qint64 t0 = QDate::currentDate().startOfDay().toSecsSinceEpoch();
  site.store(kTemperature, {{t0 + 60, "12"}, {t0 + 120, "14"}});
  ExtremaReportWindowController extrema;
  extrema.initWithAgent(site.agent.get(), QStringLiteral("Extrema Report 1"));
  DatabaseReportWindowController database;
  database.initWithAgent(site.agent.get());
  SiteReportWindowController siteReport;
  siteReport.initWithAgent(site.agent.get());
  // The three windows are used through their common base class, so the same steps prove that
  // printing behaves alike in each of them.
  const QList<QPair<ReportWindowController*, QString>> windows{{&extrema, "Cirrolux Extrema Report"},
                                                               {&database, "Cirrolux Database Report"},
                                                               {&siteReport, "Cirrolux Site Report"}};
  for (const auto& [window, heading] : windows) {
    SCOPED_TRACE(heading.toStdString());
    ASSERT_TRUE(refreshed(*window));
    // The window titles differ, so each report gets a file of its own and the check for a missing
    // file cannot meet one printed by the window before.
    const QString pdf = out.filePath(window->windowTitle() + ".pdf");
    // The last argument says whether the panel is accepted. Cancelled comes first, while there is
    // no file yet, so a PDF that exists afterwards could only come from a print that should not
    // have happened.
    site_data_test::PrintPanelCall call = site_data_test::clickPrint(*window->window(), pdf, false);
    EXPECT_EQ(call.shown, 1);
    EXPECT_EQ(call.parent, window->window());
    EXPECT_EQ(call.orientation, QPageLayout::Portrait);
    EXPECT_FALSE(QFile::exists(pdf));

    call = site_data_test::clickPrint(*window->window(), pdf, true);
    // One click must bring up one panel. The text is then read from the file chosen in the panel,
    // which proves that the page went to that printer.
    EXPECT_EQ(call.shown, 1);
    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains(heading)) << text.toStdString();
  }
}

TEST(DatabaseReport, ASiteNeverSavedShowsItsDatabaseInMemory) {
  DBManager db;  // a new store lives in memory
  DavisAgent agent;
  // The agent works on a store it is handed by pointer. The store is declared before the agent, so
  // it is destroyed after it.
  ASSERT_TRUE(agent.initWithDB(&db));
  DatabaseUpdateOperation operation(&agent);
  const std::optional<QString> page = operation.page(&db, nullptr);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->contains("<h2>For Database in memory</h2>"));
  // A store in memory has no file name to print; this makes sure that the heading does not simply
  // end in a gap.
  EXPECT_FALSE(page->contains("For Database </h2>"));
  EXPECT_TRUE(page->contains("in memory until the site is saved"));
  agent.stop();
}

TEST_F(ReportsTest, SiteReportEscapesTextsAndMasksSecrets) {
  // These defaults are one object shared by the whole process, so what is set here would carry
  // over into later tests. The port and the sharing switch are therefore cleared again further
  // down.
  UserDefaults& defaults = UserDefaults::standard();
  CXHTTPSharing::registerDefaults(defaults);
  // The values are picked to show up if they are handled wrongly: markup in the name, an ampersand
  // in the station ID, the interval 3 that reads as 2.5 seconds, and a PIN long enough not to
  // occur on the page by chance.
  site.agent->setSiteName(QStringLiteral("<b>x</b>"));
  site.agent->setSiteElevation(QStringLiteral("120 ft"));
  site.agent->setShareSwitch(QStringLiteral("shareViaWU"), true);
  site.agent->service<WUServiceController>()->setStationID(QStringLiteral("KXY&1"));
  site.agent->service<WUServiceController>()->setUpdateInterval(3);
  site.agent->service<FTPServiceController>()->setPassword(QStringLiteral("p"));
  site.agent->service<WOWServiceController>()->setPIN(QStringLiteral("abcdefghijklmnopqrst"));

  defaults.setValue(CXHTTPSharing::kShareViaHTTPKey, true);
  defaults.setValue(CXHTTPSharing::kHTTPPortKey, QStringLiteral("8080"));
  QString page = SiteReportWindowController::page(site.agent.get(), QStringLiteral("Home & Away"));
  EXPECT_TRUE(page.contains("<tr><td>Name</td><td>&lt;b&gt;x&lt;/b&gt;</td></tr>"));
  EXPECT_TRUE(page.contains("<tr><td>Document</td><td>Home &amp; Away</td></tr>"));
  EXPECT_TRUE(page.contains("<tr><td>Station ID</td><td>KXY&amp;1</td></tr>"));
  EXPECT_TRUE(page.contains("<tr><td>Update interval</td><td>2.5 seconds</td></tr>"));
  // The HTTP section comes last and ends the page with no line break after its table, which is why
  // the count of breaks below is one less than the number of sections.
  EXPECT_TRUE(
      page.contains("<h2>HTTP Settings</h2><table><tr><th>Setting</th><th>Value</th></tr>"
                    "<tr><td>Enabled?</td><td>Yes</td></tr><tr><td>Server port</td><td>8080</td></tr></table></html>"));
  const QString mask = ReportPages::secretMask(true);
  EXPECT_TRUE(page.contains("<tr><td>PIN</td><td>" + mask + "</td></tr>"));
  EXPECT_EQ(page.count("<td>Password</td><td>" + mask + "</td>"), 1);  // the FTP password only
  // A service without a password shows an empty cell, so the mask appears just where something is
  // stored.
  EXPECT_TRUE(page.contains("<tr><td>Password</td><td></td></tr>"));
  EXPECT_FALSE(page.contains("abcdefghijklmnopqrst"));
  EXPECT_EQ(page.count("</table><br>"), 8);  // every section but the last

  // An invalid QVariant removes the stored port, and the registered default of 8000 shows through
  // again.
  defaults.setValue(CXHTTPSharing::kHTTPPortKey, QVariant());
  page = SiteReportWindowController::page(site.agent.get(), QStringLiteral("Home"));
  EXPECT_TRUE(page.contains("<tr><td>Server port</td><td>8000</td></tr>"));

  SiteReportWindowController window;
  window.initWithAgent(site.agent.get());
  window.window()->resize(700, 900);
  window.refresh();
  // The text is read straight after refresh(), without waiting: this report is made from settings
  // and is complete when the call returns.
  EXPECT_TRUE(window.reportView()->toPlainText().contains("<b>x</b>"));
  expectReportPictured(*window.window(), *window.reportView(), "SiteReport");
  // Printed over a link to the user's file: the link is replaced, the file keeps its words.
  const QString pdf = out.filePath("site.pdf");
  const QString words = out.filePath("words.txt");
  ASSERT_TRUE(testing_support::writeFileBytes(words, "my own words"));
  // The link stands at the path of the PDF and points to the words. Opening that path for writing
  // would follow the link and overwrite the file behind it.
  ASSERT_TRUE(QFile::link(words, pdf));
  ASSERT_TRUE(window.printToPdf(pdf));
  EXPECT_FALSE(QFileInfo(pdf).isSymLink());
  EXPECT_EQ(testing_support::fileBytes(words), "my own words");
  const QString text = pdfText(pdf);
  EXPECT_TRUE(text.contains("Cirrolux Site Report"));
  EXPECT_TRUE(text.contains("<b>x</b>"));
  EXPECT_FALSE(text.contains("abcdefghijklmnopqrst"));
  // A table that runs on to the next page shows its head row there again: every page after the
  // first starts with a section's heading or with the head row.
  const QStringList pages = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
  ASSERT_GE(pages.size(), 2) << "the report fills more than one page";
  // Starts at the second page, because the first begins with the title of the report.
  for (qsizetype i = 1; i < pages.size(); ++i) {
    const QStringList lines = pages[i].split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty()) continue;
    // The layout option pads the line with spaces to keep its place on the page; simplified()
    // removes them, so the start and the end can be compared.
    const QString first = lines.first().simplified();
    EXPECT_TRUE(first.startsWith(QLatin1String("Setting")) || first.endsWith(QLatin1String("Settings")))
        << "page " << i + 1 << " begins with \"" << first.toStdString() << "\"";
  }
  // Takes the sharing switch back out of the shared defaults, so that tests run later in this
  // process do not find it turned on.
  defaults.setValue(CXHTTPSharing::kShareViaHTTPKey, QVariant());
}

}  // namespace
