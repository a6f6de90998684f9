// The historical graph on a real site database: thinning, the axes' tick rules, pan and zoom
// moving the date strip without a read, unit and colour changes without a read, the info table,
// the overlays, the tool tip, database errors, printing, the archive through a save and reopen,
// and the document's ways of opening a graph.

#include <gtest/gtest.h>

#include <qcustomplot.h>
#include <QApplication>
#include <QFile>
#include <QMap>
#include <QMouseEvent>
#include <QPrinter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>

#include "CXProperty.h"
#include "Site/CXSitePackage.h"
#include "SiteDataTestSupport.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXDocumentWindows.h"
#include "Widgets/ui/CXWindowController.h"
#include "ui/AgentWindowController.h"
#include "ui/CXDocument.h"
#include "ui/ShellTestSupport.h"
#include "ui/SiteData/PlotSupport.h"
#include "ui/SiteData/PlotViewController.h"
#include "ui/SiteData/PlotWindowController.h"
#include "ui/SiteData/WeatherPropertiesViewController.h"
#include "ui/SiteData/WeatherPropertiesWindowController.h"
#include <QToolButton>
#include <QTableView>
#include <QComboBox>
#include <QStandardItemModel>
#include "ui/ChildProgramWait.h"

namespace {

using shell_test::AlertRecorder;
using site_data_test::DavisSite;
using testing_support::ScopedTimeZone;
using testing_support::waitUntil;

const QString kTemperature = QStringLiteral("outdoorTemperature");
const QString kHumidity = QStringLiteral("outdoorHumidity");
const QString kDewPoint = QStringLiteral("outdoorDewPoint");
const QString kBarometer = QStringLiteral("relativeBarometricPressure");
const QString kWindSpeed = QStringLiteral("windSpeed");

// Rows of `count` readings every `step` seconds from `start`, values from `value(i)`.
QList<QPair<qint64, QString>> series(qint64 start, qint64 step, int count, const std::function<double(int)>& value) {
  QList<QPair<qint64, QString>> rows;
  for (int i = 0; i < count; ++i) rows.append({start + i * step, QString::number(value(i), 'f', 3)});
  return rows;
}

class PlotViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DataClusterViewController::setSettleIntervalForTesting(10);
    property(kTemperature)->setUnit(QStringLiteral("Fahrenheit"));
  }
  void TearDown() override { DataClusterViewController::setSettleIntervalForTesting(1000); }

  CXProperty* property(const QString& key) { return site.agent->propertyForKey(key); }

  // A graph of `tables` over [from, to], shown, with its first read drawn.
  std::unique_ptr<PlotViewController> graphOf(const QStringList& tables, qint64 from, qint64 to) {
    auto graph = std::make_unique<PlotViewController>();
    graph->initWithAgent(site.agent.get(), tables, QDateTime::fromSecsSinceEpoch(from), QDateTime::fromSecsSinceEpoch(to));
    graph->view()->resize(900, 600);
    graph->view()->show();
    EXPECT_TRUE(waitUntil([&] { return graph->plotData().has_value() && !graph->isWorking(); }));
    return graph;
  }
  void refresh(PlotViewController& graph) {
    const int before = graph.fetchCount();
    graph.acquirePlot();
    EXPECT_EQ(graph.fetchCount(), before + 1);
    ASSERT_TRUE(waitUntil([&] { return !graph.isWorking(); }));
  }
  // A press at the plot area's centre, a move `pixels` to the left and the release.
  static void dragLeft(QCustomPlot& plot, int pixels) {
    const QPoint centre = plot.axisRect()->rect().center();
    const QPoint moved = centre - QPoint(pixels, 0);
    QMouseEvent press(QEvent::MouseButtonPress, centre, plot.mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&plot, &press);
    QMouseEvent move(QEvent::MouseMove, moved, plot.mapToGlobal(moved), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&plot, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, moved, plot.mapToGlobal(moved), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&plot, &release);
  }
  // One step of the wheel away from the user at the plot area's centre (a zoom in).
  static void wheelUp(QCustomPlot& plot) {
    const QPoint centre = plot.axisRect()->rect().center();
    QWheelEvent wheel(QPointF(centre), QPointF(plot.mapToGlobal(centre)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&plot, &wheel);
  }
  static qint64 stripFrom(PlotViewController& graph) {
    return graph.dataClusterViewController()->fromDateValue().toSecsSinceEpoch();
  }
  static qint64 stripTo(PlotViewController& graph) { return graph.dataClusterViewController()->toDateValue().toSecsSinceEpoch(); }
  static QVariantMap rowOf(PlotViewController& graph, const QString& table) {
    for (const QVariantMap& row : graph.infoTableArray())
      if (row.value(QStringLiteral("table")).toString() == table) return row;
    return {};
  }

  ScopedTimeZone zone{"UTC"};
  DavisSite site;
  AlertRecorder alerts;
};

// The rule as written: counting from the last entry back (0), entries whose place is not a
// multiple of s = n / 1024 go.
QList<qsizetype> literalThinning(qsizetype n) {
  std::vector<qsizetype> entries;
  for (qsizetype i = 0; i < n; ++i) entries.push_back(i);
  if (n >= 2048) {
    const qsizetype s = n / 1024;
    std::vector<qsizetype> kept;
    for (qsizetype i = 0; i < n; ++i)
      if ((n - 1 - i) % s == 0) kept.push_back(entries[i]);
    entries = kept;
  }
  return QList<qsizetype>(entries.begin(), entries.end());
}

TEST(PlotThinningTest, KeepsBetween1024And1536EntriesAndTheLast) {
  struct Case {
    qsizetype n;
    qsizetype kept;
  };
  for (const Case& c : {Case{1, 1}, Case{2047, 2047}, Case{2048, 1024}, Case{3000, 1500}, Case{3071, 1536},
                        Case{4096, 1024}, Case{1000000, 1025}}) {
    const QList<qsizetype> kept = PlotData::keptPositions(c.n);
    EXPECT_EQ(kept.size(), c.kept) << c.n;
    EXPECT_EQ(kept.last(), c.n - 1) << c.n;
  }
  QRandomGenerator random(29);
  for (int round = 0; round < 200; ++round) {
    const qsizetype n = random.bounded(1, 20000);
    ASSERT_EQ(PlotData::keptPositions(n), literalThinning(n)) << n;
  }
}

TEST_F(PlotViewTest, ThinsAResultOf2048TimesTo1024PointsKeepingTheLastReading) {
  property(kTemperature)->setGraphColorName(QStringLiteral("Red"));
  site.store(kTemperature, series(100000, 60, 2048, [](int i) { return 50.0 + i % 7; }));
  auto graph = graphOf({kTemperature}, 0, 100000 + 60 * 2048);
  ASSERT_TRUE(graph->plotData());
  EXPECT_EQ(graph->plotData()->time.size(), 1024);
  EXPECT_EQ(graph->plotData()->time.last(), 100000 + 60 * 2047);
  EXPECT_EQ(graph->curvePointCount(kTemperature), 1024);
  // The statistics count every stored reading, not the points drawn.
  EXPECT_EQ(rowOf(*graph, kTemperature).value(QStringLiteral("points")).toInt(), 2048);

  site.store(kHumidity, series(100000, 60, 2047, [](int) { return 40.0; }));
  property(kHumidity)->setGraphColorName(QStringLiteral("Blue"));
  graph->removeTablesAndRefresh({kTemperature});
  graph->addProperties({kHumidity});
  ASSERT_TRUE(waitUntil([&] { return !graph->isWorking(); }));
  EXPECT_EQ(graph->plotData()->time.size(), 2047);
  EXPECT_EQ(graph->curvePointCount(kHumidity), 2047);
}

