// The data custodian on a real site database: the fetch and its alignment, the statistics, edits
// and deletions (and the database refusing them), the export, the archive, and the reading path
// it shares with the graphs and reports.

#include <gtest/gtest.h>
#include <QApplication>
#include <QTimer>
#include <QLineEdit>
#include <QStandardPaths>
#include <QFileDialog>
#include <sys/stat.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>
#include <QWindow>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <iterator>
#include <map>

#include "CXProperty.h"
#include "KeyedArchiver.h"
#include "SiteDataTestSupport.h"
#include "TestSupport.h"
#include "ui/ShellTestSupport.h"
#include "ui/StationUITestSupport.h"
#include "QVMessageViewController.h"
#include "ui/SiteData/DataCustodianViewController.h"
#include "ui/SiteData/StoredReadings.h"

namespace {

using shell_test::AlertRecorder;
using site_data_test::DavisSite;
using testing_support::ScopedTimeZone;
using testing_support::waitUntil;

const QString kTemperature = QStringLiteral("outdoorTemperature");
const QString kHumidity = QStringLiteral("outdoorHumidity");
const QString kForecast = QStringLiteral("forecast");
const QString kBarometer = QStringLiteral("relativeBarometricPressure");

class DataCustodianTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site.store(kTemperature, {{1000, "70"}, {3000, "74.68"}});
    site.store(kHumidity, {{1000, "50"}, {2000, "55"}, {4000, "60"}});
    site.store(kBarometer, {{3000, "29.92"}});
    custodian.initWithAgent(site.agent.get());
    custodian.view()->resize(900, 500);
    strip().setFromDateValue(QDateTime::fromSecsSinceEpoch(0));
    strip().setToDateValue(QDateTime::fromSecsSinceEpoch(100000));
  }

  DataClusterViewController& strip() { return *custodian.dataClusterViewController(); }

  // Adds the properties (which starts a fetch) and waits for the result.
  void addAndFetch(const QStringList& keys) {
    custodian.addProperties(keys);
    ASSERT_TRUE(waitUntil([&] { return !custodian.isWorking(); }));
  }
  void fetch() {
    custodian.refresh();
    ASSERT_TRUE(waitUntil([&] { return !custodian.isWorking(); }));
  }

  // The lines of the CSV export of the grid as it is.
  QList<QByteArray> exportedLines() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.csv"));
    if (!custodian.writeCSV(path)) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().split('\n');
  }
  QStringList column(int c) {
    QStringList texts;
    for (int row = 0; row < custodian.gridRowCount(); ++row) texts << custodian.cellText(c, row);
    return texts;
  }
  QStringList info(int row) {
    const QVariantMap& entry = custodian.infoTableArray().at(row);
    QStringList texts;
    for (const char* key : {"propertyName", "unit", "minimum", "maximum", "average", "points"})
      texts << entry.value(QString::fromLatin1(key)).toString();
    return texts;
  }
  void edit(int c, int row, const QString& text) {
    custodian.gridModel()->setData(custodian.gridModel()->index(row, c), text, Qt::EditRole);
  }

  ScopedTimeZone zone{"UTC"};
  DavisSite site;
  DataCustodianViewController custodian;
  AlertRecorder alerts;
};

