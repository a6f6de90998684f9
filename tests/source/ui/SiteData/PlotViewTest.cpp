// The historical graph on a real site database: thinning, the axes' tick rules, pan and zoom
// moving the date strip without a read, unit and colour changes without a read, the info table,
// the overlays, the tool tip, database errors, printing, the archive through a save and reopen,
// and the document's ways of opening a graph.

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPrinter>
#include <QProcess>
#include <QRandomGenerator>
#include <QWheelEvent>
#include <qcustomplot.h>

#include "CXProperty.h"
#include "SiteDataTestSupport.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXDocumentWindows.h"
#include "ui/ShellTestSupport.h"
#include "ui/SiteData/PlotSupport.h"
#include "ui/SiteData/PlotViewController.h"
#include "ui/SiteData/PlotWindowController.h"
#include <QToolButton>
#include <QTableView>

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
    for (const QString& key : {kTemperature, kHumidity, kDewPoint, kBarometer, kWindSpeed})
      if (CXProperty* p = property(key)) p->setGraphColorName(QString());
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
  EXPECT_EQ(rowOf(*graph, kTemperature).value(QStringLiteral("points")).toInt(), 1024);

  site.store(kHumidity, series(100000, 60, 2047, [](int) { return 40.0; }));
  property(kHumidity)->setGraphColorName(QStringLiteral("Blue"));
  graph->removeTablesAndRefresh({kTemperature});
  graph->addProperties({kHumidity});
  ASSERT_TRUE(waitUntil([&] { return !graph->isWorking(); }));
  EXPECT_EQ(graph->plotData()->time.size(), 2047);
  EXPECT_EQ(graph->curvePointCount(kHumidity), 2047);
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
    EXPECT_NEAR(graph->plotRangeForY().size(), c.high - c.low, 1e-4);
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
  const QPoint centre = plot->axisRect()->rect().center();
  const double pixelsPerSecond = plot->axisRect()->width() / 12000.0;
  QMouseEvent press(QEvent::MouseButtonPress, centre, plot->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(plot, &press);
  const QPoint moved = centre - QPoint(100, 0);
  QMouseEvent move(QEvent::MouseMove, moved, plot->mapToGlobal(moved), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(plot, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, moved, plot->mapToGlobal(moved), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(plot, &release);
  const double shift = 100 / pixelsPerSecond;
  EXPECT_NEAR(double(stripFrom(*graph)), shift, 2.0);
  EXPECT_NEAR(double(stripTo(*graph)), 12000 + shift, 2.0);

  QWheelEvent wheel(QPointF(centre), QPointF(plot->mapToGlobal(centre)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(plot, &wheel);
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
  EXPECT_EQ(humidity.value(QStringLiteral("color")).toString(), QString());
  EXPECT_EQ(humidity.value(QStringLiteral("points")).toInt(), 2);
  EXPECT_NEAR(humidity.value(QStringLiteral("average")).toDouble(), 50.0, 1e-4);
  EXPECT_FALSE(graph->curvePointCount(kHumidity));
  EXPECT_EQ(graph->curvePointCount(kTemperature), 2);
  EXPECT_EQ(graph->graph()->graphCount(), 1);
  EXPECT_EQ(graph->toolTipText(), QStringLiteral("Color index:\r%1 is Red\r%2 is ")
                                      .arg(property(kTemperature)->name(), property(kHumidity)->name()));
  EXPECT_EQ(graph->graph()->toolTip(), QString(graph->toolTipText()).replace('\r', '\n'));
  EXPECT_EQ(graph->overlayMessage(), QString());
}

TEST_F(PlotViewTest, OverlaysForNoDataASingleReadingAndNoProperties) {
  property(kTemperature)->setGraphColorName(QStringLiteral("Red"));
  site.store(kTemperature, {{1000, "50"}, {2000, "60"}, {50000, "61"}});
  auto graph = graphOf({kTemperature}, 0, 3000);
  EXPECT_EQ(graph->curvePointCount(kTemperature), 2);

  struct Case {
    qint64 from, to;
    QString overlay;
  };
  // An empty range, and one reading: the overlay, and no point drawn (none at 1970 either).
  for (const Case& c : {Case{5000, 6000, "No Data Available for Date Range"}, Case{40000, 60000, "No Data Available for Date Range"}}) {
    graph->dataClusterViewController()->setFromDateValue(QDateTime::fromSecsSinceEpoch(c.from));
    graph->dataClusterViewController()->setToDateValue(QDateTime::fromSecsSinceEpoch(c.to));
    refresh(*graph);
    EXPECT_EQ(graph->overlayMessage(), c.overlay) << c.from;
    EXPECT_EQ(graph->graph()->graphCount(), 0) << c.from;
    EXPECT_FALSE(graph->isWorking());
  }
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
  DataClusterViewController& strip = *graph->dataClusterViewController();
  strip.setToDateValue(QDateTime::fromSecsSinceEpoch(4990));
  graph->acquirePlot();
  // The first read has finished and its result is on its way when the second starts.
  site.db->waitForOperationsToFinish();
  strip.setToDateValue(QDateTime::fromSecsSinceEpoch(200));
  refresh(*graph);
  testing_support::spinFor(std::chrono::milliseconds(50));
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
  ASSERT_TRUE(raster.waitForFinished(30000));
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

}  // namespace