// Every property of a new site has a colour the graphs draw in, the same on every new site of the
// station; the properties share the default colours out evenly, texts among them, so the first
// twelve rows of the properties differ.
TEST(GraphColourDefaultTest, EveryPropertyStartsWithADefaultColourTheGraphsDraw) {
  for (const QString& name : CXProperty::graphColorNames()) EXPECT_TRUE(plotColorNamed(name)) << name.toStdString();
  DavisSite first;
  DavisSite second;
  QMap<QString, int> uses;
  QStringList colours;
  bool textAmongTheFirst = false;
  bool hiddenAmongTheFirst = false;
  for (CXProperty* p : first.agent->properties()) {
    EXPECT_EQ(p->graphColorName(), second.agent->propertyForKey(p->propertyName())->graphColorName());
    // A text draws no curve and shows no colour: it takes none from the numbers.
    if (p->isStringProperty()) {
      EXPECT_EQ(p->graphColorName(), QString()) << p->propertyName().toStdString();
      if (colours.size() < 12) textAmongTheFirst = true;
      continue;
    }
    EXPECT_TRUE(plotColorNamed(p->graphColorName())) << p->propertyName().toStdString();
    // A hidden property shows no row: the colours differ among the rows the window shows.
    if (!p->visible()) {
      if (colours.size() < 12) hiddenAmongTheFirst = true;
      continue;
    }
    colours << p->graphColorName();
    ++uses[p->graphColorName()];
  }
  ASSERT_GT(colours.size(), 12);
  EXPECT_TRUE(textAmongTheFirst);  // the cases that once took colours no row showed
  EXPECT_TRUE(hiddenAmongTheFirst);
  EXPECT_EQ(QSet<QString>(colours.begin(), colours.begin() + 12).size(), 12);
  EXPECT_EQ(uses.size(), 12);
  const auto [fewest, most] = std::minmax_element(uses.cbegin(), uses.cend());
  EXPECT_LE(*most - *fewest, 1);
  // A colour given by hand counts: the next property takes another.
  QList<CXProperty*> others;
  auto red = CXProperty::temperaturePropertyNamed(QStringLiteral("a"), QStringLiteral("A"));
  red->setGraphColorName(QStringLiteral("Red"));
  others << red.get();
  EXPECT_EQ(CXProperty::defaultGraphColorName(others), QStringLiteral("Cyan"));
  // A text's or a hidden property's colour (from an older site) shows nowhere: it does not count.
  auto text = CXProperty::stringPropertyNamed(QStringLiteral("b"), QStringLiteral("B"));
  text->setGraphColorName(QStringLiteral("Cyan"));
  auto hidden = CXProperty::temperaturePropertyNamed(QStringLiteral("c"), QStringLiteral("C"));
  hidden->setGraphColorName(QStringLiteral("Cyan"));
  hidden->setVisible(false);
  others << text.get() << hidden.get();
  EXPECT_EQ(CXProperty::defaultGraphColorName(others), QStringLiteral("Cyan"));
  EXPECT_EQ(CXProperty::defaultGraphColorName({}), QStringLiteral("Red"));
}

// The program's own default colour (the test sets none), a curve from thousands of stored rows
// thinned to a quarter, and statistics of every row: the highest and the lowest reading stand
// where the thinned curve has no point.
TEST_F(PlotViewTest, ACurveInItsDefaultColourWithTheStatisticsOfEveryStoredRow) {
  const std::optional<QColor> colour = plotColorNamed(property(kTemperature)->graphColorName());
  ASSERT_TRUE(colour) << property(kTemperature)->graphColorName().toStdString();
  const qint64 start = 1700000000;
  const int count = 5000;
  QList<QPair<qint64, QString>> rows = series(start, 60, count, [](int i) { return 55.0 + 4.0 * std::sin(i / 300.0); });
  rows[1000].second = QStringLiteral("95.500");
  rows[2001].second = QStringLiteral("12.250");
  double sum = 0.0;
  for (const auto& row : rows) sum += double(row.second.toFloat());
  site.store(kTemperature, rows);
  auto graph = graphOf({kTemperature}, start, start + 60 * count);

  // 5000 times thinned with step 4: rows 3, 7, ... stay, 1000 and 2001 do not.
  ASSERT_EQ(graph->curvePointCount(kTemperature), 1250);
  QCPGraph* curve = graph->graph()->graph(0);
  bool found = false;
  const QCPRange drawn = curve->getValueRange(found);
  EXPECT_LT(drawn.upper, 59.5);
  EXPECT_GT(drawn.lower, 50.5);
  const QVariantMap row = rowOf(*graph, kTemperature);
  EXPECT_EQ(row.value(QStringLiteral("points")).toInt(), count);
  EXPECT_NEAR(row.value(QStringLiteral("maximum")).toDouble(), 95.5, 1e-4);
  EXPECT_NEAR(row.value(QStringLiteral("minimum")).toDouble(), 12.25, 1e-4);
  EXPECT_NEAR(row.value(QStringLiteral("average")).toDouble(), sum / count, 1e-4);
  EXPECT_EQ(row.value(QStringLiteral("color")).toString(), property(kTemperature)->graphColorName());
  EXPECT_EQ(graph->infoTableView()->model()->index(0, 6).data().toString(), QStringLiteral("5000"));

  const QImage shot = station_ui_test::grabbed(*graph->view());
  EXPECT_TRUE(shot.save(station_ui_test::screenshotPath(QStringLiteral("graph-default-colour"))));
  const QRect area = graph->graph()->axisRect()->rect().translated(graph->graph()->mapTo(graph->view(), QPoint()));
  int drawnPixels = 0;
  for (int y = area.top(); y < area.bottom(); ++y)
    for (int x = area.left(); x < area.right(); ++x)
      if (const QColor p = shot.pixelColor(x, y); std::abs(p.red() - colour->red()) <= 2 &&
                                                   std::abs(p.green() - colour->green()) <= 2 &&
                                                   std::abs(p.blue() - colour->blue()) <= 2)
        ++drawnPixels;
  EXPECT_GT(drawnPixels, 300);

  // In another unit, the same rows' statistics.
  property(kTemperature)->setUnit(QStringLiteral("Celsius"));
  EXPECT_NEAR(rowOf(*graph, kTemperature).value(QStringLiteral("maximum")).toDouble(), (95.5 - 32.0) * 5.0 / 9.0, 1e-4);
  EXPECT_EQ(rowOf(*graph, kTemperature).value(QStringLiteral("points")).toInt(), count);
}

// A site another program filled: every 48th row holds no reading (NULL, or a text with no number
// in front). Those rows are gaps in the line, as where no row is, never a fall to 0 °F (or
// -17.8 °C) that the figures beside the graph know nothing of.
TEST_F(PlotViewTest, ARowWithNoReadingIsAGapInTheLineAndNoFallToZero) {
  const std::optional<QColor> colour = plotColorNamed(property(kTemperature)->graphColorName());
  ASSERT_TRUE(colour);
  const qint64 start = 1700000000;
  const int count = 480;
  site.store(kTemperature, series(start, 60, count, [](int i) { return 50.0 + 6.0 * std::sin(i / 40.0); }));
  int none = 0;
  for (int i = 24; i < count; i += 48, ++none)
    ASSERT_TRUE(site.db
                    ->executeSQL(QStringLiteral("UPDATE \"outdoorTemperature\" SET value = %1 WHERE time = %2")
                                     .arg(QLatin1String(i % 96 == 24 ? "NULL" : "'---'"))
                                     .arg(start + i * 60),
                                 CXPropertyList())
                    .isOK());
  for (const char* unit : {"Fahrenheit", "Celsius"}) {
    SCOPED_TRACE(unit);
    property(kTemperature)->setUnit(QString::fromLatin1(unit));
    auto graph = graphOf({kTemperature}, start, start + 60 * count);
    QCPGraph* curve = graph->graph()->graph(0);
    ASSERT_TRUE(curve);
    const double lowest = std::strcmp(unit, "Celsius") == 0 ? (44.0 - 32.0) * 5.0 / 9.0 : 44.0;
    int gaps = 0;
    for (auto point = curve->data()->constBegin(); point != curve->data()->constEnd(); ++point) {
      if (std::isnan(point->value)) {
        ++gaps;
        continue;
      }
      EXPECT_GE(point->value, lowest) << qint64(point->key);
    }
    EXPECT_EQ(gaps, none);
    EXPECT_GT(graph->graph()->yAxis->range().lower, lowest - 10.0);

    // Drawn: nothing of the curve below its lowest reading.
    graph->graph()->replot();
    const QImage shot = station_ui_test::grabbed(*graph->view());
    EXPECT_TRUE(shot.save(station_ui_test::screenshotPath(QStringLiteral("graph-no-reading-gaps-%1").arg(unit))));
    const QRect area = graph->graph()->axisRect()->rect().translated(graph->graph()->mapTo(graph->view(), QPoint()));
    const int floor =
        graph->graph()->mapTo(graph->view(), QPoint(0, int(graph->graph()->yAxis->coordToPixel(lowest)))).y() + 3;
    int below = 0, drawn = 0;
    for (int y = area.top(); y < area.bottom(); ++y)
      for (int x = area.left(); x < area.right(); ++x)
        if (const QColor p = shot.pixelColor(x, y); std::abs(p.red() - colour->red()) <= 2 &&
                                                    std::abs(p.green() - colour->green()) <= 2 &&
                                                    std::abs(p.blue() - colour->blue()) <= 2) {
          ++drawn;
          if (y > floor) ++below;
        }
    EXPECT_GT(drawn, 300);
    EXPECT_EQ(below, 0);
  }
}