TEST_F(DataCustodianTest, ShowsTheUnionOfTimesWithGapsFilledAndStatisticsOfStoredReadings) {
  site.agent->propertyForKey(kTemperature)->setUnit(QStringLiteral("Fahrenheit"));
  addAndFetch({kTemperature, kHumidity, kBarometer, QStringLiteral("noSuchKey")});
  ASSERT_EQ(custodian.gridTables(), (QStringList{kTemperature, kHumidity, kBarometer}));
  EXPECT_EQ(custodian.gridModel()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Time"));
  EXPECT_EQ(custodian.gridModel()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Outdoor Temperature"));
  EXPECT_EQ(custodian.gridRowCount(), 4);
  EXPECT_EQ(column(1), (QStringList{"70.0", "70.0", "74.7", "74.7"}));
  EXPECT_EQ(column(2), (QStringList{"50", "55", "55", "60"}));
  EXPECT_EQ(column(3), (QStringList{"", "", "29.92", "29.92"}));
  EXPECT_TRUE(custodian.countField()->text().startsWith(QStringLiteral("4 rows fetched in ")));
  EXPECT_TRUE(custodian.exportButton()->isEnabled());
  EXPECT_TRUE(custodian.overlayMessage().isEmpty());
  // The mean of the stored readings, with two decimals; repeats that fill gaps count for nothing.
  EXPECT_EQ(info(0), (QStringList{"Outdoor Temperature", "°F", "70.00", "74.68", "72.34", "2"}));
  EXPECT_EQ(info(1), (QStringList{"Outdoor Humidity", "%", "50.00", "60.00", "55.00", "3"}));
  EXPECT_EQ(info(2).mid(2), (QStringList{"29.92", "29.92", "29.92", "1"}));

  // A unit change redraws from the same result, and the statistics follow.
  site.agent->propertyForKey(kTemperature)->setUnit(QStringLiteral("Celsius"));
  EXPECT_EQ(column(1), (QStringList{"21.1", "21.1", "23.7", "23.7"}));
  EXPECT_EQ(info(0), (QStringList{"Outdoor Temperature", "°C", "21.11", "23.71", "22.41", "2"}));
}

// Rows another program stored without a reading (NULL, a text or a blob with no number in
// front) are empty cells and empty fields of the export, never a reading of zero, in every unit;
// a text with a number in front is that number.
TEST_F(DataCustodianTest, ARowWithNoReadingIsAnEmptyCellAndAnEmptyExportField) {
  ASSERT_TRUE(site.db
                  ->executeSQL(QStringLiteral("INSERT INTO \"outdoorTemperature\" (time, value) VALUES (1500, NULL), "
                                              "(2500, 'n/a'), (3200, x'00'), (3500, ' 47.5F')"),
                               CXPropertyList())
                  .isOK());
  site.agent->propertyForKey(kTemperature)->setUnit(QStringLiteral("Fahrenheit"));
  addAndFetch({kTemperature});
  EXPECT_EQ(column(1), (QStringList{"70.0", "", "", "74.7", "", "47.5"}));
  const QList<QByteArray> lines = exportedLines();
  ASSERT_GE(lines.size(), 6);
  EXPECT_EQ(lines[1], "\"" + DataCustodianViewController::timeText(1500).toUtf8() + "\",\"\"");
  EXPECT_EQ(lines[2], "\"" + DataCustodianViewController::timeText(2500).toUtf8() + "\",\"\"");
  EXPECT_EQ(lines[4], "\"" + DataCustodianViewController::timeText(3200).toUtf8() + "\",\"\"");
  site.agent->propertyForKey(kTemperature)->setUnit(QStringLiteral("Celsius"));
  EXPECT_EQ(column(1), (QStringList{"21.1", "", "", "23.7", "", "8.6"}));

  // The figures of the rows as read skip what holds no reading.
  StoredReadingsRequest request;
  std::optional<DBOperationResult> result;
  request.fetch(site.agent.get(), 0, 100000, {kTemperature}, false, [&](const DBOperationResult& r) { result = r; });
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  site.agent->propertyForKey(kTemperature)->setUnit(QStringLiteral("Fahrenheit"));
  const ReadingStatistics statistics =
      ReadingStatistics::of(result->elements(kTemperature), site.agent->propertyForKey(kTemperature));
  EXPECT_EQ(ReadingStatistics::numberText(statistics.minimum), QStringLiteral("47.50"));
  EXPECT_EQ(ReadingStatistics::numberText(statistics.maximum), QStringLiteral("74.68"));
  EXPECT_EQ(ReadingStatistics::numberText(statistics.average), QStringLiteral("64.06"));
}

// Tables whose readings lie at different times, as several stations' or sensors' do: one row per
// moment of any table, each table showing its latest reading (nothing before its first), the
// export writing what the grid shows, and an edit between a table's readings changing that cell
// only and counting as one reading more (the fillers after it are no readings). What each table
// shows on its own is the reference.
TEST_F(DataCustodianTest, TablesAtDifferentTimesShowEveryMomentWithEachTablesLatestReading) {
  struct Table {
    QString key;
    int first;  // the first and the end of its minutes
    int end;
  };
  const std::vector<Table> tables{{kTemperature, 0, 300}, {kHumidity, 0, 300}, {kBarometer, 150, 300}, {kForecast, 0, 100}};
  // Each table's readings its own, so that a column shown under another's key fails.
  for (size_t k = 0; k < tables.size(); ++k) {
    ASSERT_TRUE(site.db->executeSQL(QStringLiteral("DELETE FROM %1").arg(tables[k].key), CXPropertyList()).isOK());
    QList<QPair<qint64, QString>> rows;
    for (int i = tables[k].first; i < tables[k].end; ++i) {
      const QString value = tables[k].key == kForecast ? QStringLiteral("f%1").arg(i) : QString::number(40 + (i + 11 * int(k)) % 37);
      rows.append({10000 + 60 * i + 15 * qint64(k), value});
    }
    site.store(tables[k].key, rows);
  }
  // Each table alone: its own times and texts.
  std::vector<std::map<double, QString>> alone(tables.size());
  for (size_t k = 0; k < tables.size(); ++k) {
    DataCustodianViewController single;
    single.initWithAgent(site.agent.get());
    single.view();
    single.dataClusterViewController()->setFromDateValue(QDateTime::fromSecsSinceEpoch(0));
    single.dataClusterViewController()->setToDateValue(QDateTime::fromSecsSinceEpoch(100000));
    single.addProperties({tables[k].key});
    ASSERT_TRUE(waitUntil([&] { return !single.isWorking(); }));
    ASSERT_EQ(single.gridRowCount(), tables[k].end - tables[k].first);
    for (int row = 0; row < single.gridRowCount(); ++row)
      alone[k][single.validDataSource()->time().at(row)] = single.cellText(1, row);
  }

  addAndFetch({kTemperature, kHumidity, kBarometer, kForecast});
  ASSERT_EQ(custodian.gridRowCount(), 300 + 300 + 150 + 100);
  const QList<double>& times = custodian.validDataSource()->time();
  const QList<QByteArray> lines = exportedLines();
  ASSERT_EQ(lines.size(), custodian.gridRowCount() + 1);  // and the empty text after the last line
  for (int row = 0; row < custodian.gridRowCount(); ++row) {
    SCOPED_TRACE(row);
    if (row > 0) {
      ASSERT_LT(times.at(row - 1), times.at(row));
    }
    QStringList fields{QLatin1Char('"') + custodian.cellText(0, row) + QLatin1Char('"')};
    for (size_t k = 0; k < tables.size(); ++k) {
      const auto after = alone[k].upper_bound(times.at(row));
      const QString expected = after == alone[k].begin() ? QString() : std::prev(after)->second;
      ASSERT_EQ(custodian.cellText(int(k) + 1, row), expected) << tables[k].key.toStdString();
      fields << QLatin1Char('"') + expected + QLatin1Char('"');
    }
    ASSERT_EQ(QString::fromUtf8(lines.at(row)), fields.join(QLatin1Char(',')));
  }
  EXPECT_EQ(info(2).last(), QStringLiteral("150"));
  EXPECT_EQ(info(3).last(), QStringLiteral("100"));

  // Row 2 is the forecast's first reading; humidity has none there and shows its reading before.
  const QStringList before = column(2);
  ASSERT_EQ(before.at(2), before.at(1));
  edit(2, 2, QStringLiteral("41"));
  EXPECT_TRUE(site.rows(kHumidity).contains(QStringLiteral("10045=41")));
  QStringList expected = before;
  expected[2] = QStringLiteral("41");
  EXPECT_EQ(column(2), expected);
  EXPECT_EQ(info(1).last(), QStringLiteral("301"));
  EXPECT_TRUE(alerts.alerts.isEmpty());
}

// A preset, or a typed range once it settles, reads the new range at once: the grid never shows
// the rows of another range than the strip's.
TEST_F(DataCustodianTest, APresetOrASettledTypedRangeReadsItsRows) {
  DataClusterViewController::setSettleIntervalForTesting(10);
  addAndFetch({kTemperature, kHumidity});
  EXPECT_EQ(custodian.gridRowCount(), 4);
  {
    site_data_test::FixedClock clock(QDateTime::fromSecsSinceEpoch(2500));
    strip().setDateRangeLast24Hours();
  }
  ASSERT_TRUE(waitUntil([&] { return !custodian.isWorking() && custodian.gridRowCount() == 2; }));
  EXPECT_EQ(column(2), (QStringList{"50", "55"}));
  EXPECT_EQ(info(1).mid(2), (QStringList{"50.00", "55.00", "52.50", "2"}));
  EXPECT_FALSE(strip().isWorking());

  strip().toDatePicker()->setDateTime(QDateTime::fromSecsSinceEpoch(3500).toLocalTime());
  ASSERT_TRUE(waitUntil([&] { return !custodian.isWorking() && custodian.gridRowCount() == 3; }));
  EXPECT_EQ(column(1), (QStringList{"70.0", "70.0", "74.7"}));
  EXPECT_TRUE(custodian.countField()->text().startsWith(QStringLiteral("3 rows fetched in ")));

  // All Time: every row, the pickers showing the first and last of them while the range read
  // stays unbounded.
  strip().setDateRangeAllTime();
  ASSERT_TRUE(waitUntil([&] { return !custodian.isWorking() && custodian.gridRowCount() == 4; }));
  EXPECT_EQ(strip().fromDatePicker()->dateTime().toSecsSinceEpoch(), 1000);
  EXPECT_EQ(strip().toDatePicker()->dateTime().toSecsSinceEpoch(), 4000);
  EXPECT_EQ(strip().fromDateValue(), DataClusterViewController::distantPast());
  EXPECT_EQ(strip().toDateValue(), DataClusterViewController::distantFuture());
  DataClusterViewController::setSettleIntervalForTesting(1000);
}

TEST_F(DataCustodianTest, EmptyStatesAndIllegalRanges) {
  EXPECT_EQ(custodian.overlayMessage(), QStringLiteral("No Properties Available to Fetch"));
  EXPECT_FALSE(custodian.exportButton()->isEnabled());
  strip().setFromDateValue(QDateTime::fromSecsSinceEpoch(50000));
  strip().setToDateValue(QDateTime::fromSecsSinceEpoch(60000));
  addAndFetch({QStringLiteral("outdoorDewPoint")});
  EXPECT_EQ(custodian.overlayMessage(), QStringLiteral("No Data Available For Date Range"));
  EXPECT_TRUE(custodian.countField()->text().startsWith(QStringLiteral("0 rows fetched in ")));
  EXPECT_FALSE(custodian.exportButton()->isEnabled());
  EXPECT_EQ(info(0).mid(1), (QStringList{"-", "-", "-", "-", "0"}));

  strip().setToDateValue(QDateTime::fromSecsSinceEpoch(50000));
  custodian.refresh();
  ASSERT_EQ(alerts.alerts.size(), 1);
  EXPECT_EQ(alerts.alerts.first().title, QStringLiteral("Illegal Date Range"));
  EXPECT_EQ(alerts.alerts.first().text, QStringLiteral("The \"from\" date must be less than the \"to\" date."));
  EXPECT_FALSE(custodian.isWorking());
  EXPECT_FALSE(strip().isWorking());
}

// The empty custodian, on the screen: its message is centred on the grid and legible (not a dark
// bar across the empty grid), and a Points count of a million readings shows whole.
TEST_F(DataCustodianTest, TheEmptyGridReadsAndAMillionPointsShowWhole) {
  QWidget* view = custodian.view();
  view->resize(1000, 560);
  view->show();
  ASSERT_TRUE(waitUntil([&] { return view->windowHandle() && view->windowHandle()->isExposed(); }));
  QWidget* grid = custodian.tableView()->viewport();
  const QImage shot = station_ui_test::grabbed(*view);
  EXPECT_TRUE(shot.save(station_ui_test::screenshotPath(QStringLiteral("data-custodian-empty"))));
  // The message is a black overlay centred on the grid as laid out now (not where the grid was
  // before the window got its size), and its text shows light on it: not a bare black bar.
  const QList<QVMessageView*> overlays = grid->findChildren<QVMessageView*>();
  ASSERT_EQ(overlays.size(), 1);
  const QRect overlay = overlays.first()->geometry();
  EXPECT_LE(std::abs(overlay.center().x() - grid->rect().center().x()), 1);
  EXPECT_LE(std::abs(overlay.center().y() - grid->rect().center().y()), 1);
  const QPoint origin = grid->mapTo(view, overlay.topLeft());
  int letters = 0;
  for (int y = 0; y < overlay.height(); ++y)
    for (int x = 0; x < overlay.width(); ++x)
      if (qGray(shot.pixel(origin + QPoint(x, y))) > 200) ++letters;
  EXPECT_GT(letters, 300) << "light letters on the overlay";

  // A million points: the Points cell is wide enough for the whole count.
  const QFontMetrics metrics(custodian.infoTableView()->font());
  const int needed = metrics.horizontalAdvance(QStringLiteral("1000049")) +
                     2 * (custodian.infoTableView()->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
  EXPECT_GE(custodian.infoTableView()->columnWidth(5), needed);
  EXPECT_GE(custodian.infoTableView()->viewport()->width(),
            custodian.infoTableView()->horizontalHeader()->length()) << "the info table needs no scrolling";
}

TEST_F(DataCustodianTest, NamesAlreadyShownAreNotAddedButFetchedAgain) {
  addAndFetch({kTemperature});
  site.store(kTemperature, {{5000, "80"}});
  addAndFetch({kTemperature});
  EXPECT_EQ(custodian.infoTableArray().size(), 1);
  EXPECT_EQ(custodian.gridRowCount(), 3);
  // Adding while a fetch runs cancels it.
  strip().refreshButton()->click();
  ASSERT_TRUE(custodian.isWorking());
  custodian.addProperties({kHumidity});
  EXPECT_FALSE(custodian.isWorking());
  EXPECT_FALSE(strip().isWorking());
  EXPECT_EQ(custodian.infoTableArray().size(), 2);
}

TEST_F(DataCustodianTest, ElapsedTimeTexts) {
  const std::pair<double, const char*> cases[] = {
      {0.25, "0.25 seconds"}, {1.0, "1 second"},  {3725.0, "1 hour, 2 minutes, 5.00 seconds"},
      {7200.0, "2 hours, 0.00 seconds"}, {61.5, "1 minute, 1.50 seconds"}, {0.0, "0.00 seconds"}};
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(DataCustodianViewController::elapsedTimeText(seconds).toStdString(), text) << seconds;
}

TEST_F(DataCustodianTest, EditsStoreInTheStorageUnitAndTextsVerbatim) {
  site.agent->propertyForKey(kTemperature)->setUnit(QStringLiteral("Celsius"));
  addAndFetch({kTemperature, kHumidity, kForecast});
  // Over a stored reading (t=3000), then where none was stored (t=2000).
  edit(1, 2, QStringLiteral("20"));
  edit(1, 1, QStringLiteral("25"));
  EXPECT_EQ(site.rows(kTemperature), (QStringList{"1000=70", "2000=77", "3000=68"}));
  EXPECT_EQ(custodian.cellText(1, 2), QStringLiteral("20.0"));
  EXPECT_EQ(custodian.cellText(1, 1), QStringLiteral("25.0"));

  const QString hostile = QStringLiteral("It's \"fine\"'); DROP TABLE outdoorTemperature; --");
  edit(3, 0, hostile);
  EXPECT_EQ(site.rows(kForecast), QStringList{QStringLiteral("1000=") + hostile});
  EXPECT_EQ(custodian.cellText(3, 0), hostile);
  for (const QString& table : {kTemperature, kHumidity, kForecast, kBarometer}) EXPECT_TRUE(site.db->tableExists(table));

  // Clearing a cell deletes that property's reading at that time only.
  edit(1, 0, QString());
  EXPECT_EQ(site.rows(kTemperature), (QStringList{"2000=77", "3000=68"}));
  EXPECT_EQ(site.rows(kHumidity).size(), 3);
  EXPECT_EQ(custodian.cellText(1, 0), QString());
  EXPECT_TRUE(alerts.alerts.isEmpty());
}

TEST_F(DataCustodianTest, ATypedNumberIsStoredAsExactlyThatNumber) {
  // SQLite reads some shortest texts back as the neighbouring number: a typed reading goes in as
  // the number itself.
  addAndFetch({kTemperature, kHumidity});
  const struct {
    int column;
    int row;
    qint64 time;  // the row's moment: the union of the tables' times
    const char* typed;
    double stored;
  } cases[] = {{1, 0, 1000, "55.3018459", 55.3018459}, {1, 1, 2000, "-27.9347607", -27.9347607}, {2, 2, 3000, "55", 55.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    edit(c.column, c.row, QString::fromLatin1(c.typed));
    const QString table = c.column == 1 ? kTemperature : kHumidity;
    const qint64 time = c.time;
    bool found = false;
    site.db->executeSQL(QStringLiteral("SELECT typeof(value), value FROM %1 WHERE time = ?1;").arg(table),
                        QVariantList{time}, [&](const DBRowReader& row) {
                          found = true;
                          EXPECT_NE(row.textValue(0), QStringLiteral("text"));
                          EXPECT_EQ(row.doubleValue(1), c.stored);
                          return true;
                        });
    EXPECT_TRUE(found);
  }
  EXPECT_TRUE(alerts.alerts.isEmpty());
}

TEST_F(DataCustodianTest, ARefusedChangeIsShownAndTheCellKeepsTheStoredValue) {
  addAndFetch({kTemperature});
  ASSERT_TRUE(site.db
                  ->executeSQL(QStringLiteral("CREATE TRIGGER keep BEFORE UPDATE ON outdoorTemperature "
                                              "BEGIN SELECT RAISE(ABORT, 'readings are locked'); END;"),
                               CXPropertyList())
                  .isOK());
  ASSERT_TRUE(site.db
                  ->executeSQL(QStringLiteral("CREATE TRIGGER keep2 BEFORE DELETE ON outdoorTemperature "
                                              "BEGIN SELECT RAISE(ABORT, 'readings are locked'); END;"),
                               CXPropertyList())
                  .isOK());
  edit(1, 0, QStringLiteral("99"));
  edit(1, 1, QString());
  ASSERT_EQ(alerts.alerts.size(), 2);
  for (const CXAlert::Request& alert : alerts.alerts) {
    EXPECT_EQ(alert.title, QStringLiteral("Database Access Error"));
    EXPECT_TRUE(alert.text.contains(QStringLiteral("readings are locked"))) << alert.text.toStdString();
  }
  EXPECT_EQ(custodian.cellText(1, 0), QStringLiteral("70.0"));
  EXPECT_EQ(custodian.cellText(1, 1), QStringLiteral("74.7"));
  EXPECT_EQ(site.rows(kTemperature), (QStringList{"1000=70", "3000=74.68"}));
}

TEST_F(DataCustodianTest, DeletesUpToTenRowsOfEveryShownTableAndFetchesAgain) {
  QList<QPair<qint64, QString>> rows;
  for (int i = 0; i < 20; ++i) rows.append({10000 + i, QString::number(i)});
  site.store(kTemperature, rows);
  site.store(kHumidity, rows);
  addAndFetch({kTemperature, kHumidity});
  const int before = custodian.gridRowCount();
  ASSERT_EQ(before, 24);
  QList<int> eleven;
  for (int i = 4; i < 15; ++i) eleven.append(i);
  custodian.deleteRows(eleven);
  ASSERT_EQ(alerts.alerts.size(), 1);
  EXPECT_EQ(alerts.alerts.first().title, QStringLiteral("Too Many Rows Selected"));
  EXPECT_EQ(alerts.alerts.first().text, QStringLiteral("You may only delete up to 10 rows at a time."));
  EXPECT_EQ(site.rows(kTemperature).size(), 22);

  custodian.deleteRows(eleven.mid(0, 10));
  ASSERT_TRUE(waitUntil([&] { return !custodian.isWorking(); }));
  EXPECT_EQ(site.rows(kTemperature).size(), 12);
  EXPECT_EQ(site.rows(kHumidity).size(), 13);
  EXPECT_EQ(custodian.gridRowCount(), 14);
  EXPECT_EQ(alerts.alerts.size(), 1);
}

TEST_F(DataCustodianTest, ExportsQuotedCSV) {
  site.store(kForecast, {{2000, "Sunny, \"warm\""}});
  addAndFetch({kTemperature, kForecast});
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("export.csv"));
  custodian.setIncludeHeaders(true);
  ASSERT_TRUE(custodian.writeCSV(path));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray csv = file.readAll();
  EXPECT_FALSE(csv.startsWith("\xEF\xBB\xBF"));
  EXPECT_FALSE(csv.contains('\r'));
  const QList<QByteArray> lines = csv.split('\n');
  ASSERT_EQ(lines.size(), 5);  // header, three rows, the empty text after the last "\n"
  EXPECT_EQ(lines[0], "\"Time\",\"Outdoor Temperature\",\"Forecast\"");
  EXPECT_EQ(lines[1], "\"" + DataCustodianViewController::timeText(1000).toUtf8() + "\",\"70.0\",\"\"");
  EXPECT_EQ(lines[2], "\"" + DataCustodianViewController::timeText(2000).toUtf8() + "\",\"70.0\",\"Sunny, \"\"warm\"\"\"");
  EXPECT_TRUE(lines[4].isEmpty());

  custodian.setIncludeHeaders(false);
  ASSERT_TRUE(custodian.writeCSV(path));
  file.close();
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().startsWith("\"" + DataCustodianViewController::timeText(1000).toUtf8()));

  // Exported over a link to the user's file, or over a pipe: the name gets the new file, the
  // linked file keeps its words, and nothing is left beside.
  const QString words = dir.filePath(QStringLiteral("words.txt"));
  ASSERT_TRUE(testing_support::writeFileBytes(words, "my own words"));
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "over a link" : "over a pipe");
    const QString target = dir.filePath(link ? QStringLiteral("linked.csv") : QStringLiteral("pipe.csv"));
    if (link)
      ASSERT_TRUE(QFile::link(words, target));
    else
      ASSERT_EQ(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    ASSERT_TRUE(custodian.writeCSV(target));
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_TRUE(testing_support::fileBytes(target).startsWith("\"" + DataCustodianViewController::timeText(1000).toUtf8()));
    EXPECT_EQ(testing_support::fileBytes(words), "my own words");
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 4);

  // The proposed name has no "/" or ":"; the panel's answer is written.
  EXPECT_EQ(custodian.proposedExportName(),
            QStringLiteral("Cirrolux Export From %1 To %2.csv")
                .arg(DataCustodianViewController::timeText(0), DataCustodianViewController::timeText(100000))
                .replace(QLatin1Char('/'), QLatin1Char('-'))
                .replace(QLatin1Char(':'), QLatin1Char('-')));
  EXPECT_FALSE(custodian.proposedExportName().contains(QLatin1Char('/')));
  EXPECT_FALSE(custodian.proposedExportName().contains(QLatin1Char(':')));
  QString proposed;
  DataCustodianViewController::setExportPanelRunner([&](const QString& name, bool, bool) {
    proposed = name;
    return DataCustodianViewController::ExportChoice{dir.filePath(QStringLiteral("chosen.csv")), true, false};
  });
  custodian.exportButton()->click();
  DataCustodianViewController::setExportPanelRunner({});
  EXPECT_EQ(proposed, custodian.proposedExportName());
  EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("chosen.csv"))));
  EXPECT_TRUE(custodian.includeHeaders());

  // A file that cannot be written is said so.
  EXPECT_FALSE(custodian.writeCSV(dir.filePath(QStringLiteral("no/such/folder/export.csv"))));
  ASSERT_EQ(alerts.alerts.size(), 1);
  EXPECT_EQ(alerts.alerts.first().title, QStringLiteral("File write error"));
  EXPECT_EQ(alerts.alerts.first().text, QStringLiteral("The file could not be opened for writing."));
}

