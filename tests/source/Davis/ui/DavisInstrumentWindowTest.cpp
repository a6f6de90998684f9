// The Davis instrument window: its title, gauges and value fields bound to the agent, the
// forecast picture, folding the extra sensors with the window's top edge kept, and the window
// saved with its site and reopened.

#include <gtest/gtest.h>

#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QToolButton>

#include "CXProperty.h"
#include "Davis/DavisAgent.h"
#include "Davis/DavisTestWaits.h"
#include "Davis/ui/DavisInstrumentViewController.h"
#include "Davis/ui/DavisInstrumentWindowController.h"
#include "Gauges/ui/CXGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"
#include "QVBox.h"
#include "QVLog.h"
#include "QVView.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXImageView.h"
#include "Widgets/ui/CirroluxSegView.h"
#include "ui/ShellTestSupport.h"

using namespace shell_test;

namespace {

// The readings of the emulated console's record, in storage units.
void setEmulatedReadings(DavisAgent& agent) {
  // Each key has to name a property the agent already has, because the loop calls setValue on
  // whatever propertyForKey returns without a null test.
  const std::pair<const char*, double> readings[] = {
      {"relativeBarometricPressure", 30.057}, {"indoorTemperature", 82.2}, {"indoorHumidity", 42},
      {"outdoorTemperature", 78.3},           {"outdoorHumidity", 59},     {"windSpeed", 2},
      {"windDirection", 174},                 {"tenMinuteWindGust", 6},    {"dayRain", 0.12},
  };
  for (const auto& [key, value] : readings) agent.propertyForKey(key)->setValue(value);
}

// The fixture owns the agent, and a test body's controller or panel is a local, so it is destroyed
// before the agent it is bound to. GoogleTest builds a new fixture for each test, so no reading or
// unit choice carries over to the next one.
class DavisInstrumentWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVLog::setLogStandardError(false);
    agent_.initWithDB(nullptr);
  }
  DavisAgent agent_;
};

TEST_F(DavisInstrumentWindowTest, TheWindowIsTitledForItsSite) {
  EXPECT_EQ(DavisInstrumentWindowController::windowTitleForDocumentDisplayName("Backyard"), "Instruments - Backyard");
  DavisInstrumentWindowController controller;
  controller.initWithAgent(&agent_);
  // The controller got an agent but no document here, so there is no site name to show and the
  // title falls back to Untitled.
  EXPECT_EQ(controller.window()->windowTitle(), "Instruments - Untitled");
  // The panel sits centred on the background, which is the window's content.
  auto* window = qobject_cast<QMainWindow*>(controller.window());
  // Fatal, because the next line dereferences the cast result.
  ASSERT_TRUE(window);
  EXPECT_EQ(window->centralWidget(), controller.backgroundView());
  QWidget* panel = controller.viewController()->view();
  EXPECT_EQ(panel->parentWidget(), controller.backgroundView());
  const QRect content = controller.backgroundView()->rect();
  // The panel's geometry is in its parent's coordinates and the parent is the background, so it
  // can be compared directly with the background's own rect.
  EXPECT_EQ(panel->geometry().center(), content.center());
}