TEST_F(PlotViewTest, AnEmptyPlotShowsTheStripsRangeAndNeverMovesIt) {
  auto graph = graphOf({kTemperature}, 1700000000, 1700090000);
  EXPECT_EQ(graph->overlayMessage(), QStringLiteral("No Data Available for Date Range"));
  QCustomPlot* plot = graph->graph();
  EXPECT_DOUBLE_EQ(plot->xAxis->range().lower, 1700000000.0);
  EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, 1700090000.0);
  dragLeft(*plot, 150);
  wheelUp(*plot);
  EXPECT_EQ(stripFrom(*graph), 1700000000);
  EXPECT_EQ(stripTo(*graph), 1700090000);
  EXPECT_DOUBLE_EQ(plot->xAxis->range().lower, 1700000000.0);
  EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, 1700090000.0);
  plot->replot();
  // Labels of the strip's days, not of 1970.
  for (const QString& label : plot->xAxis->tickVectorLabels()) EXPECT_FALSE(label.contains(QStringLiteral("/70"))) << label.toStdString();
}

// The colour list opened in a narrow column is as wide as its longest name: "Light Gray" is
// shown whole, not cut to "Lig…ray".
TEST(GraphColorEditorTest, TheListShowsEveryNameWholeInANarrowColumn) {
  QStandardItemModel model(1, 1);
  model.setData(model.index(0, 0), QStringLiteral("Red"), Qt::EditRole);
  QTableView table;
  table.setModel(&model);
  GraphColorDelegate delegate;
  table.setItemDelegate(&delegate);
  table.setColumnWidth(0, 36);
  table.resize(300, 200);
  table.show();
  table.edit(model.index(0, 0));
  auto* list = table.findChild<QComboBox*>(QStringLiteral("graphColorEditor"));
  ASSERT_TRUE(list);
  const int name = list->fontMetrics().horizontalAdvance(QStringLiteral("Light Gray"));
  EXPECT_GE(list->width(), name + list->iconSize().width());
  list->showPopup();
  const int row = list->findText(QStringLiteral("Light Gray"));
  ASSERT_GE(row, 0);
  EXPECT_GE(list->view()->visualRect(list->model()->index(row, 0)).width(), name + list->iconSize().width());
  EXPECT_EQ(list->view()->textElideMode(), Qt::ElideNone);
  list->hidePopup();
}

// All Time has no bounds of its own: its axis spans the stored readings (here 23 months), not
// the centuries of the strip. A property without a reading in the range has no minimum,
// maximum or average, and its row says so instead of 0.00.
TEST_F(PlotViewTest, AllTimeSpansTheReadingsAndARangeWithoutReadingsHasNoFigures) {
  const qint64 first = 1650000000;  // April 2022
  const qint64 last = first + 700 * 86400;
  site.store(kTemperature, {{first, QStringLiteral("41.5")}, {first + 86400, QStringLiteral("77.25")},
                            {last, QStringLiteral("58.75")}});
  property(kTemperature)->setGraphColorName(QStringLiteral("Red"));
  property(kHumidity)->setGraphColorName(QStringLiteral("Blue"));
  auto graph = graphOf({kTemperature, kHumidity}, DataClusterViewController::distantPast().toSecsSinceEpoch(),
                       DataClusterViewController::distantFuture().toSecsSinceEpoch());
  QCustomPlot* plot = graph->graph();
  EXPECT_DOUBLE_EQ(plot->xAxis->range().lower, double(first));
  EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, double(last));
  // The pickers show the extent drawn, while the range read stays All Time for the next Refresh.
  DataClusterViewController& strip = *graph->dataClusterViewController();
  EXPECT_EQ(strip.fromDatePicker()->dateTime().toSecsSinceEpoch(), first);
  EXPECT_EQ(strip.toDatePicker()->dateTime().toSecsSinceEpoch(), last);
  EXPECT_EQ(strip.fromDateValue(), DataClusterViewController::distantPast());
  EXPECT_EQ(strip.toDateValue(), DataClusterViewController::distantFuture());
  plot->replot();
  for (const QString& label : plot->xAxis->tickVectorLabels()) {
    const QString year = label.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char('/'), -1);
    EXPECT_TRUE(year == QLatin1String("22") || year == QLatin1String("23") || year == QLatin1String("24"))
        << label.toStdString();
  }
  // The curve fills the width of the plot, not one column of it.
  const QImage picture = plot->grab().toImage();
  EXPECT_TRUE(picture.save(station_ui_test::screenshotPath(QStringLiteral("graph_all_time"))));
  const QRect area = plot->axisRect()->rect();
  int columnsDrawn = 0;
  for (int x = area.left() + 2; x < area.right() - 2; ++x) {
    bool red = false;
    for (int y = area.top() + 2; y < area.bottom() - 2 && !red; ++y) {
      const QColor c = picture.pixelColor(x, y);
      red = c.red() > 180 && c.green() < 90 && c.blue() < 90;
    }
    columnsDrawn += red ? 1 : 0;
  }
  EXPECT_GT(columnsDrawn, area.width() / 2);

  const QVariantMap empty = rowOf(*graph, kHumidity);
  EXPECT_EQ(empty.value(QStringLiteral("points")).toInt(), 0);
  QAbstractItemModel* model = graph->infoTableView()->model();
  ASSERT_TRUE(model);
  for (int row = 0; row < model->rowCount(); ++row) {
    const bool humidity = graph->infoTableArray().at(row).value(QStringLiteral("table")).toString() == kHumidity;
    for (int column = 0; column < model->columnCount(); ++column) {
      const QString title = model->headerData(column, Qt::Horizontal).toString();
      // Without a figure the unit has nothing to qualify: "-" beside the figures' "-", not a blank.
      if (title != QLatin1String("Min") && title != QLatin1String("Max") && title != QLatin1String("Average") &&
          title != QLatin1String("Unit"))
        continue;
      const QString shown = model->index(row, column).data().toString();
      if (humidity)
        EXPECT_EQ(shown, QStringLiteral("-")) << title.toStdString();
      else
        EXPECT_NE(shown, QStringLiteral("-")) << title.toStdString();
    }
  }
}

// A preset, or a typed range once it settles, reads the strip's new range at once: the curve
// never shows the rows of another range than the strip's.
TEST_F(PlotViewTest, APresetOrASettledTypedRangeReadsItsRows) {
  const qint64 now = 1700006400;
  site_data_test::FixedClock clock(QDateTime::fromSecsSinceEpoch(now));
  // A reading a minute for two days up to now, each its own value.
  site.store(kTemperature, series(now - 2 * 86400, 60, 2 * 1440 + 1, [](int i) { return 40.0 + i * 0.01; }));
  auto graph = graphOf({kTemperature}, now - 1800, now);
  EXPECT_EQ(graph->curvePointCount(kTemperature), 31);
  const int reads = graph->fetchCount();

  graph->dataClusterViewController()->setDateRangeLast24Hours();
  ASSERT_TRUE(waitUntil([&] { return graph->fetchCount() > reads && !graph->isWorking(); }));
  EXPECT_EQ(rowOf(*graph, kTemperature).value(QStringLiteral("points")).toInt(), 1441);
  EXPECT_EQ(graph->curvePointCount(kTemperature), 1441);
  EXPECT_DOUBLE_EQ(graph->graph()->xAxis->range().lower, double(now - 86400));

  graph->dataClusterViewController()->fromDatePicker()->setDateTime(QDateTime::fromSecsSinceEpoch(now - 7200).toLocalTime());
  ASSERT_TRUE(waitUntil([&] { return graph->fetchCount() > reads + 1 && !graph->isWorking(); }));
  EXPECT_EQ(rowOf(*graph, kTemperature).value(QStringLiteral("points")).toInt(), 121);
  EXPECT_NEAR(rowOf(*graph, kTemperature).value(QStringLiteral("minimum")).toDouble(), 40.0 + (2 * 1440 - 120) * 0.01, 1e-3);
}