// Under All Time the export is named by the rows read, not the year 100 and 4001, and the export
// panel opens beside the site (in Documents while the site has no file); every property's column
// shows its name whole.
TEST_F(DataCustodianTest, AnAllTimeExportIsNamedByItsRowsAndItsPanelOpensBesideTheSite) {
  addAndFetch({kTemperature, kHumidity, kBarometer});
  const QHeaderView* header = custodian.tableView()->horizontalHeader();
  for (int column = 1; column <= 3; ++column) {
    const QString title = custodian.gridModel()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    SCOPED_TRACE(title.toStdString());
    EXPECT_GE(header->sectionSize(column),
              header->fontMetrics().horizontalAdvance(title) +
                  2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header));
  }

  strip().setDateRangeAllTime();
  ASSERT_TRUE(waitUntil([&] { return !custodian.isWorking(); }));
  fetch();
  ASSERT_EQ(strip().fromDateValue(), DataClusterViewController::distantPast());
  EXPECT_EQ(custodian.proposedExportName(),
            QStringLiteral("Cirrolux Export From %1 To %2.csv")
                .arg(DataCustodianViewController::timeText(1000), DataCustodianViewController::timeText(4000))
                .replace(QLatin1Char('/'), QLatin1Char('-'))
                .replace(QLatin1Char(':'), QLatin1Char('-')));

  QTemporaryDir sites;
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  ASSERT_TRUE(QDir().mkpath(documents));
  const std::vector<std::pair<QString, QString>> cases{
      {sites.filePath("Home.cxsite"), sites.path()},
      {QString(), documents},
  };
  for (const auto& [siteFile, folder] : cases) {
    SCOPED_TRACE(siteFile.toStdString());
    custodian.setSiteFile([siteFile = siteFile] { return siteFile; });
    QString shownFolder, shownName;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* panel = qobject_cast<QFileDialog*>(widget);
        if (!panel || !panel->isVisible()) continue;
        answer.stop();
        shownFolder = QDir::cleanPath(panel->directory().absolutePath());
        if (auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) shownName = name->text();
        panel->reject();
      }
    });
    answer.start();
    custodian.exportButton()->click();
    EXPECT_EQ(shownFolder, QDir::cleanPath(folder));
    EXPECT_EQ(shownName, custodian.proposedExportName());
  }
}

