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
#include "Widgets/ui/CXImageView.h"
#include "Widgets/ui/CirroluxSegView.h"

namespace {

QImage save(QWidget& widget, const QString& name) {
  const QString path = screenshotPath(name);
  const QImage image = grabImage(widget);
  EXPECT_TRUE(image.save(path)) << path.toStdString();
  EXPECT_TRUE(QFileInfo(path).size() > 0);
  return image;
}

// The picture of a display shows its lit segments in the lit colour and its unlit ones in the dim
// colour.
void expectLitDisplay(const QImage& picture, const QVSegView& display, const QRect& area = QRect()) {
  EXPECT_GT(pixelsNear(picture, display.segmentOnColor(), 3, area), 50) << "lit segments";
  EXPECT_GT(pixelsNear(picture, display.segmentDimColor(), 3, area), 50) << "unlit segments";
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
    SCOPED_TRACE(c.file);
    const QImage picture = save(view, c.file);
    expectLitDisplay(picture, view);
    // The lit segments are the value's: blanks in the same view light none.
    view.setValue(QString(c.value.size(), u' '));
    EXPECT_EQ(pixelsNear(grabImage(view), view.segmentOnColor(), 3), 0);
  }
}

TEST(ScreenshotTest, LEDClock) {
  Clock::setFixed(QDateTime(QDate(2024, 5, 1), QTime(13, 5, 9), QTimeZone::utc()));
  QVLEDClockViewController clock;
  clock.view()->resize(380, 110);
  clock.setColorTheme(1);
  clock.onTheSecond();
  clock.onTheSecond();
  QVSegView* digits = clock.hoursMinutesAndSeconds();
  const QImage red = save(*clock.view(), "ledclock-red.png");
  expectLitDisplay(red, *digits, placeIn(*clock.view(), *digits));
  const QColor redSegments = digits->segmentOnColor();
  clock.setColorTheme(0);
  clock.setTwentyFourHourClock(true);
  clock.onTheSecond();
  const QImage gray = save(*clock.view(), "ledclock-gray-24h.png");
  expectLitDisplay(gray, *digits, placeIn(*clock.view(), *digits));
  // The other theme's segments, and none of the first one's left.
  EXPECT_NE(digits->segmentOnColor(), redSegments);
  EXPECT_EQ(pixelsNear(gray, redSegments, 3), 0);
  // 13:05 reads differently in the two styles.
  EXPECT_NE(red.copy(placeIn(*clock.view(), *digits)), gray.copy(placeIn(*clock.view(), *digits)));
  Clock::reset();
}

TEST(ScreenshotTest, ValueFieldsOnTheBackground) {
  CXImageView background;
  background.resize(320, 120);
  auto* layout = new QVBoxLayout(&background);
  auto temperature = CXProperty::temperaturePropertyNamed("outsideTemperature", "Outside Temperature");
  temperature->setValue(72.4);
  auto wind = CXProperty::velocityPropertyNamed("windSpeed", "Wind Speed");
  std::vector<CirroluxSegView*> fields;
  for (CXProperty* property : {temperature.get(), wind.get()}) {
    auto* field = new CirroluxSegView(&background);
    field->setProperty(property);
    field->setStyleSheet("font: bold 18px 'Liberation Sans'; color: white;");
    layout->addWidget(field);
    fields.push_back(field);
  }
  background.show();
  const QImage picture = save(background, "valuefields.png");
  // The reading's white text on the field of the temperature.
  EXPECT_GT(pixelsNear(picture, Qt::white, 8, placeIn(background, *fields[0])), 20);
}

}  // namespace