// The colour cell of the info table picks the property's own colour: the curve follows, and so
// does every other graph, because the property keeps it.
TEST_F(PlotViewTest, TheColourCellGivesThePropertyItsColour) {
  site.store(kTemperature, series(0, 60, 100, [](int i) { return 50.0 + i % 9; }));
  auto graph = graphOf({kTemperature}, 0, 6000);
  const QString other = property(kTemperature)->graphColorName() == QStringLiteral("Blue") ? QStringLiteral("Orange")
                                                                                          : QStringLiteral("Blue");
  ASSERT_TRUE(site_data_test::chooseGraphColor(*graph->infoTableView(), graph->infoTableView()->model()->index(0, 0), other));
  EXPECT_EQ(property(kTemperature)->graphColorName(), other);
  EXPECT_EQ(graph->curveColor(kTemperature), plotColorNamed(other));
  EXPECT_EQ(rowOf(*graph, kTemperature).value(QStringLiteral("color")).toString(), other);
  EXPECT_EQ(graph->infoTableView()->model()->index(0, 0).data(Qt::DecorationRole).value<QColor>(), *plotColorNamed(other));
}

TEST_F(PlotViewTest, TimeTicksFollowTheRangeOfTheStrip) {
  struct Case {
    qint64 range;
    double major;
    int minor;
  };
  property(kTemperature)->setGraphColorName(QStringLiteral("Red"));
  const qint64 start = 1700000000;
  site.store(kTemperature, series(start, 300, 9000, [](int i) { return 50.0 + i % 11; }));
  for (const Case& c : {Case{3600, 900, 4}, Case{86400, 10800, 2}, Case{604800, 86400, 1}, Case{30 * 86400, 7.5 * 86400, 2}}) {
    auto graph = graphOf({kTemperature}, start, start + c.range);
    ASSERT_TRUE(graph->timeTicker()) << c.range;
    graph->graph()->replot();
    EXPECT_DOUBLE_EQ(graph->timeTicker()->lastUsed().majorInterval, c.major) << c.range;
    EXPECT_EQ(graph->timeTicker()->lastUsed().minorTicks, c.minor) << c.range;
    // Major ticks on the axis at that interval.
    const QVector<double> ticks = graph->graph()->xAxis->tickVector();
    ASSERT_GE(ticks.size(), 2) << c.range;
    EXPECT_DOUBLE_EQ(ticks[1] - ticks[0], c.major) << c.range;
  }
  EXPECT_EQ(PlotDateTimeTicker::labelPattern(QLocale()), QLocale().dateFormat(QLocale::ShortFormat) + "\n" +
                                                             QLocale().timeFormat(QLocale::ShortFormat));
  PlotDateTimeTicker ticker;
  EXPECT_EQ(ticker.labelFor(0), QStringLiteral("1/1/70\n12:00 AM"));
}

TEST_F(PlotViewTest, ValueTicksFollowTheVerticalSpan) {
  struct Case {
    double low, high;
    double major;
    int digits;
    QString label;
  };
  property(kTemperature)->setGraphColorName(QStringLiteral("Red"));
  for (const Case& c : {Case{50, 65, 10, 2, "60.00"}, Case{0, 150, 20, 1, "60.0"}, Case{30.0, 30.05, 0.01, 2, "30.02"}}) {
    site.db->executeSQL(QStringLiteral("DELETE FROM outdoorTemperature;"), site.agent->properties());
    site.store(kTemperature, {{1000, QString::number(c.low)}, {2000, QString::number(c.high)}});
    auto graph = graphOf({kTemperature}, 0, 3000);
    // The span of the readings with headroom above the highest and below the lowest point.
    EXPECT_NEAR(graph->plotRangeForY().size(), (c.high - c.low) * 1.1, 1e-4);
    EXPECT_NEAR(graph->plotRangeForY().upper, c.high + (c.high - c.low) * 0.05, 1e-4);
    EXPECT_NEAR(graph->plotRangeForY().lower, c.low - (c.high - c.low) * 0.05, 1e-4);
    EXPECT_DOUBLE_EQ(graph->valueTicker()->fixedInterval().majorInterval, c.major) << c.high;
    EXPECT_EQ(graph->valueTicker()->fixedInterval().minorTicks, 1);
    EXPECT_EQ(graph->valueTicker()->fractionDigitsShown(), c.digits) << c.high;
    graph->graph()->replot();
    EXPECT_TRUE(graph->graph()->yAxis->tickVectorLabels().contains(c.label)) << graph->graph()->yAxis->tickVectorLabels().join(",").toStdString();
  }
}

TEST_F(PlotViewTest, PanningAndZoomingMoveTheStripAndReadNothing) {
  property(kTemperature)->setGraphColorName(QStringLiteral("Red"));
  site.store(kTemperature, series(0, 60, 200, [](int i) { return 50.0 + i % 5; }));
  auto graph = graphOf({kTemperature}, 0, 12000);
  const int reads = graph->fetchCount();
  QCustomPlot* plot = graph->graph();
  const double pixelsPerSecond = plot->axisRect()->width() / 12000.0;
  dragLeft(*plot, 100);
  const double shift = 100 / pixelsPerSecond;
  EXPECT_NEAR(double(stripFrom(*graph)), shift, 2.0);
  EXPECT_NEAR(double(stripTo(*graph)), 12000 + shift, 2.0);

  wheelUp(*plot);
  EXPECT_LT(stripTo(*graph) - stripFrom(*graph), 12000 - 100);
  EXPECT_NEAR(double(stripTo(*graph) - stripFrom(*graph)), plot->xAxis->range().size(), 1.0);
  testing_support::spinFor(std::chrono::milliseconds(60));
  EXPECT_EQ(graph->fetchCount(), reads);
}