TEST_F(DavisInstrumentWindowTest, GaugesAndValueFieldsFollowTheAgentsProperties) {
  DavisInstrumentWindowController controller;
  controller.initWithAgent(&agent_);
  // Asked for but never shown in this test, so the bindings below are checked on a hidden window.
  controller.window();
  DavisInstrumentViewController& panel = *controller.viewController();

  const QList<QPair<QString, CXGaugeView*>> gauges = panel.gauges();
  ASSERT_EQ(gauges.size(), 8);
  for (const auto& [key, gauge] : gauges) {
    SCOPED_TRACE(key.toStdString());
    ASSERT_TRUE(gauge);
    // This compares pointers: the gauge must hold the agent's own property object, not one that
    // merely has an equal value.
    EXPECT_EQ(gauge->property(), agent_.propertyForKey(key));
  }
  // The wind speed gauge watches a second property besides the one paired with it in the list, so
  // the loop above does not cover the gust.
  EXPECT_EQ(panel.windSpeedGauge()->windGustProperty(), agent_.propertyForKey("tenMinuteWindGust"));

  const QList<QPair<QString, CirroluxSegView*>> fields = panel.valueFields();
  ASSERT_EQ(fields.size(), 47);
  QSet<QString> keys;
  for (const auto& [key, field] : fields) {
    SCOPED_TRACE(key.toStdString());
    keys.insert(key);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->property(), agent_.propertyForKey(key));
    // Nothing measured yet.
    EXPECT_EQ(field->text(), "N/A");
  }
  // 47 fields giving 47 distinct keys proves that no two fields are bound to the same property.
  EXPECT_EQ(keys.size(), 47);
  EXPECT_EQ(fields.first().first, "outdoorHeatIndex");
  EXPECT_EQ(fields.last().first, "tenMinuteWindGust");

  // Every field shows its property's value with its short unit as soon as it is set.
  setEmulatedReadings(agent_);
  // The step gives each field its own number: the first gets 11.5, the second 13.0 and the 47th 10
  // + 47 * 1.5 = 80.5. A field that showed a neighbour's value would therefore not match.
  double value = 10.0;
  for (const auto& [key, field] : fields) {
    SCOPED_TRACE(key.toStdString());
    CXProperty* property = agent_.propertyForKey(key);
    property->setValue(value += 1.5);
    EXPECT_EQ(field->text(), property->unitStringValueWithUnitShort());
    // Equality alone would also hold if the property and the field both read N/A, so this makes
    // sure a real value arrived.
    EXPECT_NE(field->text(), "N/A");
  }
  // The loop above overwrote the day's rain with one of its running numbers, so the reading is set
  // again before its exact text is checked.
  agent_.propertyForKey("dayRain")->setValue(0.12);
  EXPECT_EQ(panel.valueField("dayRain")->text(), "0.12 in");
  // The view's object name is not built from the key: the key spells the quantity out, the name
  // shortens it.
  EXPECT_EQ(panel.valueField("dayEvapotranspiration")->objectName(), "dayEVSegView");

  // The gauges head for the new values (display units: °F, %, inHg, mph, degrees).
  const std::pair<const char*, double> targets[] = {{"outdoorTemperature", 78.3},       {"outdoorHumidity", 59},
                                                    {"relativeBarometricPressure", 30.057}, {"windDirection", 174},
                                                    {"indoorTemperature", 82.2},        {"indoorHumidity", 42}};
  // These gauges still have the emulated readings as targets because the loop over the value
  // fields changed only the keys in that list. Gauges without an entry in the table are passed
  // over.
  for (const auto& [key, target] : targets) {
    for (const auto& [gaugeKey, gauge] : gauges) {
      if (gaugeKey == QLatin1String(key)) {
        EXPECT_NEAR(gauge->targetValue(), target, 1e-6) << key;
      }
    }
  }

  // Metric units reach the fields at once.
  agent_.setToMetricUnits();
  agent_.propertyForKey("dayRain")->setValue(0.5);
  EXPECT_EQ(panel.valueField("dayRain")->text(), agent_.propertyForKey("dayRain")->unitStringValueWithUnitShort());
  EXPECT_TRUE(panel.valueField("dayRain")->text().endsWith("mm"));
}

TEST_F(DavisInstrumentWindowTest, TheForecastPictureFollowsTheForecastText) {
  CXProperty* forecast = agent_.propertyForKey("forecast");
  // Set before the panel exists, so initWithAgent has to pick up the current text itself; no later
  // change would bring it.
  forecast->setStringValue("Mostly cloudy with little temperature change.");
  DavisInstrumentViewController panel;
  panel.initWithAgent(&agent_);
  // The forecast the agent holds shows at once.
  EXPECT_EQ(panel.forecastPictureName(), "MostlyCloudy");
  ASSERT_FALSE(panel.forecastView()->pixmap().isNull());
  // This text speaks of increasing clouds as well as rain within 6 hours, and the picture expected
  // is the one for rain.
  forecast->setStringValue("Increasing clouds with little temperature change. Precipitation possible within 12 hours, "
                           "possibly heavy at times. Rain within 6 hours.");
  EXPECT_EQ(panel.forecastPictureName(), "Rain");
  // Kept as an image so that the pixels can be compared afterwards; the name alone would not show
  // that the view was left untouched.
  const QImage rain = panel.forecastView()->pixmap().toImage();
  // A text without a picture leaves the last one.
  forecast->setStringValue("FORECAST REQUIRES 3 HRS. OF RECENT DATA");
  EXPECT_EQ(panel.forecastPictureName(), "Rain");
  EXPECT_EQ(panel.forecastView()->pixmap().toImage(), rain);
}

