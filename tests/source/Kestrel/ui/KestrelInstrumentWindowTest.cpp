// The Kestrel 4000's instrument window on a real agent: its title, the five gauges and fifteen
// value fields bound to their properties and showing values set on them, the archive round trip,
// and a screenshot with values.

#include <gtest/gtest.h>

#include <QMainWindow>

#include "CXProperty.h"
#include "Gauges/ui/CXBarometerGaugeView.h"
#include "Gauges/ui/CXHumidityGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"
#include "Gauges/ui/CXWindDirectionGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"
#include "Kestrel/KestrelAgent.h"
#include "Kestrel/ui/KestrelInstrumentViewController.h"
#include "Kestrel/ui/KestrelInstrumentWindowController.h"
#include "QVLog.h"
#include "Widgets/ui/CirroluxSegView.h"
#include "ui/StationUITestSupport.h"

namespace {

using station_ui_test::AgentOnDisk;
using Field = KestrelInstrumentViewController::Field;

class KestrelInstrumentWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { QVLog::setLogStandardError(false); }
  CXProperty& property(const QString& key) { return *site.agent->propertyForKey(key); }

  void setReadings() {
    const std::pair<const char*, double> readings[] = {
        {"temperature", 58.3},      {"humidity", 62},          {"relativeBarometricPressure", 29.87},
        {"windSpeed", 7.4},         {"crosswind", 3.1},        {"headwind", 6.7},
        {"heatIndex", 57.9},        {"dewPoint", 45.4},        {"windChill", 56.2},
        {"wetBulb", 51.0},          {"concreteTemperature", 61.2},
        {"compassMagneticDirection", 312}, {"compassTrueDirection", 326},
        {"airVelocity", 7.4},       {"airFlow", 150},          {"airDensity", 0.0752},
        {"relativeAirDensity", 98.6}, {"altitude", 420},       {"densityAltitude", 510},
    };
    for (const auto& [key, value] : readings) property(QString::fromLatin1(key)).setValue(value);
  }

  AgentOnDisk<KestrelAgent> site;
};

TEST_F(KestrelInstrumentWindowTest, EveryGaugeAndFieldShowsItsProperty) {
  KestrelInstrumentWindowController window;
  window.initWithAgent(site.agent.get());
  KestrelInstrumentViewController* panel = window.instrumentViewController();
  ASSERT_TRUE(panel);
  EXPECT_EQ(window.window()->windowTitle(), QStringLiteral("Instruments - Untitled"));
  const std::pair<const char*, CXGaugeView*> gauges[] = {
      {"temperature", panel->temperatureGauge()},
      {"humidity", panel->humidityGauge()},
      {"relativeBarometricPressure", panel->barometerGauge()},
      {"windSpeed", panel->windSpeedGauge()},
      {"compassMagneticDirection", panel->windDirectionGauge()},
  };
  for (const auto& [key, gauge] : gauges) {
    EXPECT_EQ(gauge->property(), &property(QString::fromLatin1(key))) << key;
    gauge->setInstantMovement(true);
  }
  const char* const fieldKeys[] = {"crosswind",
                                   "headwind",
                                   "heatIndex",
                                   "dewPoint",
                                   "windChill",
                                   "wetBulb",
                                   "concreteTemperature",
                                   "compassMagneticDirection",
                                   "compassTrueDirection",
                                   "airVelocity",
                                   "airFlow",
                                   "airDensity",
                                   "relativeAirDensity",
                                   "altitude",
                                   "densityAltitude"};
  ASSERT_EQ(std::size(fieldKeys), size_t(KestrelInstrumentViewController::kFieldCount));
  for (int i = 0; i < KestrelInstrumentViewController::kFieldCount; ++i) {
    CirroluxSegView* field = panel->segView(Field(i));
    EXPECT_EQ(field->property(), &property(QString::fromLatin1(fieldKeys[i]))) << fieldKeys[i];
    EXPECT_EQ(field->text(), QStringLiteral("N/A")) << fieldKeys[i];
  }
  // Evaporation and absolute pressure have no view in this window.
  for (const char* key : {"evaporationRate", "absoluteBarometricPressure"}) {
    for (const auto& [_, gauge] : gauges) EXPECT_NE(gauge->property(), &property(QString::fromLatin1(key)));
    for (int i = 0; i < KestrelInstrumentViewController::kFieldCount; ++i)
      EXPECT_NE(panel->segView(Field(i))->property(), &property(QString::fromLatin1(key)));
  }

  setReadings();
  for (const auto& [key, gauge] : gauges)
    EXPECT_NEAR(gauge->targetValue(), property(QString::fromLatin1(key)).unitValue(), 1e-9) << key;
  EXPECT_NEAR(panel->windDirectionGauge()->targetValue(), 312.0, 1e-9);
  EXPECT_EQ(panel->dewPointSegView()->text(), QStringLiteral("45.4 °F"));
  EXPECT_EQ(panel->headwindSegView()->text(), QStringLiteral("6.7 mph"));
  EXPECT_EQ(panel->compassTrueDirectionSegView()->text(), QStringLiteral("326°"));
}