// Pixels of the curve's colour blended with the background: the edges of an antialiased curve.
static int blendedCurvePixels(QCustomPlot& plot) {
  const QImage shot = station_ui_test::grabbed(plot);
  const QRect area = plot.axisRect()->rect();
  int blended = 0;
  for (int y = area.top(); y < area.bottom(); ++y)
    for (int x = area.left(); x < area.right(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (c.red() > c.green() + 60 && c.red() < 235) ++blended;
    }
  return blended;
}

TEST_F(PlotViewTest, ADragDrawsWithoutAntialiasingAndItsEndDrawsAntialiasedAgain) {
  property(kTemperature)->setGraphColorName(QStringLiteral("Red"));
  site.store(kTemperature, series(0, 60, 200, [](int i) { return 50.0 + 10.0 * std::sin(i / 7.0); }));
  auto graph = graphOf({kTemperature}, 0, 12000);
  QCustomPlot* plot = graph->graph();
  const int still = blendedCurvePixels(*plot);
  EXPECT_GT(still, 100);
  const QPoint centre = plot->axisRect()->rect().center();
  QMouseEvent press(QEvent::MouseButtonPress, centre, plot->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(plot, &press);
  const QPoint moved = centre - QPoint(40, 0);
  QMouseEvent move(QEvent::MouseMove, moved, plot->mapToGlobal(moved), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(plot, &move);
  plot->replot();
  EXPECT_LT(blendedCurvePixels(*plot), still / 10);
  QMouseEvent release(QEvent::MouseButtonRelease, moved, plot->mapToGlobal(moved), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(plot, &release);
  // The replot the release queues draws the curve antialiased again.
  EXPECT_TRUE(waitUntil([&] { return blendedCurvePixels(*plot) > still / 2; }));
}

TEST_F(PlotViewTest, UnitAndColourChangesRedrawWithoutARead) {
  property(kTemperature)->setGraphColorName(QStringLiteral("Red"));
  property(kBarometer)->setGraphColorName(QStringLiteral("Green"));
  site.store(kTemperature, {{1000, "50"}, {2000, "68"}});
  site.store(kBarometer, {{1000, "29.90"}, {2000, "30.10"}});
  auto graph = graphOf({kTemperature, kBarometer}, 0, 3000);
  const int reads = graph->fetchCount();
  EXPECT_NEAR(graph->graph()->graph(0)->data()->at(1)->value, 68.0, 1e-4);
  property(kTemperature)->setUnit(QStringLiteral("Celsius"));
  EXPECT_NEAR(graph->graph()->graph(0)->data()->at(1)->value, 20.0, 1e-4);
  EXPECT_NEAR(rowOf(*graph, kTemperature).value(QStringLiteral("maximum")).toDouble(), 20.0, 1e-4);
  EXPECT_EQ(rowOf(*graph, kTemperature).value(QStringLiteral("unit")).toString(), QStringLiteral("°C"));

  // The row of a property whose key is no colour-name stem still follows its colour.
  property(kBarometer)->setGraphColorName(QStringLiteral("Light Gray"));
  EXPECT_EQ(rowOf(*graph, kBarometer).value(QStringLiteral("color")).toString(), QStringLiteral("Light Gray"));
  EXPECT_EQ(graph->curveColor(kBarometer), plotColorNamed(QStringLiteral("Light Gray")));
  EXPECT_EQ(graph->curveColor(kTemperature), QColor(Qt::red));
  EXPECT_TRUE(graph->toolTipText().contains(QStringLiteral("is Light Gray")));
  testing_support::spinFor(std::chrono::milliseconds(30));
  EXPECT_EQ(graph->fetchCount(), reads);
}

TEST_F(PlotViewTest, InfoRowsToolTipAndATableWithoutColour) {
  property(kTemperature)->setGraphColorName(QStringLiteral("Red"));
  // A colour name no graph knows (a later version's, in a document): the row, but no curve.
  property(kHumidity)->setGraphColorName(QStringLiteral("Chartreuse"));
  site.store(kTemperature, {{1000, "72.30"}, {2000, "72.38"}});
  site.store(kHumidity, {{1500, "40"}, {2500, "60"}});
  auto graph = graphOf({kTemperature, kHumidity}, 0, 3000);
  ASSERT_EQ(graph->infoTableArray().size(), 2);
  const QVariantMap temperature = rowOf(*graph, kTemperature);
  EXPECT_EQ(temperature.value(QStringLiteral("tableName")).toString(), property(kTemperature)->name());
  EXPECT_EQ(temperature.value(QStringLiteral("unit")).toString(), QStringLiteral("°F"));
  EXPECT_NEAR(temperature.value(QStringLiteral("minimum")).toDouble(), 72.30, 1e-4);
  EXPECT_NEAR(temperature.value(QStringLiteral("maximum")).toDouble(), 72.38, 1e-4);
  // The mean of the readings, not rounded to tens.
  EXPECT_NEAR(temperature.value(QStringLiteral("average")).toDouble(), 72.34, 1e-4);
  EXPECT_EQ(temperature.value(QStringLiteral("points")).toInt(), 2);
  // Humidity has no colour: an info row, no curve; repeats that fill gaps are no points.
  const QVariantMap humidity = rowOf(*graph, kHumidity);
  EXPECT_EQ(humidity.value(QStringLiteral("color")).toString(), QStringLiteral("Chartreuse"));
  EXPECT_EQ(humidity.value(QStringLiteral("points")).toInt(), 2);
  EXPECT_NEAR(humidity.value(QStringLiteral("average")).toDouble(), 50.0, 1e-4);
  EXPECT_FALSE(graph->curvePointCount(kHumidity));
  EXPECT_EQ(graph->curvePointCount(kTemperature), 2);
  EXPECT_EQ(graph->graph()->graphCount(), 1);
  EXPECT_EQ(graph->toolTipText(), QStringLiteral("Color index:\r%1 is Red\r%2 is Chartreuse")
                                      .arg(property(kTemperature)->name(), property(kHumidity)->name()));
  EXPECT_EQ(graph->graph()->toolTip(), QString(graph->toolTipText()).replace('\r', '\n'));
  EXPECT_EQ(graph->overlayMessage(), QString());
}

TEST_F(PlotViewTest, OverlaysForNoDataASingleReadingAndNoProperties) {
  property(kTemperature)->setGraphColorName(QStringLiteral("Red"));
  site.store(kTemperature, {{1000, "50"}, {2000, "60"}, {50000, "61"}});
  auto graph = graphOf({kTemperature}, 0, 3000);
  EXPECT_EQ(graph->curvePointCount(kTemperature), 2);

  // The overlay and the info row tell the same: no reading, the overlay and 0 points; one
  // reading, its dot at its time and 1 point. The axis shows the strip's range either way.
  struct Case {
    qint64 from, to;
    QString overlay;
    std::optional<int> curvePoints;
    int points;
  };
  for (const Case& c : {Case{5000, 6000, "No Data Available for Date Range", std::nullopt, 0},
                        Case{40000, 60000, "", 1, 1}}) {
    graph->dataClusterViewController()->setFromDateValue(QDateTime::fromSecsSinceEpoch(c.from));
    graph->dataClusterViewController()->setToDateValue(QDateTime::fromSecsSinceEpoch(c.to));
    refresh(*graph);
    EXPECT_EQ(graph->overlayMessage(), c.overlay) << c.from;
    EXPECT_EQ(graph->curvePointCount(kTemperature), c.curvePoints) << c.from;
    const QVariantMap row = rowOf(*graph, kTemperature);
    EXPECT_EQ(row.value(QStringLiteral("points")).toInt(), c.points) << c.from;
    EXPECT_DOUBLE_EQ(graph->graph()->xAxis->range().lower, double(c.from));
    EXPECT_DOUBLE_EQ(graph->graph()->xAxis->range().upper, double(c.to));
    EXPECT_FALSE(graph->isWorking());
  }
  // The lone reading is drawn where it was stored, as a dot of the curve's colour.
  EXPECT_NEAR(graph->graph()->graph(0)->data()->at(0)->key, 50000.0, 1e-6);
  EXPECT_NEAR(rowOf(*graph, kTemperature).value(QStringLiteral("maximum")).toDouble(), 61.0, 1e-4);
  const QImage shot = station_ui_test::grabbed(*graph->graph());
  const QPoint dot(int(graph->graph()->xAxis->coordToPixel(50000.0)), int(graph->graph()->yAxis->coordToPixel(61.0)));
  EXPECT_EQ(shot.pixelColor(dot), QColor(Qt::red));
  graph->markDeletedRows({0});
  EXPECT_TRUE(graph->removeDeletedRows());
  ASSERT_TRUE(waitUntil([&] { return !graph->isWorking(); }));
  EXPECT_TRUE(graph->tables().isEmpty());
  EXPECT_EQ(graph->overlayMessage(), QStringLiteral("No Properties Available to Graph"));
}

TEST_F(PlotViewTest, AnIllegalRangeReadsNothingAndADatabaseErrorRestoresTheDates) {
  property(kTemperature)->setGraphColorName(QStringLiteral("Red"));
  site.store(kTemperature, {{1000, "50"}, {2000, "60"}});
  auto graph = graphOf({kTemperature}, 0, 3000);
  const int reads = graph->fetchCount();
  DataClusterViewController& strip = *graph->dataClusterViewController();
  strip.setFromDateValue(QDateTime::fromSecsSinceEpoch(5000));
  graph->acquirePlot();
  EXPECT_EQ(graph->fetchCount(), reads);
  ASSERT_EQ(alerts.alerts.size(), 1);
  EXPECT_EQ(alerts.alerts.last().title, QStringLiteral("Illegal Date Range"));

  ASSERT_TRUE(site.db->executeSQL(QStringLiteral("DROP TABLE outdoorTemperature;"), site.agent->properties()).isOK());
  strip.setToDateValue(QDateTime::fromSecsSinceEpoch(9000));
  refresh(*graph);
  ASSERT_EQ(alerts.alerts.size(), 2);
  EXPECT_EQ(alerts.alerts.last().title, QStringLiteral("Database Access Error"));
  EXPECT_TRUE(alerts.alerts.last().text.startsWith(QStringLiteral("There was an error ")));
  EXPECT_EQ(stripFrom(*graph), 0);
  EXPECT_EQ(stripTo(*graph), 3000);
  // The previous curve stays.
  EXPECT_EQ(graph->curvePointCount(kTemperature), 2);
}

TEST_F(PlotViewTest, ANewerReadWinsOverASlowerOlderOne) {
  property(kTemperature)->setGraphColorName(QStringLiteral("Red"));
  site.store(kTemperature, series(0, 10, 500, [](int i) { return double(i % 10); }));
  auto graph = graphOf({kTemperature}, 0, 100);
  const qsizetype shown = graph->plotData()->time.size();
  DataClusterViewController& strip = *graph->dataClusterViewController();
  strip.setToDateValue(QDateTime::fromSecsSinceEpoch(4990));
  graph->acquirePlot();
  // The first read has finished and its result is on its way when the second starts.
  site.db->waitForOperationsToFinish();
  strip.setToDateValue(QDateTime::fromSecsSinceEpoch(200));
  {
    // The second read waits on the queue until the first one's result has reached the main
    // thread: dropped there, the graph still shows what it showed and still works.
    site_data_test::HeldPointReads held;
    graph->acquirePlot();
    ASSERT_TRUE(testing_support::waitForPostedWork());
    EXPECT_EQ(graph->plotData()->time.size(), shown);
    EXPECT_TRUE(graph->isWorking());
    held.release();
    ASSERT_TRUE(waitUntil([&] { return !graph->isWorking(); }));
  }
  // Nothing older comes after the newer result.
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_EQ(graph->plotData()->time.size(), 21);
}

TEST_F(PlotViewTest, PrintsTheCurvesColoursOntoAPage) {
  property(kTemperature)->setGraphColorName(QStringLiteral("Red"));
  property(kHumidity)->setGraphColorName(QStringLiteral("Cyan"));
  site.store(kTemperature, series(0, 60, 100, [](int i) { return 40.0 + (i % 20); }));
  site.store(kHumidity, series(30, 60, 100, [](int i) { return 70.0 - (i % 20); }));
  auto graph = graphOf({kTemperature, kHumidity}, 0, 6000);
  const QString pdf = site.dir.filePath(QStringLiteral("graph.pdf"));
  PlotViewController::setPrintRunner([&](PlotViewController& controller, QWidget*) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    controller.printToPrinter(printer);
  });
  graph->printDocument();
  PlotViewController::setPrintRunner({});
  ASSERT_TRUE(QFileInfo(pdf).size() > 0);
  QProcess raster;
  raster.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"),
                                            QStringLiteral("-singlefile"), pdf, site.dir.filePath(QStringLiteral("page"))});
  ASSERT_TRUE(raster.waitForFinished(kChildProgramWaitMs));
  QImage page(site.dir.filePath(QStringLiteral("page.png")));
  ASSERT_FALSE(page.isNull());
  EXPECT_TRUE(page.save(station_ui_test::screenshotPath(QStringLiteral("graph-printed-page"))));
  int red = 0, cyan = 0;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) {
      const QColor c = page.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++red;
      if (c.red() < 60 && c.green() > 200 && c.blue() > 200) ++cyan;
    }
  EXPECT_GT(red, 50);
  EXPECT_GT(cyan, 50);
}

