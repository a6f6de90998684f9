// The properties window and the data custodian as the user reaches them: from the agent window's
// toolbar and the instruments' "Add To Custodian", saved and reopened with the site, with a live
// station's property list, its context menu, its drag, its filters and its printed page.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextDocument>

#include "CXProperty.h"
#include "SiteDataTestSupport.h"
#include "TestSupport.h"
#include "ui/AgentWindowController.h"
#include "ui/CXDocument.h"
#include "ui/CXDocumentController.h"
#include "Widgets/ui/CXDocumentWindows.h"
#include "ui/Reports/DatabaseReportWindowController.h"
#include "ui/Reports/ExtremaReportWindowController.h"
#include "ui/ShellTestSupport.h"
#include "ui/SiteData/DataCustodianWindowController.h"
#include "ui/SiteData/PlotSupport.h"
#include "ui/SiteData/PropertyDragData.h"
#include "ui/SiteData/WeatherPropertiesViewController.h"
#include "ui/SiteData/WeatherPropertiesWindowController.h"
#include "ui/StationUITestSupport.h"
#include "ui/ChildProgramWait.h"

namespace {

using shell_test::AlertRecorder;
using shell_test::closeAndWait;
using shell_test::makeSite;
using shell_test::SavePanel;
using station_ui_test::screenshotPath;
using testing_support::waitUntil;

// Gathers the action texts in menu order, so one list comparison checks both the entries and their
// order. A separator would appear as an empty string. Submenus aren't entered; a test passes the
// submenu itself to look inside.
QStringList titles(const QMenu& menu) {
  QStringList texts;
  for (const QAction* action : menu.actions()) texts << action->text();
  return texts;
}

// Gives each test its own site, saved in a temporary folder and holding 48 readings in each of two
// tables. A test that closes and reopens the site must replace every pointer it took from the old
// document: the document, its agent, and any windows, views and properties.
class SiteWindowsTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use document and agent
  // without checking them again. TearDown still runs, possibly with a null document.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    document = makeSite(panel, dir.filePath(QStringLiteral("Backyard.cxsite")));
    ASSERT_TRUE(document && document->agent());
    agent = document->agent();
    QList<DBTimedValue> rows;
    // Readings are half an hour apart: the first is 60 and the last, at i = 47, is 60 + 47 * 0.25
    // = 71.75, stored 84600 seconds after the first. All 48 therefore fall inside one day.
    for (int i = 0; i < 48; ++i) rows.append({1262304000 + i * 1800, QString::number(60.0 + i * 0.25)});
    ASSERT_TRUE(document->db()->insertValues(QStringLiteral("outdoorTemperature"), rows).isOK());
    // Keeps the times and replaces only the values, so both tables have readings at the same 48
    // moments. The value climbs from 40 to 69 over thirty rows, then starts again at 40.
    for (auto& row : rows) row.value = QString::number(40 + (row.time / 1800) % 30);
    ASSERT_TRUE(document->db()->insertValues(QStringLiteral("outdoorHumidity"), rows).isOK());
  }
  // Runs after a failed test too. The document is null if the site never opened or a reopening
  // failed. The print runner is static, so it is cleared here; otherwise a later test would
  // inherit a lambda that refers to locals of a finished one.
  void TearDown() override {
    if (document) closeAndWait(document);
    WeatherPropertiesViewController::setPrintRunner({});
  }

  // Goes through the agent window, as the user does, then finds the window by class name in the
  // document. Returns null if the window isn't there or is of another type, so callers assert on
  // the result.
  WeatherPropertiesWindowController* openProperties() {
    document->agentWindowController()->showPropertiesView();
    auto* window = dynamic_cast<WeatherPropertiesWindowController*>(
        document->windowOfClass(QStringLiteral("WeatherPropertiesWindowController")));
    return window;
  }
  // Finds a property's row as the list currently shows it, in the filter's numbering rather than
  // the model's. The number goes stale as soon as filtering or sorting changes, so tests ask again
  // instead of keeping it. A result of -1 means the key is filtered out or unknown.
  int rowOf(WeatherPropertiesViewController& list, const QString& key) {
    for (int row = 0; row < list.filter()->rowCount(); ++row)
      if (list.filter()->index(row, 0).data(Qt::UserRole).toString() == key) return row;
    return -1;
  }

  // Declared first and so destroyed last: the folder and the site file in it outlast the other
  // members.
  QTemporaryDir dir;
  SavePanel panel;
  AlertRecorder alerts;
  // Set to null after each close, so that TearDown doesn't close the same document twice.
  CXDocument* document = nullptr;
  // Taken from the document and valid only as long as it is; fetch it again after reopening.
  WeatherAgent* agent = nullptr;
};

