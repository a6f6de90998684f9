// The live graph: points from property observations in both modes, the time axis' ticks and
// labels, one line per property key, colours, the bounded point list, and its theme.

#include <gtest/gtest.h>

#include <qcustomplot.h>

#include "CXProperty.h"
#include "SiteDataTestSupport.h"
#include "TestSupport.h"
#include "ui/SiteData/CXSmartGraphTheme.h"
#include "ui/SiteData/CXSmartGraphViewController.h"
#include "ui/StationUITestSupport.h"

namespace {

using site_data_test::FixedClock;
using testing_support::ScopedTimeZone;
using testing_support::waitUntil;

constexpr double kReference = CXSmartGraphViewController::kReferenceDate;

std::unique_ptr<CXProperty> temperatureNamed(const QString& key, const QString& name) {
  auto property = CXProperty::propertyNamed(key, name, -100, 200);
  property->setUnit(QStringLiteral("Fahrenheit"));
  return property;
}

// Counts a plot's whole replots.
struct ReplotCount {
  explicit ReplotCount(QCustomPlot* plot) {
    QObject::connect(plot, &QCustomPlot::afterReplot, &context, [this] { ++count; });
  }
  QObject context;
  int count = 0;
};

// Whether `colour` is within 2 pixels of the point (key, value) of `plot` in `shot`.
bool drawnNear(const QImage& shot, const QCustomPlot& plot, double key, double value, const QColor& colour) {
  const int cx = int(std::lround(plot.xAxis->coordToPixel(key)));
  const int cy = int(std::lround(plot.yAxis->coordToPixel(value)));
  for (int y = cy - 2; y <= cy + 2; ++y)
    for (int x = cx - 2; x <= cx + 2; ++x)
      if (shot.valid(x, y) && shot.pixelColor(x, y) == colour) return true;
  return false;
}

class SmartGraphTest : public ::testing::Test {
 protected:
  ScopedTimeZone zone{"UTC"};
  FixedClock clock{QDateTime(QDate(2026, 12, 18), QTime(10, 0), Qt::UTC)};
  CXSmartGraphViewController graph;
};

TEST_F(SmartGraphTest, RealTimePutsTheNewestValueAtThreeQuartersOfTheSpan) {
  graph.view()->resize(600, 400);
  graph.setMode(CXSmartGraphViewController::kRealTimeMode);
  graph.setRealTimeDomainSpan(3600);
  EXPECT_EQ(graph.startDate().secsTo(graph.endDate()), 3600);
  auto outside = temperatureNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Outside"));
  // No value yet: the line is there, with no point.
  graph.addProperty(outside.get());
  EXPECT_EQ(graph.pointCount(QStringLiteral("outdoorTemperature")), 0);
  const QDateTime t = QDateTime(QDate(2026, 12, 18), QTime(10, 5), Qt::UTC);
  outside->setValue(55.0, t);
  const double x = double(t.toSecsSinceEpoch()) - kReference;
  EXPECT_EQ(graph.pointCount(QStringLiteral("outdoorTemperature")), 1);
  EXPECT_DOUBLE_EQ(graph.graph()->xAxis->range().lower, x - 2700);
  EXPECT_DOUBLE_EQ(graph.graph()->xAxis->range().upper, x + 900);
  EXPECT_DOUBLE_EQ(graph.graph()->yAxis->range().lower, 0);
  EXPECT_DOUBLE_EQ(graph.graph()->yAxis->range().upper, 100);
  EXPECT_DOUBLE_EQ(graph.graph()->graph(0)->data()->at(0)->value, 55.0);
  graph.removeProperty(outside.get());
}

TEST_F(SmartGraphTest, FixedRangesGetTheirTicksAndTodayShowsTimesOnly) {
  struct Case {
    QDateTime start;
    qint64 seconds;
    double major;
    int minor;
    bool timeOnly;
  };
  const QDateTime today(QDate(2026, 12, 18), QTime(9, 0), Qt::UTC);
  const QDateTime earlier(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC);
  for (const Case& c : {Case{earlier, 7200, 10800, 2, false}, Case{today, 1800, 900, 2, true},
                        Case{today, 7200, 10800, 2, true}, Case{earlier, 3 * 86400, 3 * 86400 / 7.0, 1, false},
                        Case{earlier, 14 * 86400, 3.5 * 86400, 2, false}}) {
    CXSmartGraphViewController fixed;
    fixed.view()->resize(600, 400);
    fixed.setStartDate(c.start);
    fixed.setEndDate(c.start.addSecs(c.seconds));
    fixed.adjustPlotSpaceRangeForStartEndTime();
    auto outside = temperatureNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Outside"));
    outside->setValue(50, c.start.addSecs(60));
    fixed.addProperty(outside.get());
    EXPECT_DOUBLE_EQ(fixed.timeTicker()->fixedInterval().majorInterval, c.major) << c.seconds;
    EXPECT_EQ(fixed.timeTicker()->fixedInterval().minorTicks, c.minor) << c.seconds;
    fixed.graph()->replot();
    const QVector<double> ticks = fixed.graph()->xAxis->tickVector();
    if (ticks.size() >= 2) {
      EXPECT_NEAR(ticks[1] - ticks[0], c.major, 1e-3);
    }
    const QString label = fixed.timeTicker()->labelFor(double(c.start.toSecsSinceEpoch()) - kReference);
    EXPECT_EQ(label.startsWith('\n'), c.timeOnly) << label.toStdString();
    EXPECT_TRUE(label.endsWith(QStringLiteral("9:00 AM"))) << label.toStdString();
    fixed.removeProperty(outside.get());
  }
  EXPECT_DOUBLE_EQ(CXSmartGraphViewController::optimalMajorTimeIntervalForRange(3600), 900);
  EXPECT_EQ(CXSmartGraphViewController::optimalMinorTimeIntervalForRange(3600), 2);
}

TEST_F(SmartGraphTest, OneLinePerPropertyKeyColoursAndRemoval) {
  graph.view()->resize(600, 400);
  graph.setStartDate(QDateTime(QDate(2026, 12, 18), QTime(9, 0), Qt::UTC));
  graph.setEndDate(QDateTime(QDate(2026, 12, 18), QTime(11, 0), Qt::UTC));
  auto first = temperatureNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Temperature"));
  auto second = temperatureNamed(QStringLiteral("indoorTemperature"), QStringLiteral("Temperature"));
  first->setValue(40, QDateTime(QDate(2026, 12, 18), QTime(9, 30), Qt::UTC));
  first->setGraphColorName(QStringLiteral("Blue"));
  graph.addProperty(first.get());
  graph.addProperty(first.get());
  EXPECT_EQ(graph.lineCount(), 1);
  EXPECT_EQ(graph.pointCount(QStringLiteral("outdoorTemperature")), 1);
  EXPECT_EQ(graph.lineColor(QStringLiteral("outdoorTemperature")), QColor(Qt::blue));
  // Same display name, another key: a second line, yellow until it has a colour.
  graph.addProperty(second.get());
  EXPECT_EQ(graph.lineCount(), 2);
  EXPECT_EQ(graph.lineColor(QStringLiteral("indoorTemperature")), QColor(Qt::yellow));
  second->setGraphColorName(QStringLiteral("Red"));
  EXPECT_EQ(graph.lineColor(QStringLiteral("indoorTemperature")), QColor(Qt::red));
  EXPECT_EQ(graph.lineColor(QStringLiteral("outdoorTemperature")), QColor(Qt::blue));
  second->setGraphColorName(QStringLiteral("No Such Colour"));
  EXPECT_EQ(graph.lineColor(QStringLiteral("indoorTemperature")), QColor(Qt::red));

  auto absent = temperatureNamed(QStringLiteral("windChill"), QStringLiteral("Wind Chill"));
  graph.removeProperty(absent.get());
  EXPECT_EQ(graph.lineCount(), 2);
  graph.removeProperty(first.get());
  EXPECT_EQ(graph.lineCount(), 1);
  EXPECT_EQ(graph.graph()->graphCount(), 1);
  first->setValue(45);
  EXPECT_FALSE(graph.hasLine(QStringLiteral("outdoorTemperature")));
  graph.removeProperty(second.get());
}

TEST_F(SmartGraphTest, TheWeekOfPointsStaysBoundedByTheWidestSpan) {
  graph.view()->resize(600, 400);
  graph.setMode(CXSmartGraphViewController::kRealTimeMode);
  graph.setRealTimeDomainSpan(3600);
  auto outside = temperatureNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Outside"));
  graph.addProperty(outside.get());
  const QDateTime start(QDate(2026, 12, 18), QTime(0, 0), Qt::UTC);
  // A week of a value every 2 s.
  for (int i = 0; i < 7 * 43200; ++i) outside->setValue(50.0 + (i % 40), start.addSecs(2 * i));
  // An hour of points at one every 2 s.
  EXPECT_LE(graph.pointCount(QStringLiteral("outdoorTemperature")), 1801);
  EXPECT_GE(graph.pointCount(QStringLiteral("outdoorTemperature")), 1800);
  // Shown, newer points wait in the line's head between replots; the bound counts them too.
  graph.view()->show();
  ReplotCount replots(graph.graph());
  ASSERT_TRUE(waitUntil([&] { return replots.count > 0; }));
  const QDateTime later = start.addDays(7);
  for (int i = 0; i < 3 * 1800; ++i) {
    outside->setValue(50.0 + (i % 40), later.addSecs(2 * i));
    EXPECT_LE(graph.pointCount(QStringLiteral("outdoorTemperature")), 1801) << i;
  }
  EXPECT_GE(graph.pointCount(QStringLiteral("outdoorTemperature")), 1800);
  graph.removeProperty(outside.get());
}

TEST_F(SmartGraphTest, ABurstOfValuesIsOneRedrawThatShowsEachLinesNewestPoint) {
  graph.view()->resize(700, 420);
  graph.setMode(CXSmartGraphViewController::kRealTimeMode);
  graph.setRealTimeDomainSpan(3600);
  auto outside = temperatureNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Outside"));
  auto inside = temperatureNamed(QStringLiteral("indoorTemperature"), QStringLiteral("Inside"));
  outside->setGraphColorName(QStringLiteral("Red"));
  inside->setGraphColorName(QStringLiteral("Cyan"));
  graph.addProperty(outside.get());
  graph.addProperty(inside.get());
  QCustomPlot& plot = *graph.graph();
  ReplotCount replots(&plot);
  // Hidden, values replot nothing.
  testing_support::spinFor(std::chrono::milliseconds(20));
  replots.count = 0;
  const QDateTime start(QDate(2026, 12, 18), QTime(9, 0), Qt::UTC);
  for (int i = 0; i < 600; ++i) {
    outside->setValue(60.0 + (i % 2), start.addSecs(2 * i));
    inside->setValue(20.0 + (i % 2), start.addSecs(2 * i));
  }
  testing_support::spinFor(std::chrono::milliseconds(20));
  EXPECT_EQ(replots.count, 0);
  // Shown, it is drawn.
  graph.view()->show();
  ASSERT_TRUE(waitUntil([&] { return replots.count > 0; }));
  testing_support::spinFor(std::chrono::milliseconds(20));

  struct Burst {
    int seconds;  // after the last value
    double outside, inside;
    int wholeReplots;
  };
  // On this width a pixel of a 3600 s span is over 5 s. 40 s moves the window, a whole replot;
  // 2 s and 2 s more draw only the lines' heads again. The two lines keep apart (above 60, below
  // 40), so neither hides the other's newest point.
  int last = 2 * 599;
  for (const Burst& b : {Burst{40, 70.0, 5.0, 1}, Burst{2, 80.0, 30.0, 0}, Burst{2, 95.0, 15.0, 0},
                         Burst{40, 65.0, 35.0, 1}}) {
    replots.count = 0;
    const QImage before = station_ui_test::grabbed(plot);
    last += b.seconds;
    const QDateTime t = start.addSecs(last);
    outside->setValue(b.outside, t);
    inside->setValue(b.inside, t);
    const double key = double(t.toSecsSinceEpoch()) - kReference;
    QImage shot;
    ASSERT_TRUE(waitUntil([&] {
      shot = station_ui_test::grabbed(plot);
      return shot != before;
    }));
    testing_support::spinFor(std::chrono::milliseconds(20));
    shot = station_ui_test::grabbed(plot);
    EXPECT_EQ(replots.count, b.wholeReplots) << b.seconds;
    EXPECT_TRUE(drawnNear(shot, plot, key, b.outside, Qt::red)) << b.seconds;
    EXPECT_TRUE(drawnNear(shot, plot, key, b.inside, Qt::cyan)) << b.seconds;
    EXPECT_GE(plot.xAxis->range().upper, key);
    EXPECT_LE(plot.xAxis->range().lower, key - 2700);
  }
  EXPECT_EQ(graph.pointCount(QStringLiteral("outdoorTemperature")), 604);
  EXPECT_EQ(graph.pointCount(QStringLiteral("indoorTemperature")), 604);
  graph.removeProperty(outside.get());
  graph.removeProperty(inside.get());
}

TEST_F(SmartGraphTest, TheThemeIsRegisteredByNameAndAScreenshotShowsTheLines) {
  EXPECT_TRUE(PlotTheme::themeNames().contains(QStringLiteral("Cirrolux Smart Plot")));
  std::unique_ptr<PlotTheme> theme = PlotTheme::themeNamed(QStringLiteral("Cirrolux Smart Plot"));
  ASSERT_TRUE(theme);
  EXPECT_EQ(theme->name(), QStringLiteral("Cirrolux Smart Plot"));

  QWidget frame;
  frame.setStyleSheet(QStringLiteral("background: #202830;"));
  frame.resize(700, 420);
  graph.view()->setParent(&frame);
  graph.view()->resize(700, 420);
  theme->applyThemeToGraph(*graph.graph());
  graph.setMode(CXSmartGraphViewController::kRealTimeMode);
  graph.setRealTimeDomainSpan(3600);
  auto outside = temperatureNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Outside"));
  auto humidity = CXProperty::propertyNamed(QStringLiteral("outdoorHumidity"), QStringLiteral("Humidity"), 0, 100);
  outside->setGraphColorName(QStringLiteral("Red"));
  humidity->setGraphColorName(QStringLiteral("Cyan"));
  graph.addProperty(outside.get());
  graph.addProperty(humidity.get());
  const QDateTime start(QDate(2026, 12, 18), QTime(9, 0), Qt::UTC);
  for (int i = 0; i < 1200; ++i) {
    outside->setValue(50.0 + 15.0 * std::sin(i / 90.0), start.addSecs(2 * i));
    humidity->setValue(30.0 + 20.0 * std::cos(i / 70.0), start.addSecs(2 * i + 1));
  }
  graph.graph()->replot();
  const QImage shot = station_ui_test::grabbed(frame);
  EXPECT_TRUE(shot.save(station_ui_test::screenshotPath(QStringLiteral("smart-graph"))));
  int red = 0, cyan = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (c == QColor(Qt::red)) ++red;
      if (c == QColor(Qt::cyan)) ++cyan;
    }
  EXPECT_GT(red, 100);
  EXPECT_GT(cyan, 100);
  graph.removeProperty(outside.get());
  graph.removeProperty(humidity.get());
}

}  // namespace