TEST_F(PlotViewTest, AScreenshotOfFourCurvesOverAWeek) {
  const qint64 start = 1700006400;  // a midnight
  const QList<QPair<QString, QString>> curves{
      {kTemperature, "Red"}, {kHumidity, "Cyan"}, {kDewPoint, "Yellow"}, {kWindSpeed, "Green"}};
  for (qsizetype c = 0; c < curves.size(); ++c) {
    property(curves[c].first)->setGraphColorName(curves[c].second);
    site.store(curves[c].first, series(start + c * 150, 600, 7 * 144, [c](int i) {
                 return 40.0 + 10.0 * c + 8.0 * std::sin(i / 23.0 + c);
               }));
  }
  auto graph = graphOf({kTemperature, kHumidity, kDewPoint, kWindSpeed}, start, start + 7 * 86400);
  EXPECT_EQ(graph->graph()->graphCount(), 4);
  // 4 tables at different times: 4032 times thinned with step 3 to 1344.
  EXPECT_EQ(graph->plotData()->time.size(), 1344);
  const QImage shot = station_ui_test::grabbed(*graph->view());
  EXPECT_TRUE(shot.save(station_ui_test::screenshotPath(QStringLiteral("graph-four-curves-week"))));
  int found[4] = {0, 0, 0, 0};
  const QRect area = graph->graph()->axisRect()->rect().translated(graph->graph()->mapTo(graph->view(), QPoint()));
  for (int y = area.top(); y < area.bottom(); ++y)
    for (int x = area.left(); x < area.right(); ++x) {
      const QColor p = shot.pixelColor(x, y);
      for (int c = 0; c < 4; ++c)
        if (p == *plotColorNamed(curves[c].second)) ++found[c];
    }
  for (int c = 0; c < 4; ++c) EXPECT_GT(found[c], 100) << curves[c].second.toStdString();
}

TEST_F(PlotViewTest, TheDetailsToggleAndTheHelpPage) {
  station_ui_test::OpenedPages pages;
  UserDefaults::standard().setValue(QStringLiteral("UserGuideAddress"), QStringLiteral("https://guide.example/"));
  auto graph = graphOf({kTemperature}, 0, 3000);
  EXPECT_TRUE(graph->propertyDetailsShowing());
  EXPECT_TRUE(graph->infoTableView()->isVisible());
  graph->propertyDetailsDisclosureButton()->click();
  EXPECT_FALSE(graph->propertyDetailsShowing());
  EXPECT_FALSE(graph->infoTableView()->isVisible());
  graph->propertyDetailsDisclosureButton()->click();
  EXPECT_TRUE(graph->infoTableView()->isVisible());
  graph->helpButtonAction();
  ASSERT_EQ(pages.urls.size(), 1);
  EXPECT_EQ(pages.urls.first().toString(), QStringLiteral("https://guide.example/doku.php?id=using_graphs"));
  UserDefaults::standard().setValue(QStringLiteral("UserGuideAddress"), QVariant());
}

// ---------------------------------------------------------------------------------------------
// In the site document

class PlotWindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (CXDocument* document : CXDocumentController::sharedDocumentController().documents())
      shell_test::closeAndWait(document);
  }
  QTemporaryDir dir;
  AlertRecorder alerts;
  shell_test::SavePanel panel;
};