// Builds a two-column grid, saves and closes the site, then checks that the reopened custodian
// comes back with the same properties and start date and fetches its readings unprompted.
TEST_F(SiteWindowsTest, CustodianOpensFromTheAgentWindowAndTheGaugesAndReopensWithTheSite) {
  document->agentWindowController()->showDataCustodianView();
  auto* custodian = dynamic_cast<DataCustodianWindowController*>(
      document->windowOfClass(QStringLiteral("DataCustodianWindowController")));
  ASSERT_TRUE(custodian);
  EXPECT_TRUE(custodian->isWindowVisible());
  EXPECT_EQ(custodian->windowTitle(), QStringLiteral("Custodian - Backyard"));
  DataCustodianViewController* view = custodian->viewController();
  // The range is set before any property is added, so each fetch already covers the seeded day.
  // The last reading, at 84600 seconds, lies before the end at 86400.
  view->dataClusterViewController()->setFromDateValue(QDateTime::fromSecsSinceEpoch(1262304000));
  view->dataClusterViewController()->setToDateValue(QDateTime::fromSecsSinceEpoch(1262304000 + 86400));

  // What a gauge's "Add To Custodian" does, through the site's registry.
  CXDocumentWindows::setCurrent(&document->documentWindows());
  CXPropertyWindowActions::addToDataCustodian(agent->propertyForKey(QStringLiteral("outdoorTemperature")), nullptr);
  // (A second one while the first fetch runs would cancel it.)
  ASSERT_TRUE(waitUntil([&] { return !view->isWorking(); }));
  CXPropertyWindowActions::addToDataCustodian(agent->propertyForKey(QStringLiteral("outdoorHumidity")), nullptr);
  // Two tables of 48 readings make 48 rows, not 96, because readings with the same time share a
  // row. The row count alone could already be met by the first property, so the wait also needs
  // the second fetch to be over.
  ASSERT_TRUE(waitUntil([&] { return !view->isWorking() && view->gridRowCount() == 48; }));
  EXPECT_EQ(view->gridTables(), (QStringList{"outdoorTemperature", "outdoorHumidity"}));
  custodian->window()->resize(1000, 560);
  const QImage shot = station_ui_test::grabbed(*custodian->window());
  ASSERT_TRUE(shot.save(screenshotPath(QStringLiteral("data-custodian"))));
  EXPECT_TRUE(view->tableView()->isVisible());
  // The picture shows the grid of readings and the window's texts.
  EXPECT_TRUE(showsDrawn(shot, *custodian->window(), *view->tableView()->viewport(), 16));
  EXPECT_TRUE(showsTexts(shot, *custodian->window()));

  // A true result would be an error, so false means the save succeeded.
  ASSERT_FALSE(document->saveDocument());
  // The path is read now because the document can't be asked once it is closed.
  const QString path = document->fileName();
  closeAndWait(document);
  document = nullptr;
  OptionalError failure;
  document = CXDocumentController::sharedDocumentController().openDocument(path, true, &failure);
  ASSERT_TRUE(document) << (failure ? failure->localizedDescription().toStdString() : "");
  agent = document->agent();
  custodian = dynamic_cast<DataCustodianWindowController*>(
      document->windowOfClass(QStringLiteral("DataCustodianWindowController")));
  ASSERT_TRUE(custodian);
  EXPECT_TRUE(custodian->isWindowVisible());
  view = custodian->viewController();
  EXPECT_EQ(view->agent(), agent);
  // Nothing here presses Refresh: the reopened window must start its own fetch and reach the same
  // 48 rows.
  ASSERT_TRUE(waitUntil([&] { return !view->isWorking() && view->gridRowCount() == 48; }));
  EXPECT_EQ(view->infoTableArray().size(), 2);
  EXPECT_EQ(view->dataClusterViewController()->fromDateValue(), QDateTime::fromSecsSinceEpoch(1262304000));
}