TEST_F(DavisInstrumentWindowTest, FoldingTheExtraSensorsKeepsTheWindowsTopEdge) {
  DavisInstrumentWindowController controller;
  controller.initWithAgent(&agent_);
  QWidget* window = controller.window();
  window->move(120, 140);
  controller.showWindow();
  DavisInstrumentViewController& panel = *controller.viewController();
  // A new window shows the extra sensors.
  EXPECT_TRUE(panel.viewExtraSensors());
  EXPECT_TRUE(panel.sensorsView()->isVisible());
  // Taken after the window is shown, so it is the settled geometry that both clicks are measured
  // against.
  const QRect unfolded = window->geometry();
  // The height the window should lose: the sensors view plus 4 pixels of spacing. With a view 100
  // pixels high, d is 104 and a window of 600 folds to 496. It is measured while the view is still
  // unfolded.
  const int d = panel.sensorsView()->height() + 4;
  ASSERT_GT(panel.sensorsView()->height(), 0);

  panel.disclosureButton()->click();
  EXPECT_FALSE(panel.viewExtraSensors());
  EXPECT_FALSE(panel.sensorsView()->isVisible());
  const QRect folded = window->geometry();
  // With top, left and width unchanged, the whole loss of height has to come off the bottom edge.
  EXPECT_EQ(folded.top(), unfolded.top());
  EXPECT_EQ(folded.left(), unfolded.left());
  EXPECT_EQ(folded.width(), unfolded.width());
  EXPECT_EQ(folded.height(), unfolded.height() - d);
  // The panel stays centred on the shorter background and its hosts stay whole.
  EXPECT_EQ(panel.view()->geometry().center(), controller.backgroundView()->rect().center());
  EXPECT_TRUE(panel.indoorWeatherHostView()->isVisible());

  panel.disclosureButton()->click();
  EXPECT_TRUE(panel.viewExtraSensors());
  EXPECT_TRUE(panel.sensorsView()->isVisible());
  // The second click must undo the first exactly, so the full rectangle is compared and any drift
  // in position or size shows.
  EXPECT_EQ(window->geometry(), unfolded);

  // Right clicks on the panel and its hosts go on to the background's menu.
  EXPECT_TRUE(qobject_cast<QVView*>(panel.view())->ignoreRightClick());
  EXPECT_TRUE(panel.outdoorWeatherHostView()->ignoreRightClick());
  EXPECT_TRUE(panel.indoorWeatherHostView()->ignoreRightClick());
  EXPECT_TRUE(panel.extraSensorsHostView()->ignoreRightClick());
  controller.closeWindow();
}

TEST_F(DavisInstrumentWindowTest, APanelDecodedWithoutItsFoldKeyStartsFolded) {
  DavisInstrumentViewController fresh;
  // A panel made directly starts unfolded, while one decoded from an archive without the key
  // starts folded. The two defaults differ, so changing one must not change the other.
  EXPECT_TRUE(fresh.viewExtraSensors());
  const QByteArray archive = R"({"$archiver": "CirroluxKeyedArchive", "$version": 1, "$top": {"root": {"$ref": 0}},
      "$objects": [{"$class": "DavisInstrumentViewController"}]})";
  KeyedUnarchiver coder(archive);
  std::unique_ptr<DavisInstrumentViewController> decoded = coder.decodeRoot<DavisInstrumentViewController>();
  ASSERT_TRUE(decoded) << coder.errorString().toStdString();
  EXPECT_FALSE(decoded->viewExtraSensors());
  EXPECT_EQ(decoded->agent(), nullptr);
  // Nothing bound, nothing to show.
  EXPECT_EQ(decoded->valueField("dayRain")->text(), "N/A");

  // A window whose archive lacks both its objects gets new ones.
  const QByteArray window = R"({"$archiver": "CirroluxKeyedArchive", "$version": 1, "$top": {"root": {"$ref": 0}},
      "$objects": [{"$class": "DavisInstrumentWindowController", "showing": true}]})";
  KeyedUnarchiver windowCoder(window);
  std::unique_ptr<DavisInstrumentWindowController> controller = windowCoder.decodeRoot<DavisInstrumentWindowController>();
  ASSERT_TRUE(controller);
  ASSERT_TRUE(controller->viewController());
  ASSERT_TRUE(controller->backgroundView());
  EXPECT_EQ(controller->window()->windowTitle(), "Instruments - Untitled");
}

class DavisInstrumentSiteTest : public SiteWindowsTest {
 protected:
  void SetUp() override {
    QVLog::setLogStandardError(false);
    // The override replaces the base SetUp, which has to be called by hand for the site support to
    // be prepared. Logging is silenced first so that this covers the base's work too.
    SiteWindowsTest::SetUp();
  }
};

