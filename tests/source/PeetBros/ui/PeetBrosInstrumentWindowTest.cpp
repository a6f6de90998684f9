// The ULTIMETER's instrument window on a real agent: its title, every gauge and value field bound
// to its property and showing a value set on it, the panel centred on the background, the archive
// round trip, and a screenshot with values.

#include <gtest/gtest.h>

#include <QMainWindow>

#include "CXProperty.h"
#include "Gauges/ui/CXBarometerGaugeView.h"
#include "Gauges/ui/CXHumidityGaugeView.h"
#include "Gauges/ui/CXRainGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"
#include "Gauges/ui/CXWindDirectionGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"
#include "PeetBros/PeetBrosAgent.h"
#include "PeetBros/ui/PeetBrosInstrumentViewController.h"
#include "PeetBros/ui/PeetBrosInstrumentWindowController.h"
#include "QVBox.h"
#include "QVLog.h"
#include "Widgets/ui/CirroluxSegView.h"
#include "ui/StationUITestSupport.h"

namespace {

using station_ui_test::AgentOnDisk;

// Pairs a property key with the accessor of the gauge that must show it. The accessor takes the
// panel as an argument, so one constant table serves the panels of different tests.
struct GaugeBinding {
  const char* key;
  CXGaugeView* (*gauge)(const PeetBrosInstrumentViewController&);
};
// The same pairing for the value fields, which show their reading as text.
struct FieldBinding {
  const char* key;
  CirroluxSegView* (*field)(const PeetBrosInstrumentViewController&);
};

// The lambdas name CXGaugeView* as their return type because a lambda converts only to a function
// pointer with exactly its own return type; an accessor returning a gauge subclass wouldn't fit
// otherwise. The rain gauge belongs to today's rain, while the total has a value field in kFields.
const GaugeBinding kGauges[] = {
    {"outdoorTemperature", [](const PeetBrosInstrumentViewController& c) -> CXGaugeView* { return c.outdoorTemperatureGauge(); }},
    {"outdoorHumidity", [](const PeetBrosInstrumentViewController& c) -> CXGaugeView* { return c.outdoorHumidityGauge(); }},
    {"relativeBarometricPressure", [](const PeetBrosInstrumentViewController& c) -> CXGaugeView* { return c.barometerGauge(); }},
    {"windSpeed", [](const PeetBrosInstrumentViewController& c) -> CXGaugeView* { return c.windSpeedGauge(); }},
    {"windDirection", [](const PeetBrosInstrumentViewController& c) -> CXGaugeView* { return c.windDirectionGauge(); }},
    {"dayRain", [](const PeetBrosInstrumentViewController& c) -> CXGaugeView* { return c.rainGauge(); }},
    {"indoorTemperature", [](const PeetBrosInstrumentViewController& c) -> CXGaugeView* { return c.indoorTemperatureGauge(); }},
    {"indoorHumidity", [](const PeetBrosInstrumentViewController& c) -> CXGaugeView* { return c.indoorHumidityGauge(); }},
};

// A new value field needs a row here and a reading in setReadings(); the loops over this table
// then cover its binding and its initial text.
const FieldBinding kFields[] = {
    {"outdoorHeatIndex", [](const PeetBrosInstrumentViewController& c) { return c.outdoorHeatIndexSegView(); }},
    {"outdoorDewPoint", [](const PeetBrosInstrumentViewController& c) { return c.outdoorDewPointSegView(); }},
    {"windChill", [](const PeetBrosInstrumentViewController& c) { return c.windChillSegView(); }},
    {"indoorHeatIndex", [](const PeetBrosInstrumentViewController& c) { return c.indoorHeatIndexSegView(); }},
    {"indoorDewPoint", [](const PeetBrosInstrumentViewController& c) { return c.indoorDewPointSegView(); }},
    {"totalRain", [](const PeetBrosInstrumentViewController& c) { return c.totalRainSegView(); }},
    {"oneMinuteAverageWindSpeed", [](const PeetBrosInstrumentViewController& c) { return c.oneMinuteAverageWindSpeedSegView(); }},
    {"fiveMinuteAverageWindSpeed", [](const PeetBrosInstrumentViewController& c) { return c.fiveMinuteAverageWindSpeedSegView(); }},
};

// GoogleTest builds a new fixture for each test, so readings and units set in one test don't carry
// over to the next.
class PeetBrosInstrumentWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { QVLog::setLogStandardError(false); }
  // The key must exist on the agent, as the pointer is dereferenced unchecked. The reference is to
  // the agent's own object, which lets tests compare addresses to prove a binding.
  CXProperty& property(const char* key) { return *site.agent->propertyForKey(QString::fromLatin1(key)); }