// Opens four kinds of report window, then checks that all four return with the site and that the
// extrema report keeps its all-time range.
TEST_F(SiteWindowsTest, ReportsOpenFromTheSiteAndReopenWithIt) {
  auto* extrema = dynamic_cast<ExtremaReportWindowController*>(document->showExtremaReportWindow());
  ASSERT_TRUE(extrema);
  // The window reports today at once; a new range takes effect with Refresh.
  ASSERT_TRUE(waitUntil([&] { return !extrema->pageHtml().isEmpty(); }));
  extrema->dataClusterViewController()->setDateRangeAllTime();
  extrema->dataClusterViewController()->refreshButton()->click();
  ASSERT_TRUE(waitUntil([&] { return extrema->pageHtml().contains(QStringLiteral("For All Time")); }));
  EXPECT_TRUE(extrema->pageHtml().contains(QStringLiteral("<th>Property</th>")));
  document->showDatabaseReportWindow();
  auto* database = dynamic_cast<DatabaseReportWindowController*>(
      document->windowOfClass(QStringLiteral("DatabaseReportWindowController")));
  ASSERT_TRUE(database);
  // The 96 records are the two seeded tables of 48 each, so the report must count across tables
  // and find nothing else stored.
  ASSERT_TRUE(waitUntil([&] { return database->pageHtml().contains(QStringLiteral("<h2>Total Records: 96</h2>")); }));
  EXPECT_EQ(database->window()->windowTitle(), QStringLiteral("Database Report - Backyard"));
  document->showSiteReportWindow();
  ASSERT_TRUE(document->windowOfClass(QStringLiteral("SiteReportWindowController")));
  document->showWeatherSummaryWindow();
  ASSERT_TRUE(document->windowOfClass(QStringLiteral("WeatherSummaryWindowController")));
  // Copied before the close, since the window behind extrema doesn't outlive its document.
  const QString title = extrema->windowTitle();

  ASSERT_FALSE(document->saveDocument());
  const QString path = document->fileName();
  closeAndWait(document);
  document = nullptr;
  OptionalError failure;
  document = CXDocumentController::sharedDocumentController().openDocument(path, true, &failure);
  ASSERT_TRUE(document) << (failure ? failure->localizedDescription().toStdString() : "");
  extrema = dynamic_cast<ExtremaReportWindowController*>(
      document->windowOfClass(QStringLiteral("ExtremaReportWindowController")));
  ASSERT_TRUE(extrema);
  EXPECT_EQ(extrema->windowTitle(), title);
  EXPECT_EQ(extrema->agent(), document->agent());
  // An all-time range has the distant past as its start date, so this shows that the range itself
  // was restored and not replaced by today's.
  EXPECT_EQ(extrema->dataClusterViewController()->fromDateValue(), DataClusterViewController::distantPast());
  ASSERT_TRUE(waitUntil([&] { return extrema->pageHtml().contains(QStringLiteral("For All Time")); }));
  EXPECT_TRUE(document->windowOfClass(QStringLiteral("DatabaseReportWindowController")));
  EXPECT_TRUE(document->windowOfClass(QStringLiteral("SiteReportWindowController")));
  EXPECT_TRUE(document->windowOfClass(QStringLiteral("WeatherSummaryWindowController")));
}

