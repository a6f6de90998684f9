// What a moving gauge leaves on the screen: the parts it repaints, one frame at a time, add up to
// the picture drawn whole, and the turned layers it keeps between frames look like the layers
// turned afresh.

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <memory>

#include "CXProperty.h"
#include "GaugeTestSupport.h"
#include "Gauges/ui/CXHumidityGaugeView.h"
#include "Gauges/ui/CXRainGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"
#include "Gauges/ui/CXWindDirectionGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"
#include "TestSupport.h"

namespace {

using testing_support::spinFor;
using testing_support::waitUntil;

// The largest difference of any channel of any pixel; images of different sizes differ by 255.
int largestDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 255;
  // Both pictures get the same 32-bit layout, which the QRgb pointers below rely on.
  // Premultiplied, a fully transparent pixel has no colour left that could count as a difference.
  const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  int largest = 0;
  for (int row = 0; row < x.height(); ++row) {
    const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int column = 0; column < x.width(); ++column) {
      largest = std::max({largest, std::abs(qRed(p[column]) - qRed(q[column])),
                          std::abs(qGreen(p[column]) - qGreen(q[column])),
                          std::abs(qBlue(p[column]) - qBlue(q[column])),
                          std::abs(qAlpha(p[column]) - qAlpha(q[column]))});
    }
  }
  return largest;
}

// Owns one property for each reading the gauges show. The tests declare it before their gauges, so
// the properties outlive the bare pointers handed out.
struct Station {
  std::unique_ptr<CXProperty> humidity =
      CXProperty::humidityPropertyNamed(QStringLiteral("outdoorHumidity"), QStringLiteral("Humidity"));
  std::unique_ptr<CXProperty> speed =
      CXProperty::velocityPropertyNamed(QStringLiteral("windSpeed"), QStringLiteral("Wind Speed"));
  std::unique_ptr<CXProperty> gust =
      CXProperty::velocityPropertyNamed(QStringLiteral("tenMinuteWindGust"), QStringLiteral("Gust"));
  std::unique_ptr<CXProperty> direction =
      CXProperty::directionPropertyNamed(QStringLiteral("windDirection"), QStringLiteral("Direction"));
  std::unique_ptr<CXProperty> outdoor =
      CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Outside"));
  std::unique_ptr<CXProperty> rain = CXProperty::lengthPropertyNamed(QStringLiteral("dayRain"), QStringLiteral("Rain"));
};

TEST(GaugeRepaint, KeptTurnsLookLikeTurnsDrawnAfresh) {
  Station station;
  station.speed->setValue(12);
  station.gust->setValue(37);
  station.humidity->setValue(20);
  station.direction->setValue(30);
  // 97 is odd, so the dial's centre falls on half a pixel, 48.5, where a turned layer is most
  // easily placed wrongly.
  for (const int side : {160, 512, 97}) {
    CXWindSpeedGaugeView speed;
    speed.setWindGustProperty(station.gust.get());
    CXHumidityGaugeView humidity;
    CXWindDirectionGaugeView direction;
    CXRoundGaugeView* dials[] = {&speed, &humidity, &direction};
    CXProperty* bound[] = {station.speed.get(), station.humidity.get(), station.direction.get()};
    for (int i = 0; i < 3; ++i) {
      dials[i]->resize(side, side);
      dials[i]->setInstantMovement(true);
      dials[i]->setProperty(bound[i]);
    }
    // Angles off the axes, a value seen before (a kept turn used again) and a needle past its
    // history markers.
    for (const double value : {12.0, 47.5, 71.0, 12.0, 3.0}) {
      // One value drives three dials at different angles. The factor 4.7 keeps the direction
      // within a single turn: 71 gives 333.7 degrees. The return to 12 asks for the same angles a
      // second time.
      station.speed->setValue(value);
      station.humidity->setValue(value + 9);
      station.direction->setValue(value * 4.7);
      for (CXRoundGaugeView* dial : dials) {
        dial->setCachesLayers(true);
        // The dial and its readings are the same for both pictures, so whatever differs comes from
        // keeping the layers.
        const QImage kept = dial->bitmapRepresentation();
        dial->setCachesLayers(false);
        const QImage afresh = dial->bitmapRepresentation();
        // A difference of 2 in a channel is let through for rounding; anything larger counts as
        // another picture.
        EXPECT_LE(largestDifference(kept, afresh), 2) << dial->metaObject()->className() << " " << side << " at " << value;
      }
    }
  }
}