  // Readings as the station would give them (storage units).
  void setReadings() {
    // Sets the sixteen properties named in kGauges and kFields. No two values are equal, so a
    // gauge or field bound to the wrong property shows a wrong number.
    property("outdoorTemperature").setValue(68.5);
    property("outdoorHumidity").setValue(54);
    property("relativeBarometricPressure").setValue(30.02);
    property("windSpeed").setValue(11.2);
    property("windDirection").setValue(247);
    property("dayRain").setValue(0.34);
    property("indoorTemperature").setValue(71.6);
    property("indoorHumidity").setValue(41);
    property("outdoorHeatIndex").setValue(67.9);
    property("outdoorDewPoint").setValue(51.3);
    property("windChill").setValue(66.1);
    property("indoorHeatIndex").setValue(70.4);
    property("indoorDewPoint").setValue(46.8);
    property("totalRain").setValue(12.57);
    property("oneMinuteAverageWindSpeed").setValue(9.4);
    property("fiveMinuteAverageWindSpeed").setValue(8.1);
  }

  // The agent lives as long as the fixture, while the windows are locals of the test bodies and so
  // are gone before it.
  AgentOnDisk<PeetBrosAgent> site;
};

// Goes through binding, empty display, values and change of unit in that order; the "N/A" checks
// need the agent to have no readings yet.
TEST_F(PeetBrosInstrumentWindowTest, EveryGaugeAndFieldShowsItsProperty) {
  PeetBrosInstrumentWindowController window;
  window.initWithAgent(site.agent.get());
  PeetBrosInstrumentViewController* panel = window.instrumentViewController();
  ASSERT_TRUE(panel);
  EXPECT_EQ(window.window()->windowTitle(), QStringLiteral("Instruments - Untitled"));
  for (const GaugeBinding& b : kGauges) {
    CXGaugeView* gauge = b.gauge(*panel);
    // Compares addresses, not values: the gauge must hold this agent's property itself.
    EXPECT_EQ(gauge->property(), &property(b.key)) << b.key;
    // Lets the gauge jump to its value. The transitionValue() check near the end reads the
    // displayed position without waiting for a movement to finish.
    gauge->setInstantMovement(true);
  }
  for (const FieldBinding& b : kFields) {
    EXPECT_EQ(b.field(*panel)->property(), &property(b.key)) << b.key;
    // Before the first reading a field says "N/A" instead of showing a zero.
    EXPECT_EQ(b.field(*panel)->text(), QStringLiteral("N/A")) << b.key;
  }

  setReadings();
  // The target is compared in the property's current unit. The literal numbers that follow pin two
  // gauges down independently of unitValue().
  for (const GaugeBinding& b : kGauges)
    EXPECT_NEAR(b.gauge(*panel)->targetValue(), property(b.key).unitValue(), 1e-9) << b.key;
  EXPECT_NEAR(panel->windDirectionGauge()->targetValue(), 247.0, 1e-9);
  EXPECT_NEAR(panel->outdoorTemperatureGauge()->targetValue(), 68.5, 1e-9);
  // Fixes the text format as well: one decimal for dew point and wind, two for rain, then a space
  // and the unit.
  EXPECT_EQ(panel->outdoorDewPointSegView()->text(), QStringLiteral("51.3 °F"));
  EXPECT_EQ(panel->totalRainSegView()->text(), QStringLiteral("12.57 in"));
  EXPECT_EQ(panel->fiveMinuteAverageWindSpeedSegView()->text(), QStringLiteral("8.1 mph"));

  // A change of unit reaches the field at once.
  site.agent->setToMetricUnits();
  // 51.3 °F is 10.72 °C, shown with one decimal. No new reading was set, so the text follows from
  // the change of unit alone.
  EXPECT_EQ(panel->outdoorDewPointSegView()->text(), QStringLiteral("10.7 °C"));
  // (68.5 - 32) / 1.8 is 20.278; the tolerance of 0.01 covers the rounded literal.
  EXPECT_NEAR(panel->outdoorTemperatureGauge()->transitionValue(), 20.28, 0.01);

  // The panel hands right clicks on to the background; so do its two boxes.
  EXPECT_TRUE(panel->view()->ignoreRightClick());
  EXPECT_TRUE(panel->outdoorWeatherHostView()->ignoreRightClick());
  EXPECT_TRUE(panel->indoorWeatherHostView()->ignoreRightClick());
}