// Saves while a long fetch is still running, then checks that neither the grid nor the table has
// lost a row and that no alert appeared.
TEST_F(SiteWindowsTest, SavingDuringAMillionRowReadLosesNothing) {
  QList<DBTimedValue> rows;
  rows.reserve(1000000);
  // One reading a minute gives every row its own time, so none can merge with another. The largest
  // time is 1300000000 + 999999 * 60 = 1359999940, which still fits a 32-bit int.
  for (int i = 0; i < 1000000; ++i) rows.append({1300000000 + i * 60, QString::number(50 + i % 40)});
  ASSERT_TRUE(document->db()->insertValues(QStringLiteral("outdoorDewPoint"), rows).isOK());
  // Drops the million value strings before the window reads the same rows back.
  rows.clear();
  document->showDataCustodianWindow();
  auto* custodian = dynamic_cast<DataCustodianWindowController*>(
      document->windowOfClass(QStringLiteral("DataCustodianWindowController")));
  ASSERT_TRUE(custodian);
  DataCustodianViewController* view = custodian->viewController();
  view->dataClusterViewController()->setDateRangeAllTime();
  view->addProperties({QStringLiteral("outdoorDewPoint")});
  // The test depends on this: if the read were already over, the save below would no longer happen
  // in the middle of one.
  ASSERT_TRUE(view->isWorking());
  // The window answers while it reads.
  EXPECT_EQ(view->dataClusterViewController()->refreshButton()->text(), QStringLiteral("Cancel"));
  EXPECT_TRUE(view->progressIndicator()->isVisible());
  EXPECT_FALSE(document->saveDocument());
  // A million rows need far longer than the other waits, hence the explicit limit of two minutes.
  ASSERT_TRUE(waitUntil([&] { return !view->isWorking(); }, std::chrono::seconds(120)));
  EXPECT_EQ(view->gridRowCount(), 1000000);
  // Starts at zero, so a query that fails or returns no row also fails the comparison below.
  qint64 stored = 0;
  document->db()->executeSQL(QStringLiteral("SELECT COUNT(*) FROM outdoorDewPoint;"), [&](const DBRowReader& row) {
    stored = row.integerValue(0);
    return true;
  });
  EXPECT_EQ(stored, 1000000);
  EXPECT_TRUE(alerts.alerts.isEmpty());
}