// Texts a spreadsheet would run as formulas go out as texts (behind an apostrophe); numbers, the
// negative ones too, stay numbers.
TEST_F(DataCustodianTest, ExportedTextsThatLookLikeFormulasStayTexts) {
  struct Case {
    qint64 time;
    QString stored;
    QByteArray field;
  };
  const QList<Case> cases = {
      {10, QStringLiteral("=HYPERLINK(\"http://x.example/\",\"Open\")"), "\"'=HYPERLINK(\"\"http://x.example/\"\",\"\"Open\"\")\""},
      {20, QStringLiteral("+1+2"), "\"'+1+2\""},
      {30, QStringLiteral("-2+3"), "\"'-2+3\""},
      {40, QStringLiteral("@SUM(A1:A2)"), "\"'@SUM(A1:A2)\""},
      {50, QStringLiteral("\t=1+2"), "\"'\t=1+2\""},
      {60, QStringLiteral("\r=1+2"), "\"'\r=1+2\""},
      // A number stays a number, and a text with such a character elsewhere stays as it is.
      {70, QStringLiteral("-3.2"), "\"-3.2\""},
      {80, QStringLiteral("Rain, then = sun"), "\"Rain, then = sun\""},
  };
  QList<QPair<qint64, QString>> texts;
  for (const Case& c : cases) texts.append({c.time, c.stored});
  site.store(kForecast, texts);
  // A reading below zero.
  site.store(kBarometer, {{10, "-3.25"}});
  site.agent->propertyForKey(kBarometer)->setName(QStringLiteral("=Pressure"));
  strip().setFromDateValue(QDateTime::fromSecsSinceEpoch(0));
  strip().setToDateValue(QDateTime::fromSecsSinceEpoch(100));
  addAndFetch({kForecast, kBarometer});
  ASSERT_EQ(custodian.gridRowCount(), cases.size());
  custodian.setIncludeHeaders(true);
  const QList<QByteArray> lines = exportedLines();
  ASSERT_EQ(lines.size(), cases.size() + 2);
  EXPECT_EQ(lines[0], "\"Time\",\"Forecast\",\"'=Pressure\"");
  for (qsizetype i = 0; i < cases.size(); ++i) {
    const QByteArray time = "\"" + DataCustodianViewController::timeText(double(cases[i].time)).toUtf8() + "\"";
    EXPECT_TRUE(lines[i + 1].startsWith(time + "," + cases[i].field + ","))
        << cases[i].stored.toStdString() << ": " << lines[i + 1].toStdString();
  }
  EXPECT_EQ(custodian.cellText(2, 0), QStringLiteral("-3.25"));
  EXPECT_TRUE(lines[1].endsWith(",\"-3.25\"")) << lines[1].toStdString();
}