TEST_F(PeetBrosInstrumentWindowTest, ThePanelSitsInTheMiddleOfTheBackground) {
  PeetBrosInstrumentWindowController window;
  window.initWithAgent(site.agent.get());
  // Asking for the window comes before the parent checks, because the panel is placed into the
  // background when the window is made; the test of incomplete archives further down shows it
  // without a parent until then.
  auto* main = qobject_cast<QMainWindow*>(window.window());
  ASSERT_TRUE(main);
  EXPECT_EQ(main->centralWidget(), window.backgroundView());
  QWidget* panel = window.viewController()->view();
  EXPECT_EQ(panel->parentWidget(), window.backgroundView());
  // Taken before any resizing, since the panel must keep this size while the background changes
  // around it.
  const QSize panelSize = panel->size();

  struct Case {
    // How much larger the background is than the panel. The corner is expected at half of it: 120
    // x 80 gives (60, 40), and -60 x -40 gives (-30, -20).
    int extraWidth, extraHeight;
  };
  // Larger, equal and smaller backgrounds: the panel overhangs equally when it does not fit.
  const Case cases[] = {{120, 80}, {0, 0}, {-60, -40}};
  // Qt holds back the resize event of a hidden widget until it's shown, so without this the panel
  // wouldn't be moved by the resizes below.
  main->show();
  for (const Case& c : cases) {
    // Resizes the background itself, not the main window, so the size is exact and no window frame
    // or layout has a say in it.
    window.backgroundView()->resize(panelSize.width() + c.extraWidth, panelSize.height() + c.extraHeight);
    EXPECT_EQ(panel->geometry().topLeft(), QPoint(c.extraWidth / 2, c.extraHeight / 2));
    EXPECT_EQ(panel->size(), panelSize);
  }
  // An odd difference is rounded down: (101 - 40) / 2 gives 30, and (50 - 20) / 2 gives 15.
  EXPECT_EQ(CXInstrumentWindowController::centredFrame(QSize(101, 50), QSize(40, 20)), QRect(30, 15, 40, 20));
  // A panel larger than its background gets a negative corner, (40 - 100) / 2 = -30 and (20 - 60)
  // / 2 = -20, and isn't shrunk.
  EXPECT_EQ(CXInstrumentWindowController::centredFrame(QSize(40, 20), QSize(100, 60)), QRect(-30, -20, 100, 60));
}

// Writes a window to an archive and reads it back as a second, independent object, then checks
// that the references within the copy fit together.
TEST_F(PeetBrosInstrumentWindowTest, TheArchiveKeepsThePanelWithItsAgentAndTheBackground) {
  PeetBrosInstrumentWindowController window;
  window.initWithAgent(site.agent.get());
  const QByteArray archive = KeyedArchiver::archivedData(window);
  KeyedUnarchiver coder(archive);
  std::unique_ptr<PeetBrosInstrumentWindowController> decoded = coder.decodeRoot<PeetBrosInstrumentWindowController>();
  ASSERT_TRUE(decoded);
  ASSERT_TRUE(decoded->instrumentViewController());
  ASSERT_TRUE(decoded->backgroundView());
  EXPECT_EQ(decoded->backgroundView()->backgroundImageURL(), window.backgroundView()->backgroundImageURL());
  WeatherAgent* agent = decoded->instrumentViewController()->agent();
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->archiveClassName(), QStringLiteral("PeetBrosAgent"));
  // Window and panel must share one decoded agent; two separate copies would let the panel show an
  // agent the window doesn't know.
  EXPECT_EQ(decoded->agent(), agent);
  // The gauges are bound again after decoding, to the property of the decoded agent.
  EXPECT_EQ(decoded->instrumentViewController()->windSpeedGauge()->property(),
            agent->propertyForKey(QStringLiteral("windSpeed")));
}