// Follows one properties window through its context menus, a drag, the custodian and the filters,
// then through a save and reopening. The steps build on each other: the values set at the start
// decide which rows the filters keep later.
TEST_F(SiteWindowsTest, PropertiesListMenuDragAndLiveFilters) {
  WeatherPropertiesWindowController* window = openProperties();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Properties - Backyard"));
  WeatherPropertiesViewController& list = *window->viewController();
  CXProperty* temperature = agent->propertyForKey(QStringLiteral("outdoorTemperature"));
  CXProperty* humidity = agent->propertyForKey(QStringLiteral("outdoorHumidity"));
  // These two properties now have live values, which keeps them in the list when rows without a
  // value are filtered out further down.
  temperature->setValue(71.5);
  humidity->setValue(44);

  // Two graph windows are open: "Add To Graph" lists the newer first.
  document->showGraphWindow(QStringLiteral("G1"), {temperature}, std::nullopt, std::nullopt);
  document->showGraphWindow(QStringLiteral("G2"), {humidity}, std::nullopt, std::nullopt);
  QTableView& table = *list.tableView();
  // The menu is asked for at a point computed from a row's rectangle, so the table needs a real
  // size and a finished layout first.
  table.resize(800, 600);
  QApplication::processEvents();
  const int numeric = rowOf(list, QStringLiteral("outdoorTemperature"));
  ASSERT_GE(numeric, 0);
  std::unique_ptr<QMenu> menu(list.tableView()->menuForEvent(table.visualRect(list.filter()->index(numeric, 0)).center(), true));
  EXPECT_EQ(menu->title(), QStringLiteral("Contextual Menu"));
  EXPECT_EQ(titles(*menu), (QStringList{"Add To Custodian", "Show Graph", "Add To Graph", "Reset Value"}));
  ASSERT_TRUE(menu->actions().at(2)->menu());
  EXPECT_EQ(titles(*menu->actions().at(2)->menu()), (QStringList{"G2", "G1"}));
  // Only a menu was requested, yet the row is now selected: opening the menu on a row selects it,
  // and the menu's commands act on that selection.
  EXPECT_EQ(list.selectedProperties(), QList<CXProperty*>{temperature});

  const int text = rowOf(list, QStringLiteral("forecast"));
  ASSERT_GE(text, 0);
  // Brings the row into view, so that the centre of its rectangle is a point the user could really
  // click.
  table.scrollTo(list.filter()->index(text, 0));
  menu.reset(list.tableView()->menuForEvent(table.visualRect(list.filter()->index(text, 0)).center(), true));
  // A text property can't be graphed, so both graph entries are absent.
  EXPECT_EQ(titles(*menu), (QStringList{"Add To Custodian", "Reset Value"}));

  // Two numeric rows: "Show Graph" opens the two choices.
  table.selectRow(numeric);
  // Select without Clear adds this row to the one chosen by selectRow, leaving two rows selected.
  table.selectionModel()->select(list.filter()->index(rowOf(list, QStringLiteral("outdoorHumidity")), 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // The point lies outside every row, so the menu is built for the two rows already selected.
  menu.reset(list.tableView()->menuForEvent(QPoint(-5, -5), false));
  ASSERT_TRUE(menu->actions().at(1)->menu());
  EXPECT_EQ(titles(*menu->actions().at(1)->menu()), (QStringList{"Single Window", "Separate Windows"}));

  // Dragging rows 5 and 2 carries the keys of row 2, then row 5.
  std::unique_ptr<QMimeData> mime(list.writeRows({5, 2}));
  // The format name is made from the agent's identifier, so a drag is tied to the agent it came
  // from.
  const QString type = PropertyDragData::mimeType(agent->uniqueIdentifier());
  ASSERT_TRUE(mime->hasFormat(type));
  EXPECT_EQ(PropertyDragData::decode(mime->data(type)),
            (QStringList{list.filter()->index(2, 0).data(Qt::UserRole).toString(),
                         list.filter()->index(5, 0).data(Qt::UserRole).toString()}));

  // "Add To Custodian" opens the custodian with the selected properties.
  table.selectRow(numeric);
  list.addToDataCustodian();
  auto* custodian = dynamic_cast<DataCustodianWindowController*>(
      document->windowOfClass(QStringLiteral("DataCustodianWindowController")));
  ASSERT_TRUE(custodian);
  EXPECT_EQ(custodian->viewController()->gridTables(), QStringList{QStringLiteral("outdoorTemperature")});
  // Lets the fetch finish, so that it doesn't run on into the filter checks and the save.
  ASSERT_TRUE(waitUntil([&] { return !custodian->viewController()->isWorking(); }));

  // The filters follow live values and keep the selection.
  table.selectRow(rowOf(list, QStringLiteral("outdoorTemperature")));
  list.searchField()->setText(QStringLiteral("outdoor"));
  const int shown = list.filter()->rowCount();
  // More than two rows must match, so that besides temperature and humidity there is at least one
  // without a value for the next filter to remove.
  EXPECT_GT(shown, 2);
  list.setUninitializedValueFlag(true);
  const int withValues = list.filter()->rowCount();
  EXPECT_LT(withValues, shown);
  EXPECT_GE(rowOf(list, QStringLiteral("outdoorTemperature")), 0);
  EXPECT_GE(rowOf(list, QStringLiteral("outdoorHumidity")), 0);
  // The dew point had no value and was filtered out; its first value must add exactly one row. The
  // list catches up on a later turn of the event loop, hence the wait.
  agent->propertyForKey(QStringLiteral("outdoorDewPoint"))->setValue(50);
  ASSERT_TRUE(waitUntil([&] { return list.filter()->rowCount() == withValues + 1; }));
  // The opposite case: a property that loses its value must leave the list.
  humidity->invalidate();
  ASSERT_TRUE(waitUntil([&] { return rowOf(list, QStringLiteral("outdoorHumidity")) < 0; }));
  // The model tells the filter of changed rows together, on a later turn of the event loop.
  int notices = 0;
  QObject counting;
  // The counting object is the connection's context. It is declared after notices and so destroyed
  // first, which ends the connection before the counter goes away.
  QObject::connect(list.model(), &QAbstractItemModel::dataChanged, &counting, [&notices] { ++notices; });
  // Humidity gets a value again but is hidden, so having a value must not be enough to bring its
  // row back.
  humidity->setVisible(false);
  humidity->setValue(45);
  // Humidity was already missing from the list, so checking at once would prove nothing. Waiting
  // for a notice makes sure the model has reported a change before the row's absence is tested.
  ASSERT_TRUE(waitUntil([&] { return notices >= 1; }));
  EXPECT_LT(rowOf(list, QStringLiteral("outdoorHumidity")), 0);
  EXPECT_EQ(list.selectedProperties(), QList<CXProperty*>{temperature});
  humidity->setVisible(true);
  ASSERT_TRUE(waitUntil([&] { return rowOf(list, QStringLiteral("outdoorHumidity")) >= 0; }));
  list.setUninitializedValueFlag(false);
  // With the value filter off, the rows without values return, and the count matches the one taken
  // with the search text alone.
  EXPECT_EQ(list.filter()->rowCount(), shown);
  EXPECT_EQ(list.selectedProperties(), QList<CXProperty*>{temperature});
  // Keeps the count so far, so that the wait below ends on a new notice and not on an earlier one.
  const int noticesBefore = notices;
  temperature->setValue(72.0);
  ASSERT_TRUE(waitUntil([&] { return notices > noticesBefore; }));
  EXPECT_EQ(list.selectedProperties(), QList<CXProperty*>{temperature});

  window->window()->resize(860, 520);
  {
    const QImage shot = station_ui_test::grabbed(*window->window());
    ASSERT_TRUE(shot.save(screenshotPath(QStringLiteral("properties-window"))));
    // The picture shows the list of properties.
    EXPECT_TRUE(showsDrawn(shot, *window->window(), *table.viewport(), 16));
  }

  // The last menu is deleted while the list that built it still exists.
  menu.reset();
  // The search survives the site.
  ASSERT_FALSE(document->saveDocument());
  const QString path = document->fileName();
  closeAndWait(document);
  document = nullptr;
  OptionalError failure;
  document = CXDocumentController::sharedDocumentController().openDocument(path, true, &failure);
  ASSERT_TRUE(document);
  auto* reopened = dynamic_cast<WeatherPropertiesWindowController*>(
      document->windowOfClass(QStringLiteral("WeatherPropertiesWindowController")));
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->isWindowVisible());
  EXPECT_EQ(reopened->viewController()->searchField()->text(), QStringLiteral("outdoor"));
  EXPECT_EQ(reopened->viewController()->agent(), document->agent());
}

// The Properties window of a new site, read in the order it shows its rows: the agent's own
// order, with no sort mark until the user sorts by a column (then the rows follow the mark).
// Every row that can be graphed shows its colour, the first twelve all different; a text row is
// never graphed, so it shows no colour and takes none from the others.
TEST_F(SiteWindowsTest, PropertiesShowTheirColoursInTheOrderShownAndAMarkOnlyWhenSorted) {
  WeatherPropertiesWindowController* window = openProperties();
  ASSERT_TRUE(window);
  WeatherPropertiesViewController& list = *window->viewController();
  QTableView& table = *list.tableView();
  QHeaderView& header = *table.horizontalHeader();
  QApplication::processEvents();
  // Qt reports section -1 when no column carries the sort mark.
  EXPECT_EQ(header.sortIndicatorSection(), -1) << "no column is sorted yet";
  const int colour = WeatherPropertiesModel::kGraphColor;
  QStringList shownKeys;
  QStringList colours;
  int texts = 0;
  for (int row = 0; row < list.filter()->rowCount(); ++row) {
    const QModelIndex cell = list.filter()->index(row, colour);
    const QString key = list.filter()->index(row, 0).data(Qt::UserRole).toString();
    shownKeys << key;
    // Each key shown must lead back to a property of the agent, since the checks below compare the
    // cell with that property.
    CXProperty* property = agent->propertyForKey(key);
    ASSERT_TRUE(property) << key.toStdString();
    SCOPED_TRACE(key.toStdString());
    if (property->isStringProperty()) {
      ++texts;
      EXPECT_TRUE(cell.data(Qt::DisplayRole).toString().isEmpty());
      EXPECT_TRUE(cell.data(Qt::DecorationRole).isNull());
      EXPECT_TRUE(property->graphColorName().isEmpty());
      // Text rows stay out of colours, so the count of twelve below covers only rows that can be
      // graphed.
      continue;
    }
    const QString name = cell.data(Qt::DisplayRole).toString();
    EXPECT_TRUE(plotColorNamed(name));
    EXPECT_FALSE(cell.data(Qt::DecorationRole).isNull());
    colours << name;
  }
  // Has to be fatal: the next check takes an iterator twelve places in, which a shorter list
  // wouldn't have.
  ASSERT_GT(colours.size(), 12);
  EXPECT_GT(texts, 0);
  EXPECT_EQ(QSet<QString>(colours.begin(), colours.begin() + 12).size(), 12) << colours.join(u", ").toStdString();
  QStringList agentOrder;
  // The expected order leaves out hidden properties, as the list does, but keeps the text ones.
  for (CXProperty* property : agent->properties())
    if (property->visible()) agentOrder << property->propertyName();
  EXPECT_EQ(shownKeys, agentOrder);

  // Sorted by a click on the Property header: the mark and the rows agree.
  table.sortByColumn(WeatherPropertiesModel::kName, Qt::AscendingOrder);
  EXPECT_EQ(header.sortIndicatorSection(), int(WeatherPropertiesModel::kName));
  QStringList names;
  for (int row = 0; row < list.filter()->rowCount(); ++row) names << list.filter()->index(row, 0).data().toString();
  QStringList sorted = names;
  // The sort ignores case and is stable, so names that differ only in case keep the order the list
  // gave them and can't cause a false mismatch.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  EXPECT_EQ(names, sorted);
  // Without this the test could pass with no sorting at all, if the agent's own order happened to
  // be alphabetical.
  EXPECT_NE(names.first(), agent->propertyForKey(shownKeys.first())->name()) << "the order did change";
}

// Prints to a PDF and reads its text back with pdftotext, so the checks see what reaches the paper
// and not the HTML behind it. Skipped where that tool isn't installed.
TEST_F(SiteWindowsTest, PrintedPageShowsEveryPropertyAsText) {
  if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) GTEST_SKIP() << "pdftotext is missing";
  WeatherPropertiesWindowController* window = openProperties();
  ASSERT_TRUE(window);
  // A name that looks like markup. Put into the page unescaped, it would print as a bold x and its
  // tags would be missing from the extracted text.
  agent->propertyForKey(QStringLiteral("outdoorTemperature"))->setName(QStringLiteral("<b>x</b>"));
  agent->propertyForKey(QStringLiteral("outdoorTemperature"))->setValue(70.0);
  const QString pdf = dir.filePath(QStringLiteral("properties.pdf"));
  // The runner receives the finished page and writes it to a file. It must be set before
  // printDocument is called, and it refers to the local pdf path, so it is of use only within this
  // test.
  WeatherPropertiesViewController::setPrintRunner([&](QTextDocument& page, QWidget*) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    page.print(&printer);
  });
  window->printDocument();
  QProcess text;
  // The layout option keeps the columns arranged as on the page, and the final dash sends the text
  // to standard output, where it is read below.
  text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  ASSERT_TRUE(text.waitForFinished(kChildProgramWaitMs));
  const QString page = QString::fromUtf8(text.readAllStandardOutput());
  EXPECT_TRUE(page.contains(QStringLiteral("Weather Properties")));
  EXPECT_TRUE(page.contains(QStringLiteral("Reported at")));
  for (const char* header : {"Property", "Value", "Last Updated", "Min Today", "Max Today"})
    EXPECT_TRUE(page.contains(QString::fromLatin1(header))) << header;
  EXPECT_TRUE(page.contains(QStringLiteral("<b>x</b>"))) << page.toStdString();
  // Properties that have no value yet must still be printed, with N/A in place of a reading.
  EXPECT_TRUE(page.contains(QStringLiteral("N/A")));
  // The value was set as the number 70.0, and the page must keep the decimal place instead of
  // shortening it to 70.
  EXPECT_TRUE(page.contains(QStringLiteral("70.0")));
}

}  // namespace
