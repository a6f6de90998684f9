// The README's picture, docs/screenshot.png: the Davis instrument window with a summer
// afternoon's readings and its extra sensors folded away, as the program draws it on the offscreen platform. The test
// draws it again and compares it with the committed file, so that the README never shows an older look. When the
// window's look changes on purpose, the test writes the new picture into the build folder's
// "screenshots" folder and its message gives the command that puts it in place.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QToolButton>

#include "CXProperty.h"
#include "Davis/DavisAgent.h"
#include "Davis/ui/DavisInstrumentViewController.h"
#include "Davis/ui/DavisInstrumentWindowController.h"
#include "Gauges/ui/CXGaugeView.h"
#include "QVLog.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

namespace {

QImage drawInstrumentWindow() {
  DavisAgent agent;
  agent.initWithDB(nullptr);
  agent.setPortName(WeatherAgent::kEmulationSerialPortName);
  const std::pair<const char*, double> readings[] = {
      {"relativeBarometricPressure", 30.12},
      {"indoorTemperature", 72.4},
      {"indoorHumidity", 38},
      {"outdoorTemperature", 84.6},
      {"outdoorHumidity", 46},
      {"windSpeed", 7},
      {"windDirection", 235},
      {"tenMinuteWindGust", 14},
      {"tenMinuteAverageWindSpeed", 6},
      {"dayRain", 0.04},
      {"monthRain", 2.31},
      {"yearRain", 18.6},
      {"rainRate", 0.0},
      {"outdoorDewPoint", 61.5},
      {"outdoorHeatIndex", 85.9},
      {"windChill", 84.6},
      {"indoorDewPoint", 45.1},
      {"indoorHeatIndex", 71.8},
      {"emc", 8.6},
      {"solarRadiation", 781},
      {"uvIndex", 7.4},
      {"dayEvapotranspiration", 0.17},
  };
  for (const auto& [key, value] : readings) agent.propertyForKey(key)->setValue(value);
  agent.propertyForKey("forecast")->setStringValue("Mostly clear, warmer.");
  DavisInstrumentWindowController controller;
  controller.initWithAgent(&agent);
  // The needles at their values rather than on their way.
  for (const auto& [key, gauge] : controller.viewController()->gauges()) {
    gauge->setInstantMovement(true);
    gauge->setValue(gauge->property());
  }
  QWidget* window = controller.window();
  window->show();
  // The extra sensors' panel folded: a first station has none.
  controller.viewController()->disclosureButton()->click();
  const QImage picture = grabImage(*window);
  window->hide();
  return picture;
}

// A pixel differs when one of its colours moves by more than a font's smoothing moves it.
constexpr int kChannelTolerance = 64;
// The share of the pixels that may differ (about 67 of this window): the smoothed edges of a few
// glyphs, not a caption's word changed (some 180) or a needle moved by one percent (some 370).
constexpr double kDifferingShare = 0.0001;

TEST(ReadmeScreenshotTest, TheCommittedPictureIsTheWindowAsDrawnNow) {
  QVLog::setLogStandardError(false);
  const QString committed = QDir(testing_support::fixturesDir()).filePath(QStringLiteral("../../docs/screenshot.png"));
  const QImage drawn = drawInstrumentWindow();
  const QString fresh = screenshotPath(QStringLiteral("readme-screenshot.png"));
  ASSERT_TRUE(drawn.save(fresh)) << fresh.toStdString();
  const std::string refresh = "if the window's look changed on purpose, refresh the README's picture with\n  cp '" +
                              fresh.toStdString() + "' '" + QFileInfo(committed).absoluteFilePath().toStdString() + "'";
  const QImage picture = QImage(committed).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(picture.isNull()) << committed.toStdString() << " cannot be read; " << refresh;
  ASSERT_EQ(picture.size(), drawn.size()) << "the window is drawn at another size; " << refresh;
  qsizetype differing = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      const QRgb a = picture.pixel(x, y);
      const QRgb b = drawn.pixel(x, y);
      if (std::abs(qRed(a) - qRed(b)) > kChannelTolerance || std::abs(qGreen(a) - qGreen(b)) > kChannelTolerance ||
          std::abs(qBlue(a) - qBlue(b)) > kChannelTolerance || std::abs(qAlpha(a) - qAlpha(b)) > kChannelTolerance)
        ++differing;
    }
  }
  const qsizetype allowed = qsizetype(kDifferingShare * drawn.width() * drawn.height());
  EXPECT_LE(differing, allowed) << differing << " of " << drawn.width() * drawn.height()
                                << " pixels differ from the committed picture; " << refresh;
}

}  // namespace