TEST_F(PeetBrosInstrumentWindowTest, AnArchiveWithoutAPanelOrWithAnotherFamilysGetsAFreshOne) {
  // "$ref" is an index into "$objects", and the root is object 0. The first archive has neither
  // panel nor background; the second refers to a panel controller of another family and to a plain
  // view as its background.
  const QByteArray archives[] = {
      R"({"$archiver": "CirroluxKeyedArchive", "$version": 1, "$top": {"root": {"$ref": 0}},
          "$objects": [{"$class": "PeetBrosInstrumentWindowController", "showing": false}]})",
      R"({"$archiver": "CirroluxKeyedArchive", "$version": 1, "$top": {"root": {"$ref": 0}},
          "$objects": [{"$class": "PeetBrosInstrumentWindowController", "showing": true,
                        "viewController": {"$ref": 1}, "backgroundView": {"$ref": 2}},
                       {"$class": "KestrelInstrumentViewController"},
                       {"$class": "QVView"}]})",
  };
  for (const QByteArray& archive : archives) {
    KeyedUnarchiver coder(archive);
    std::unique_ptr<PeetBrosInstrumentWindowController> decoded = coder.decodeRoot<PeetBrosInstrumentWindowController>();
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(decoded->instrumentViewController());
    // The replacement panel has no agent, and its gauge no property, so code working on a decoded
    // window must be ready for null here.
    EXPECT_EQ(decoded->instrumentViewController()->agent(), nullptr);
    EXPECT_EQ(decoded->instrumentViewController()->outdoorTemperatureGauge()->property(), nullptr);
    // The background is replaced in the same way, both when it's absent and when the stored view
    // is of the wrong class.
    ASSERT_TRUE(decoded->backgroundView());
    // Such a window still opens and shows its empty panel.
    EXPECT_EQ(decoded->viewController()->view()->parentWidget(), nullptr);
    // The first call of window() puts the panel into the background; the line before it confirms
    // that decoding alone doesn't.
    QWidget* shown = decoded->window();
    EXPECT_EQ(decoded->viewController()->view()->parentWidget(), decoded->backgroundView());
    EXPECT_EQ(qobject_cast<QMainWindow*>(shown)->centralWidget(), decoded->backgroundView());
  }
}

TEST_F(PeetBrosInstrumentWindowTest, ScreenshotWithValues) {
  PeetBrosInstrumentWindowController window;
  window.initWithAgent(site.agent.get());
  PeetBrosInstrumentViewController* panel = window.instrumentViewController();
  // Set before the readings, so the picture shows the gauges at their final positions and not on
  // the way there.
  for (const GaugeBinding& b : kGauges) b.gauge(*panel)->setInstantMovement(true);
  setReadings();
  QWidget* shown = window.window();
  shown->show();
  const QImage image = station_ui_test::grabbed(*shown);
  ASSERT_FALSE(image.isNull());
  // The picture is kept for looking at; the test fails if it can't be written.
  EXPECT_TRUE(image.save(station_ui_test::screenshotPath(QStringLiteral("peetbros-instruments"))));

  // A value field is drawn dark with its light digits to the right; its left end shows the field.
  CirroluxSegView* field = panel->totalRainSegView();
  // The image covers the whole window, so the point, four pixels in from the field's left edge at
  // half its height, is mapped to window coordinates first.
  const QPoint left = field->mapTo(shown, QPoint(4, field->height() / 2));
  const QColor inField = image.pixelColor(left);
  // Lightness runs from 0 to 255, so below 40 is close to black.
  EXPECT_LT(inField.lightness(), 40) << inField.name().toStdString();
  // The background picture shows in the margin around the panel.
  const QPoint margin = window.backgroundView()->mapTo(shown, QPoint(4, 4));
  // Asks only that the margin has been painted, as its colour depends on the background picture.
  EXPECT_GT(image.pixelColor(margin).alpha(), 0);
  // Every gauge drawn in its place, and the readings' texts.
  for (const GaugeBinding& b : kGauges) EXPECT_TRUE(showsDrawn(image, *shown, *b.gauge(*panel), 32));
  EXPECT_TRUE(showsTexts(image, *shown));
}

}  // namespace