TEST_F(DavisInstrumentSiteTest, TheWindowIsSavedWithItsSiteAndReopensFolded) {
  const QString path = dir.path() + "/Backyard.cxsite";
  CXDocument* document = makeSite(panel, path);
  ASSERT_TRUE(document && qobject_cast<DavisAgent*>(document->agent()));
  document->showWeatherInstrumentWindow();
  auto* controller = qobject_cast<DavisInstrumentWindowController*>(
      document->windowOfClass(QStringLiteral("DavisInstrumentWindowController")));
  ASSERT_TRUE(controller);
  EXPECT_EQ(controller->window()->windowTitle(), "Instruments - Backyard");
  EXPECT_EQ(controller->viewController()->agent(), document->agent());
  const QRect unfolded = controller->window()->geometry();
  // Measured before the click, while the sensors view still has its unfolded height; the reopened
  // window is compared with it.
  const int d = controller->viewController()->sensorsView()->height() + 4;
  controller->viewController()->disclosureButton()->click();
  // saveDocument returns an optional error, so an empty result means success.
  ASSERT_FALSE(document->saveDocument().has_value());
  // The first document is closed before the same path is opened again, so the folded state has to
  // come from the saved file.
  closeAndWait(document);

  OptionalError error;
  CXDocument* reopened = CXDocumentController::sharedDocumentController().openDocument(path, true, &error);
  ASSERT_TRUE(reopened) << (error ? error->localizedDescription().toStdString() : std::string());
  auto* again = qobject_cast<DavisInstrumentWindowController*>(
      reopened->windowOfClass(QStringLiteral("DavisInstrumentWindowController")));
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->viewController());
  // Bound to the reopened site's own agent, folded, and shorter by the panel and its spacing.
  EXPECT_EQ(again->viewController()->agent(), reopened->agent());
  EXPECT_EQ(again->agent(), reopened->agent());
  EXPECT_FALSE(again->viewController()->viewExtraSensors());
  EXPECT_TRUE(again->isWindowVisible());
  EXPECT_FALSE(again->viewController()->sensorsView()->isVisible());
  EXPECT_EQ(again->window()->geometry().height(), unfolded.height() - d);
  EXPECT_EQ(again->window()->windowTitle(), "Instruments - Backyard");
  reopened->agent()->propertyForKey("outdoorTemperature")->setValue(78.3);
  // Comparing pointers with the reopened agent's property shows that the fields were bound anew
  // after decoding.
  EXPECT_EQ(again->viewController()->valueField("outdoorDewPoint")->property(),
            reopened->agent()->propertyForKey("outdoorDewPoint"));
}

}  // namespace

namespace {

TEST(DavisInstrumentEmulationTest, TheWindowShowsWhatTheEmulatedConsoleSends) {
  QVLog::setLogStandardError(false);
  DavisAgent agent;
  agent.initWithDB(nullptr);
  agent.setConnectionType(DavisAgent::kSerialLoggerName);
  // This port name selects the built-in emulation, so the test needs no serial device.
  agent.setPortName(WeatherAgent::kEmulationSerialPortName);
  DavisInstrumentWindowController controller;
  controller.initWithAgent(&agent);
  controller.window();
  DavisInstrumentViewController& panel = *controller.viewController();
  ASSERT_FALSE(agent.start().has_value());
  // The emulation leaves WRD unanswered: the first connection ends in the agent's own read
  // time-out of real seconds, the next poll reads the record. A deadline, not a speed goal.
  const bool received = davis_test::waitUntil([&] { return agent.propertyForKey("outdoorTemperature")->isValid(); });
  // Stopped before the fatal check, so a time-out does not leave the test with the agent still
  // running.
  agent.stop();
  ASSERT_TRUE(received) << agent.status().toStdString();
  const std::pair<const char*, double> expected[] = {
      {"relativeBarometricPressure", 30.057}, {"outdoorTemperature", 78.3}, {"indoorTemperature", 82.2},
      {"outdoorHumidity", 59},                {"indoorHumidity", 42},       {"windDirection", 174}};
  for (const auto& [key, gauge] : panel.gauges()) {
    for (const auto& [expectedKey, value] : expected) {
      if (key == QLatin1String(expectedKey)) {
        // The tolerance is wider than for the values set by hand in the test above, since these
        // arrive through the connection and its decoding.
        EXPECT_NEAR(gauge->targetValue(), value, 1e-3) << expectedKey;
      }
    }
  }
  EXPECT_NEAR(agent.propertyForKey("windSpeed")->value(), 2, 1e-6);
  EXPECT_EQ(panel.valueField("outdoorDewPoint")->text(),
            agent.propertyForKey("outdoorDewPoint")->unitStringValueWithUnitShort());
  EXPECT_NE(panel.valueField("outdoorDewPoint")->text(), "N/A");
}

}  // namespace