TEST(GaugeRepaint, FramesRepaintedInPartsAddUpToThePictureDrawnWhole) {
  Station station;
  station.humidity->setValue(10);
  station.speed->setValue(5);
  station.gust->setValue(20);
  station.direction->setValue(350);
  station.outdoor->setValue(20);
  station.rain->setValue(0.1);
  QWidget window;
  window.setAutoFillBackground(true);
  QPalette background = window.palette();
  // A plain opaque colour that differs in each channel lies behind the gauges, so a transparent
  // part that is not cleared properly shows against it.
  background.setColor(QPalette::Window, QColor(0x3a, 0x4a, 0x5a));
  window.setPalette(background);
  auto* grid = new QGridLayout(&window);
  auto* humidity = new CXHumidityGaugeView;
  auto* speed = new CXWindSpeedGaugeView;
  auto* direction = new CXWindDirectionGaugeView;
  auto* thermometer = new CXThermometerGaugeView;
  auto* rain = new CXRainGaugeView;
  speed->setWindGustProperty(station.gust.get());
  CXGaugeView* gauges[] = {humidity, speed, direction, thermometer, rain};
  CXProperty* bound[] = {station.humidity.get(), station.speed.get(), station.direction.get(), station.outdoor.get(),
                         station.rain.get()};
  std::vector<FakeMotionTimer*> timers;
  for (int i = 0; i < 5; ++i) {
    // The last two gauges are the columns, which need a tall shape. Fixed sizes keep the layout
    // from resizing anything during the moves.
    const bool column = i >= 3;
    gauges[i]->setFixedSize(column ? QSize(56, 256) : QSize(160, 160));
    grid->addWidget(gauges[i], 0, i);
    // The timer is replaced before the property is bound, so a move started by the binding is
    // already under the test's control and runToRest can finish it.
    timers.push_back(useFakeTimer(*gauges[i]));
    gauges[i]->setProperty(bound[i]);
    runToRest(*timers.back());
  }
  window.show();
  ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
  spinFor(std::chrono::milliseconds(100));
  QScreen* screen = window.screen();
  ASSERT_NE(screen, nullptr);
  // This reads what the window has put on the screen, partial repaints included, while
  // window.grab() draws the whole widget anew. Comparing the two is the point of the test.
  auto onScreen = [&] { return screen->grabWindow(window.winId()).toImage(); };
  // Both have to agree at rest first; otherwise a later difference could not be put down to the
  // moves.
  ASSERT_LE(largestDifference(onScreen(), window.grab().toImage()), 2);

  // Upwards past the direction dial's north, then back down, a few steps a frame; the column
  // gauges rise and fall and empty; new readings arrive during the moves.
  station.humidity->setValue(90);
  station.speed->setValue(60);
  // From 350 to 40 the short way leads over north, 50 degrees on, where the angle wraps.
  station.direction->setValue(40);
  station.outdoor->setValue(85);
  station.rain->setValue(2.4);
  for (int frame = 0; frame < 40; ++frame) {
    // The targets change after 25 * 3 = 75 rounds of firing, and the readings now go down, with
    // the rain falling to nothing.
    if (frame == 25) {
      station.humidity->setValue(15);
      station.speed->setValue(0);
      station.direction->setValue(300);
      station.outdoor->setValue(10);
      station.rain->setValue(0);
    }
    // The event loop does not run between the three rounds, so their repaint areas gather into one
    // frame. An area that covered only the last step would leave traces of the earlier ones.
    for (int firing = 0; firing < 3; ++firing)
      for (FakeMotionTimer* timer : timers)
        if (timer->active) timer->fire();
    // Gives the window time to paint the gathered parts before the screen is read.
    spinFor(std::chrono::milliseconds(40));
    // The test stops at the first frame that differs, since leftovers on the screen would make the
    // following frames fail too.
    ASSERT_LE(largestDifference(onScreen(), window.grab().toImage()), 2) << "frame " << frame;
  }
}

}  // namespace