TEST_F(DataCustodianTest, ArchiveKeepsTheAgentsKeysOnly) {
  custodian.addProperties({kTemperature, kHumidity});
  ASSERT_TRUE(waitUntil([&] { return !custodian.isWorking(); }));
  custodian.setOpenWhenDone(true);
  QByteArray archive = KeyedArchiver::archivedData(custodian);
  // A document naming a table that is no key of the agent.
  archive.replace("\"outdoorHumidity\"", "\"sqlite_master\\\"; DROP TABLE outdoorTemperature; --\"");
  KeyedUnarchiver reader(archive);
  std::unique_ptr<DataCustodianViewController> decoded = reader.decodeRoot<DataCustodianViewController>();
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->infoTableArray().size(), 1);
  EXPECT_EQ(decoded->infoTableArray().first().value(QStringLiteral("tableName")).toString(), kTemperature);
  EXPECT_TRUE(decoded->openWhenDone());
  EXPECT_EQ(decoded->dataClusterViewController()->fromDateValue(), QDateTime::fromSecsSinceEpoch(0));
  EXPECT_TRUE(site.db->tableExists(kTemperature));
  EXPECT_EQ(site.rows(kTemperature).size(), 2);
}

// ---------------------------------------------------------------------------------------------
// The reading path

TEST(StoredReadingsTest, ANewerReadDropsTheOlderResultAndOnlyKeysAreRead) {
  DavisSite site;
  site.store(kTemperature, {{1000, "70"}, {2000, "71"}});
  StoredReadingsRequest request;
  QList<int> delivered;
  request.fetch(site.agent.get(), 0, 1500, {kTemperature}, false,
                [&](const DBOperationResult& result) { delivered << int(result.time().size()); });
  // The first read is done and its result on its way to the main thread when the second starts.
  site.db->waitForOperationsToFinish();
  request.fetch(site.agent.get(), 0, 5000, {kTemperature, QStringLiteral("sqlite_master")}, false,
                [&](const DBOperationResult& result) {
                  delivered << int(result.time().size());
                  EXPECT_EQ(result.tableNames(), QStringList{kTemperature});
                });
  ASSERT_TRUE(waitUntil([&] { return !request.isWorking(); }));
  testing_support::spinFor(std::chrono::milliseconds(50));
  EXPECT_EQ(delivered, QList<int>{2});
}

TEST(ReadingStatisticsTest, CountsStoredReadingsOnly) {
  DavisSite site;
  site.store(kTemperature, {{10, "72.335"}, {30, "72.345"}});
  site.store(kHumidity, {{10, "1"}, {20, "1"}, {25, "1"}, {40, "1"}});
  StoredReadingsRequest request;
  std::optional<DBOperationResult> result;
  request.fetch(site.agent.get(), 0, 100, {kTemperature, kHumidity}, false, [&](const DBOperationResult& r) { result = r; });
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  site.agent->propertyForKey(kTemperature)->setUnit(QStringLiteral("Fahrenheit"));
  const ReadingStatistics statistics =
      ReadingStatistics::of(result->elements(kTemperature), site.agent->propertyForKey(kTemperature));
  EXPECT_EQ(statistics.points, 2);
  EXPECT_EQ(ReadingStatistics::numberText(statistics.average), QStringLiteral("72.34"));
  EXPECT_EQ(ReadingStatistics::numberText(std::nullopt), QStringLiteral("-"));
}

}  // namespace