TEST_F(KestrelInstrumentWindowTest, TheArchiveKeepsThePanelWithItsAgentAndTheBackground) {
  KestrelInstrumentWindowController window;
  window.initWithAgent(site.agent.get());
  const QByteArray archive = KeyedArchiver::archivedData(window);
  KeyedUnarchiver coder(archive);
  std::unique_ptr<KestrelInstrumentWindowController> decoded = coder.decodeRoot<KestrelInstrumentWindowController>();
  ASSERT_TRUE(decoded);
  ASSERT_TRUE(decoded->instrumentViewController());
  ASSERT_TRUE(decoded->backgroundView());
  WeatherAgent* agent = decoded->instrumentViewController()->agent();
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->archiveClassName(), QStringLiteral("KestrelAgent"));
  EXPECT_EQ(decoded->instrumentViewController()->airFlowSegView()->property(),
            agent->propertyForKey(QStringLiteral("airFlow")));

  const QByteArray bare =
      R"({"$archiver": "CirroluxKeyedArchive", "$version": 1, "$top": {"root": {"$ref": 0}},
          "$objects": [{"$class": "KestrelInstrumentWindowController", "viewController": {"$ref": 1}},
                       {"$class": "PeetBrosInstrumentViewController"}]})";
  KeyedUnarchiver bareCoder(bare);
  std::unique_ptr<KestrelInstrumentWindowController> fresh = bareCoder.decodeRoot<KestrelInstrumentWindowController>();
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(fresh->instrumentViewController());
  EXPECT_EQ(fresh->instrumentViewController()->agent(), nullptr);
  ASSERT_TRUE(fresh->backgroundView());
}

TEST_F(KestrelInstrumentWindowTest, ScreenshotWithValues) {
  KestrelInstrumentWindowController window;
  window.initWithAgent(site.agent.get());
  KestrelInstrumentViewController* panel = window.instrumentViewController();
  for (CXGaugeView* gauge : std::initializer_list<CXGaugeView*>{panel->temperatureGauge(), panel->humidityGauge(),
                                                                panel->barometerGauge(), panel->windSpeedGauge(),
                                                                panel->windDirectionGauge()})
    gauge->setInstantMovement(true);
  setReadings();
  QWidget* shown = window.window();
  shown->show();
  const QWidget* view = window.viewController()->view();
  EXPECT_EQ(view->geometry(), CXInstrumentWindowController::centredFrame(window.backgroundView()->size(), view->size()));
  const QImage image = station_ui_test::grabbed(*shown);
  ASSERT_FALSE(image.isNull());
  EXPECT_TRUE(image.save(station_ui_test::screenshotPath(QStringLiteral("kestrel-instruments"))));
  CirroluxSegView* field = panel->altitudeSegView();
  const QColor inField = image.pixelColor(field->mapTo(shown, QPoint(4, field->height() / 2)));
  EXPECT_LT(inField.lightness(), 40) << inField.name().toStdString();
  for (CXGaugeView* gauge : std::initializer_list<CXGaugeView*>{panel->temperatureGauge(), panel->humidityGauge(),
                                                                panel->barometerGauge(), panel->windSpeedGauge(),
                                                                panel->windDirectionGauge()})
    EXPECT_TRUE(showsDrawn(image, *shown, *gauge, 32));
  EXPECT_TRUE(showsTexts(image, *shown));
}

}  // namespace
