// Pictures of the displays for comparing their look by eye; written into the build folder's
// "screenshots" folder, which CI keeps.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTimeZone>
#include <QVBoxLayout>

#include "CXProperty.h"
#include "Clock.h"
#include "QVLEDClockView.h"
#include "QVLEDClockViewController.h"
#include "QVSegView.h"
#include "UiTestSupport.h"
#include "ui/CXImageView.h"
#include "ui/CirroluxSegView.h"

namespace {

void save(QWidget& widget, const QString& name) {
  const QString path = screenshotPath(name);
  ASSERT_TRUE(grabImage(widget).save(path)) << path.toStdString();
  EXPECT_TRUE(QFileInfo(path).size() > 0);
}

TEST(ScreenshotTest, SevenSegmentDisplays) {
  struct Case {
    const char* file;
    QString value;
    int theme;
    bool glow;
    float shear;
  };
  const Case cases[] = {
      {"segview-red.png", "12:34", 0, false, 0.0f},
      {"segview-green-glow.png", "-7.5", 1, true, 0.0f},
      {"segview-orange-slanted.png", "ABCDEF", 4, true, 0.1f},
  };
  for (const Case& c : cases) {
    QVSegView view;
    view.resize(320, 110);
    view.setFreeScale(false);
    view.setPower(true);
    view.setColorTheme(c.theme);
    view.setGlow(c.glow);
    view.setShearX(c.shear);
    view.setValue(c.value);
    save(view, c.file);
  }
}

TEST(ScreenshotTest, LEDClock) {
  Clock::setFixed(QDateTime(QDate(2024, 5, 1), QTime(13, 5, 9), QTimeZone::utc()));
  QVLEDClockViewController clock;
  clock.view()->resize(380, 110);
  clock.setColorTheme(1);
  clock.onTheSecond();
  clock.onTheSecond();
  save(*clock.view(), "ledclock-red.png");
  clock.setColorTheme(0);
  clock.setTwentyFourHourClock(true);
  clock.onTheSecond();
  save(*clock.view(), "ledclock-gray-24h.png");
  Clock::reset();
}

TEST(ScreenshotTest, ValueFieldsOnTheBackground) {
  CXImageView background;
  background.resize(320, 120);
  auto* layout = new QVBoxLayout(&background);
  auto temperature = CXProperty::temperaturePropertyNamed("outsideTemperature", "Outside Temperature");
  temperature->setValue(72.4);
  auto wind = CXProperty::velocityPropertyNamed("windSpeed", "Wind Speed");
  for (CXProperty* property : {temperature.get(), wind.get()}) {
    auto* field = new CirroluxSegView(&background);
    field->setProperty(property);
    field->setStyleSheet("font: bold 18px 'Liberation Sans'; color: white;");
    layout->addWidget(field);
  }
  save(background, "valuefields.png");
}

}  // namespace