// A 1366 × 768 screen at scale 2 leaves the windows 683 × 384 points. The windows a site opens
// fit it, the graph window with its info table whole inside it, and no two labels of the graph's
// axes overlap: a week's dates stand apart, as do the values.
TEST_F(PlotWindowTest, TheSitesWindowsFitAScreenAtScaleTwoAndTheGraphsLabelsStandApart) {
  QCoreApplication* app = QCoreApplication::instance();
  const QVariant testArea = app->property("cxInstrumentWindowArea");
  // Run by the end-to-end test on an X server of that size at QT_SCALE_FACTOR=2, the windows see
  // the real screen; elsewhere the screen's area as they would see it there.
  const bool scaledScreen = QGuiApplication::platformName() == QLatin1String("xcb");
  if (scaledScreen) {
    ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(683, 384));
  }
  const QRect area = scaledScreen ? QGuiApplication::primaryScreen()->availableGeometry() : QRect(0, 0, 683, 384);
  app->setProperty("cxInstrumentWindowArea", scaledScreen ? QRect() : area);
  const QString suffix = scaledScreen ? QStringLiteral("_xvfb") : QString();
  // A locale whose dates have four-digit years ("20/12/2025"): wider labels than the tests' own.
  const QLocale testLocale;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
  const QString path = dir.path() + "/Scaled.cxsite";
  CXDocument* document = shell_test::makeSite(panel, path);
  ASSERT_TRUE(document && document->agent());
  CXProperty* temperature = document->agent()->propertyForKey(kTemperature);
  temperature->setGraphColorName(QStringLiteral("Red"));
  const qint64 start = 1766102400;  // 19 Dec 2025, a week of readings every half hour
  for (const auto& [time, value] : series(start, 1800, 7 * 48, [](int i) { return 20.0 + (i % 48) * 1.5; }))
    document->db()->insertValue(kTemperature, time, value);
  auto* window = dynamic_cast<PlotWindowController*>(
      document->showGraphWindow(QStringLiteral("Week"), {temperature}, QDateTime::fromSecsSinceEpoch(start),
                                QDateTime::fromSecsSinceEpoch(start + 7 * 86400)));
  ASSERT_TRUE(window);
  PlotViewController* graph = window->viewController();
  ASSERT_TRUE(waitUntil([&] { return graph->plotData() && !graph->isWorking(); }));
  QWidget* shown = window->window();
  QApplication::processEvents();
  // The window system places a new window: it fits when it is no larger than the room the
  // screen leaves beside its title bar and borders.
  const QSize room = area.marginsRemoved(CXWindowController::frameMarginsOf(*shown)).size();
  const auto fits = [&room](const QWidget& w) { return w.width() <= room.width() && w.height() <= room.height(); };
  EXPECT_TRUE(fits(*shown)) << shown->width() << "x" << shown->height();
  // The info table whole inside the window, with room for its header and a row.
  QTableView* table = graph->infoTableView();
  ASSERT_TRUE(table->isVisible());
  const QRect tableArea(table->mapTo(shown, QPoint(0, 0)), table->size());
  EXPECT_TRUE(shown->rect().contains(tableArea)) << tableArea.bottom() << " in " << shown->height();
  EXPECT_GE(table->viewport()->height(), table->rowHeight(0));
  EXPECT_GT(graph->graph()->axisRect()->height(), 40);

  QCustomPlot* plot = graph->graph();
  const auto expectLabelsApart = [&] {
    plot->replot();
    plot->replot();  // the ticks of the layout the first replot settled
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
      SCOPED_TRACE(axis == plot->xAxis ? "time axis" : "value axis");
      const QFontMetrics metrics(axis->tickLabelFont());
      const QVector<double> ticks = axis->tickVector();
      const QVector<QString> labels = axis->tickVectorLabels();
      ASSERT_GE(ticks.size(), 2);
      std::vector<std::pair<double, double>> drawn;  // from, to along the axis
      for (qsizetype i = 0; i < ticks.size(); ++i) {
        const double at = axis->coordToPixel(ticks[i]);
        const QStringList lines = labels[i].split(QLatin1Char('\n'));
        double extent = 0.0;
        if (axis == plot->xAxis) {
          for (const QString& line : lines) extent = std::max(extent, double(metrics.horizontalAdvance(line)));
        } else {
          extent = metrics.height() * lines.size();
        }
        drawn.emplace_back(at - extent / 2.0, at + extent / 2.0);
      }
      std::sort(drawn.begin(), drawn.end());
      for (size_t i = 1; i < drawn.size(); ++i)
        EXPECT_LE(drawn[i - 1].second, drawn[i].first) << "label " << i << " of " << drawn.size();
    }
  };
  {
    SCOPED_TRACE("a week");
    expectLabelsApart();
    const QImage picture = station_ui_test::grabbed(*shown);
    EXPECT_TRUE(picture.save(station_ui_test::screenshotPath(QStringLiteral("graph_window_scale_2") + suffix)));
  }
  {
    SCOPED_TRACE("a day");
    graph->dataClusterViewController()->updateDates(QDateTime::fromSecsSinceEpoch(start + 86400),
                                                    QDateTime::fromSecsSinceEpoch(start + 2 * 86400));
    ASSERT_TRUE(waitUntil([&] { return !graph->isWorking() && plot->xAxis->range().lower == double(start + 86400); }));
    expectLabelsApart();
    const QImage picture = station_ui_test::grabbed(*shown);
    EXPECT_TRUE(picture.save(station_ui_test::screenshotPath(QStringLiteral("graph_window_scale_2_day") + suffix)));
  }
  {
    SCOPED_TRACE("a day in the window made as narrow as it goes");
    shown->resize(std::max(shown->minimumSizeHint().width(), 320), shown->height());
    QApplication::processEvents();
    expectLabelsApart();
    const QImage picture = station_ui_test::grabbed(*shown);
    EXPECT_TRUE(picture.save(station_ui_test::screenshotPath(QStringLiteral("graph_window_scale_2_narrow") + suffix)));
  }

  // The site's other windows fit too, the agent window first.
  {
    const QWidget& agentWindow = *document->agentWindowController()->window();
    EXPECT_TRUE(fits(agentWindow)) << "agent window " << agentWindow.width() << "x" << agentWindow.height();
  }
  for (const char* name :
       {"WeatherPropertiesWindowController", "DataCustodianWindowController", "WeatherSummaryWindowController",
        "WeatherNotesWindowController", "CXRulesWindowController", "ClockWindowController", "RadarWindowController",
        "DatabaseReportWindowController", "SiteReportWindowController"}) {
    SCOPED_TRACE(name);
    document->showWindowOfClass(QString::fromLatin1(name));
    CXWindowController* other = document->windowOfClass(QString::fromLatin1(name));
    ASSERT_TRUE(other);
    QApplication::processEvents();
    EXPECT_TRUE(fits(*other->window())) << other->window()->width() << "x" << other->window()->height();
  }
  shell_test::closeAndWait(document);
  QLocale::setDefault(testLocale);
  app->setProperty("cxInstrumentWindowArea", testArea);
}

TEST_F(PlotWindowTest, OpensFromTheDocumentTakesAddedPropertiesAndReopensWithTheSite) {
  const QString path = dir.path() + "/Graphs.cxsite";
  CXDocument* document = shell_test::makeSite(panel, path);
  ASSERT_TRUE(document && document->agent());
  CXProperty* temperature = document->agent()->propertyForKey(kTemperature);
  CXProperty* humidity = document->agent()->propertyForKey(kHumidity);
  temperature->setGraphColorName(QStringLiteral("Red"));
  document->db()->insertValue(kTemperature, 1000, QStringLiteral("50"));
  document->db()->insertValue(kTemperature, 2000, QStringLiteral("70"));
  auto* window = dynamic_cast<PlotWindowController*>(document->showGraphWindow(
      QStringLiteral("Backyard"), {temperature}, QDateTime::fromSecsSinceEpoch(0), QDateTime::fromSecsSinceEpoch(3000)));
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isDisposable());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Backyard"));
  EXPECT_TRUE(window->window()->windowTitle().startsWith(QStringLiteral("Backyard - ")));
  PlotViewController* graph = window->viewController();
  ASSERT_TRUE(waitUntil([&] { return graph->plotData() && !graph->isWorking(); }));
  EXPECT_EQ(graph->curvePointCount(kTemperature), 2);

  // "Add To Graph" reaches the open graph by its place among the site's graphs.
  document->documentWindows().addPropertiesToGraphWindow(0, {kHumidity});
  ASSERT_TRUE(waitUntil([&] { return !graph->isWorking(); }));
  EXPECT_EQ(graph->tables(), (QStringList{kTemperature, kHumidity}));
  EXPECT_EQ(graph->infoTableArray().size(), 2);
  graph->setPropertyDetailsShowing(false);
  const QCPRange y = graph->plotRangeForY();
  shell_test::closeAndWait(document);

  CXDocument* reopened = CXDocumentController::sharedDocumentController().openDocument(path, true, nullptr);
  ASSERT_TRUE(reopened);
  const QList<CXWindowController*> graphs = reopened->windowsOfClass(QStringLiteral("PlotWindowController"));
  ASSERT_EQ(graphs.size(), 1);
  auto* again = dynamic_cast<PlotWindowController*>(graphs.first());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->windowTitle(), QStringLiteral("Backyard"));
  PlotViewController* restored = again->viewController();
  EXPECT_EQ(restored->tables(), (QStringList{kTemperature, kHumidity}));
  EXPECT_FALSE(restored->propertyDetailsShowing());
  EXPECT_DOUBLE_EQ(restored->plotRangeForY().lower, y.lower);
  EXPECT_DOUBLE_EQ(restored->plotRangeForY().upper, y.upper);
  EXPECT_EQ(restored->dataClusterViewController()->fromDateValue().toSecsSinceEpoch(), 0);
  EXPECT_EQ(restored->dataClusterViewController()->toDateValue().toSecsSinceEpoch(), 3000);
  EXPECT_EQ(restored->agent(), reopened->agent());
  // Loading the view reads and draws again.
  again->showWindow();
  ASSERT_TRUE(waitUntil([&] { return restored->plotData() && !restored->isWorking(); }));
  EXPECT_EQ(restored->curvePointCount(kTemperature), 2);
  (void)humidity;
}

// The graph menu's days on days whose midnight a daylight-saving change skips: each starts at its
// first moment, and the day after it at its own midnight.
TEST_F(PlotWindowTest, TheMenusDaysStartAtTheirFirstMoment) {
  CXDocument* document = shell_test::makeSite(panel, dir.path() + "/Days.cxsite");
  ASSERT_TRUE(document && document->agent());
  struct Case {
    const char* zone;
    QDate day;
    void (CXDocument::*menu)();
    const char* expected;
  };
  const Case cases[] = {
      {"America/Santiago", QDate(2024, 9, 8), &CXDocument::graphTodaysTemperatures, "2024-09-08 01:00 - 2024-09-09 00:00"},
      {"America/Santiago", QDate(2024, 9, 9), &CXDocument::graphYesterdaysTemperatures, "2024-09-08 01:00 - 2024-09-09 00:00"},
      {"America/Havana", QDate(2024, 3, 10), &CXDocument::graphTodaysWind, "2024-03-10 01:00 - 2024-03-11 00:00"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    site_data_test::FixedClock clock(QDateTime(c.day, QTime(12, 0)));
    const qsizetype before = document->windowsOfClass(QStringLiteral("PlotWindowController")).size();
    (document->*c.menu)();
    const QList<CXWindowController*> graphs = document->windowsOfClass(QStringLiteral("PlotWindowController"));
    ASSERT_EQ(graphs.size(), before + 1) << c.zone;
    PlotViewController* graph = dynamic_cast<PlotWindowController*>(graphs.last())->viewController();
    ASSERT_TRUE(graph->fromDate() && graph->toDate());
    const QString range = graph->fromDate()->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) + " - " +
                          graph->toDate()->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    EXPECT_EQ(range.toStdString(), c.expected) << c.zone;
  }
}

// The colours chosen in the graph's colour cell and in the property list stay with the site; a
// site saved before properties had colours opens with every property in its default colour.
TEST_F(PlotWindowTest, ChosenColoursStayWithTheSiteAndASiteWithoutColoursOpensWithTheDefaults) {
  const QString path = dir.path() + "/Colours.cxsite";
  CXDocument* document = shell_test::makeSite(panel, path);
  ASSERT_TRUE(document && document->agent());
  QMap<QString, QString> defaults;
  for (CXProperty* p : document->agent()->properties()) defaults.insert(p->propertyName(), p->graphColorName());
  const auto pickOther = [](const QString& colour) {
    return colour == QStringLiteral("Blue") ? QStringLiteral("Orange") : QStringLiteral("Blue");
  };
  const QString temperatureColour = pickOther(defaults.value(kTemperature));
  const QString humidityColour = pickOther(defaults.value(kHumidity)) == QStringLiteral("Blue") ? QStringLiteral("Magenta")
                                                                                               : QStringLiteral("Orange");
  CXProperty* temperature = document->agent()->propertyForKey(kTemperature);
  document->db()->insertValue(kTemperature, 1000, QStringLiteral("50"));
  document->db()->insertValue(kTemperature, 2000, QStringLiteral("70"));
  auto* window = dynamic_cast<PlotWindowController*>(document->showGraphWindow(
      QStringLiteral("Colours"), {temperature}, QDateTime::fromSecsSinceEpoch(0), QDateTime::fromSecsSinceEpoch(3000)));
  ASSERT_TRUE(window);
  PlotViewController* graph = window->viewController();
  ASSERT_TRUE(waitUntil([&] { return graph->plotData() && !graph->isWorking(); }));
  ASSERT_TRUE(site_data_test::chooseGraphColor(*graph->infoTableView(), graph->infoTableView()->model()->index(0, 0),
                                               temperatureColour));
  EXPECT_EQ(graph->curveColor(kTemperature), plotColorNamed(temperatureColour));

  document->agentWindowController()->showPropertiesView();
  auto* properties = dynamic_cast<WeatherPropertiesWindowController*>(
      document->windowOfClass(QStringLiteral("WeatherPropertiesWindowController")));
  ASSERT_TRUE(properties);
  WeatherPropertiesViewController& list = *properties->viewController();
  int humidityRow = -1;
  for (int row = 0; row < list.filter()->rowCount(); ++row)
    if (list.filter()->index(row, 0).data(Qt::UserRole).toString() == kHumidity) humidityRow = row;
  ASSERT_GE(humidityRow, 0);
  const QModelIndex cell = list.filter()->index(humidityRow, WeatherPropertiesModel::kGraphColor);
  EXPECT_EQ(cell.data().toString(), defaults.value(kHumidity));
  ASSERT_TRUE(site_data_test::chooseGraphColor(*list.tableView(), cell, humidityColour));
  EXPECT_EQ(document->agent()->propertyForKey(kHumidity)->graphColorName(), humidityColour);
  EXPECT_EQ(cell.data().toString(), humidityColour);
  // The cell shows the chosen colour's swatch (a selected row tints it), inside the window's
  // first size: no column is out of sight.
  list.tableView()->clearSelection();
  list.tableView()->scrollTo(list.filter()->index(humidityRow, 0));
  properties->window()->show();
  QApplication::processEvents();
  EXPECT_FALSE(list.tableView()->horizontalScrollBar()->isVisible());
  const QImage shot = station_ui_test::grabbed(*properties->window());
  EXPECT_TRUE(shot.save(station_ui_test::screenshotPath(QStringLiteral("properties-graph-colour"))));
  const QRect swatchCell = list.tableView()->visualRect(cell).translated(
      list.tableView()->viewport()->mapTo(properties->window(), QPoint()));
  EXPECT_TRUE(QRect(QPoint(), shot.size()).contains(swatchCell)) << swatchCell.x() << "," << swatchCell.right();
  int swatch = 0;
  for (int y = swatchCell.top(); y <= swatchCell.bottom(); ++y)
    for (int x = swatchCell.left(); x <= std::min(swatchCell.right(), shot.width() - 1); ++x)
      if (shot.pixelColor(x, y) == *plotColorNamed(humidityColour)) ++swatch;
  EXPECT_GE(swatch, 50);

  CXDocument* reopened = shell_test::saveCloseAndReopen(document, path);
  ASSERT_TRUE(reopened && reopened->agent());
  EXPECT_EQ(reopened->agent()->propertyForKey(kTemperature)->graphColorName(), temperatureColour);
  EXPECT_EQ(reopened->agent()->propertyForKey(kHumidity)->graphColorName(), humidityColour);
  auto* again = dynamic_cast<PlotWindowController*>(reopened->windowsOfClass(QStringLiteral("PlotWindowController")).value(0));
  ASSERT_TRUE(again);
  again->showWindow();
  ASSERT_TRUE(waitUntil([&] { return again->viewController()->plotData() && !again->viewController()->isWorking(); }));
  EXPECT_EQ(again->viewController()->curveColor(kTemperature), plotColorNamed(temperatureColour));
  shell_test::closeAndWait(reopened);

  // The site as an older version kept it: no property has a colour.
  QFile windows(path + "/" + CXSitePackage::kWindowsEntry);
  ASSERT_TRUE(windows.open(QIODevice::ReadOnly));
  QString archive = QString::fromUtf8(windows.readAll());
  windows.close();
  const QRegularExpression colour(QStringLiteral("\"graphColorName\"\\s*:\\s*\"[^\"]*\""));
  ASSERT_TRUE(archive.contains(colour));
  archive.replace(colour, QStringLiteral("\"graphColorName\": \"\""));
  ASSERT_TRUE(windows.open(QIODevice::WriteOnly | QIODevice::Truncate));
  windows.write(archive.toUtf8());
  windows.close();
  CXDocument* old = CXDocumentController::sharedDocumentController().openDocument(path, true, nullptr);
  ASSERT_TRUE(old && old->agent());
  for (CXProperty* p : old->agent()->properties())
    EXPECT_EQ(p->graphColorName(), defaults.value(p->propertyName())) << p->propertyName().toStdString();
}

}  // namespace
