// The round dials: needle geometry and pixels, the scale walk, the marks, and the per-unit scales
// of the wind speed, humidity, barometer and direction dials.

#include <gtest/gtest.h>

#include <QStringList>
#include <cmath>

#include "CXProperty.h"
#include "GaugeTestSupport.h"
#include "Gauges/ui/CXBarometerGaugeView.h"
#include "Gauges/ui/CXHumidityGaugeView.h"
#include "Gauges/ui/CXRoundGaugeView.h"
#include "Gauges/ui/CXWindDirectionGaugeView.h"
#include "Gauges/ui/CXWindSpeedGaugeView.h"

namespace {

struct Dial {
  explicit Dial(CXRoundGaugeView* view, int size = 512) : gauge(view) {
    gauge->resize(size, size);
    timer = useFakeTimer(*gauge);
  }
  ~Dial() { delete gauge; }
  CXRoundGaugeView* gauge;
  FakeMotionTimer* timer;
};

TEST(RoundGauge, NeedleAtFortyPointsUpWithOrangeRightAndRedLeftOfTheAxis) {
  auto speed = CXProperty::velocityPropertyNamed(QStringLiteral("windSpeed"), QStringLiteral("Wind Speed"));
  speed->setValue(40);
  Dial dial(new CXRoundGaugeView);
  dial.gauge->setProperty(speed.get());
  EXPECT_TRUE(dial.timer->active);  // sets out from the minimum
  runToRest(*dial.timer);
  EXPECT_EQ(dial.gauge->transitionValue(), 40);
  EXPECT_FALSE(dial.gauge->firstMove());
  EXPECT_NEAR(normalizedDegrees(dial.gauge->indicatorLayer().rotation), 180.0, 1e-4);

  const QImage image = grabImage(*dial.gauge);
  ASSERT_EQ(image.size(), QSize(512, 512));
  EXPECT_TRUE(isOrange(image.pixelColor(260, 200))) << image.pixelColor(260, 200).name().toStdString();
  EXPECT_TRUE(isRed(image.pixelColor(252, 200))) << image.pixelColor(252, 200).name().toStdString();
  // Far below the hub, where the tip pointed before the needle turned, the face shows; the
  // tail reaches only 90 units down.
  EXPECT_FALSE(isRed(image.pixelColor(252, 420)));
  EXPECT_FALSE(isOrange(image.pixelColor(260, 420)));
  // The corner outside the body is transparent.
  EXPECT_EQ(dial.gauge->bitmapRepresentation().pixelColor(2, 2).alpha(), 0);
}

TEST(RoundGauge, RotationFollowsTheScaleAndValuesBeyondItStopAtTheEnds) {
  auto speed = CXProperty::velocityPropertyNamed(QStringLiteral("windSpeed"), QStringLiteral("Wind Speed"));
  Dial dial(new CXRoundGaugeView);
  dial.gauge->setInstantMovement(true);
  dial.gauge->setProperty(speed.get());
  EXPECT_NEAR(gauge_drawing::degrees(dial.gauge->startPosition()), 320.0, 1e-4);
  EXPECT_NEAR(gauge_drawing::degrees(dial.gauge->endPosition()), 40.0, 1e-4);
  struct Case {
    double value;
    double expectedDegrees;
  };
  for (const Case& c : {Case{0, 320}, Case{10, 285}, Case{40, 180}, Case{79, 43.5}, Case{80, 40}, Case{100, 40}}) {
    speed->setValue(c.value);
    EXPECT_NEAR(gauge_drawing::degrees(dial.gauge->indicatorLayer().rotation),
                std::min(c.value, 80.0) == c.value ? 320.0 - 3.5 * c.value : 40.0, 1e-4)
        << c.value;
    EXPECT_NEAR(gauge_drawing::degrees(dial.gauge->indicatorLayer().rotation), c.expectedDegrees, 1e-4) << c.value;
  }
  // 100 is beyond the scale: the needle stops at 80, the LCD line tells the truth.
  EXPECT_EQ(dial.gauge->transitionValue(), 80);
  EXPECT_EQ(dial.gauge->lcdText(), speed->unitStringValue());
  EXPECT_TRUE(dial.gauge->lcdText().startsWith(QStringLiteral("100")));
  speed->invalidate();
  EXPECT_EQ(dial.gauge->transitionValue(), 0);
  EXPECT_EQ(dial.gauge->lcdText(), QStringLiteral("N/A"));
}

TEST(RoundGauge, DefaultScaleHasEightyOneTicksLabelledEveryTen) {
  auto speed = CXProperty::velocityPropertyNamed(QStringLiteral("windSpeed"), QStringLiteral("Wind Speed"));
  Dial dial(new CXRoundGaugeView);
  dial.gauge->setProperty(speed.get());
  const std::vector<CXDialMark> marks = dial.gauge->scaleMarks();
  ASSERT_EQ(marks.size(), 81u);
  QStringList labels;
  for (const CXDialMark& mark : marks)
    if (!mark.label.isEmpty()) labels.prepend(mark.label);
  EXPECT_EQ(labels, QStringList({"0", "10", "20", "30", "40", "50", "60", "70", "80"}));
  auto angleOf = [&](double value) {
    for (const CXDialMark& mark : marks)
      if (mark.value == value) return normalizedDegrees(mark.angle);
    return -1.0;
  };
  EXPECT_NEAR(angleOf(80), 310.0, 1e-4);  // -50°
  EXPECT_NEAR(angleOf(40), 90.0, 1e-4);
  EXPECT_NEAR(angleOf(0), 230.0, 1e-4);
}

TEST(RoundGauge, MarksFollowTodaysExtremesAndGoBackToTheNeedleWhenInvalid) {
  auto speed = CXProperty::velocityPropertyNamed(QStringLiteral("windSpeed"), QStringLiteral("Wind Speed"));
  speed->setValue(20);
  speed->setValue(60);
  speed->setValue(30);
  Dial dial(new CXRoundGaugeView);
  dial.gauge->setInstantMovement(true);
  dial.gauge->setProperty(speed.get());
  EXPECT_NEAR(dial.gauge->hiIndicatorLayer().rotation, dial.gauge->rotationForValue(60), 1e-9);
  EXPECT_NEAR(dial.gauge->loIndicatorLayer().rotation, dial.gauge->rotationForValue(20), 1e-9);
  speed->maxValueToday()->invalidate();
  EXPECT_NEAR(dial.gauge->hiIndicatorLayer().rotation, dial.gauge->rotationForValue(30), 1e-9);
}

TEST(RoundGauge, BindingTheSamePropertyDoesNothingAndNoneEndsTheObservations) {
  auto speed = CXProperty::velocityPropertyNamed(QStringLiteral("windSpeed"), QStringLiteral("Wind Speed"));
  speed->setValue(10);
  Dial dial(new CXRoundGaugeView);
  dial.gauge->setProperty(speed.get());
  runToRest(*dial.timer);
  const int starts = dial.timer->starts;
  dial.gauge->setProperty(speed.get());
  EXPECT_EQ(dial.timer->starts, starts);
  dial.gauge->setProperty(nullptr);
  speed->setValue(50);
  speed->setName(QStringLiteral("Other"));
  EXPECT_EQ(dial.timer->starts, starts);
  EXPECT_EQ(dial.gauge->transitionValue(), 10);
}

TEST(RoundGauge, WithoutBodyTheNeedleStillTurns) {
  auto speed = CXProperty::velocityPropertyNamed(QStringLiteral("windSpeed"), QStringLiteral("Wind Speed"));
  speed->setValue(40);
  Dial dial(new CXRoundGaugeView);
  dial.gauge->setInstantMovement(true);
  dial.gauge->setDrawBody(false);
  dial.gauge->setDrawGlassEffect(false);
  dial.gauge->setProperty(speed.get());
  const QImage image = dial.gauge->bitmapRepresentation();
  EXPECT_EQ(image.pixelColor(100, 256).alpha(), 0);  // no face
  EXPECT_TRUE(isOrange(image.pixelColor(260, 200)));
}

TEST(WindSpeedGauge, ScaleFollowsTheUnitAndTheGustFollowsIt) {
  auto speed = CXProperty::velocityPropertyNamed(QStringLiteral("windSpeed"), QStringLiteral("Wind Speed"));
  auto gust = CXProperty::velocityPropertyNamed(QStringLiteral("tenMinuteWindGust"), QStringLiteral("Gust"));
  speed->setUnit(QStringLiteral("Knots"));
  Dial dial(new CXWindSpeedGaugeView);
  auto* wind = static_cast<CXWindSpeedGaugeView*>(dial.gauge);
  wind->setProperty(speed.get());
  EXPECT_EQ(wind->maximum(), 70);
  EXPECT_TRUE(wind->windGustIndicatorLayer().hidden);  // no gust property
  wind->setWindGustProperty(gust.get());
  EXPECT_FALSE(wind->windGustIndicatorLayer().hidden);
  speed->setUnit(QStringLiteral("Meters Per Second"));
  EXPECT_EQ(wind->minimum(), 0);
  EXPECT_EQ(wind->maximum(), 40);
  EXPECT_EQ(gust->unit(), QStringLiteral("Meters Per Second"));
  gust->setValue(500);  // far above the scale
  EXPECT_NEAR(wind->windGustIndicatorLayer().rotation, wind->rotationForValue(40), 1e-9);
  gust->invalidate();
  EXPECT_NEAR(wind->windGustIndicatorLayer().rotation, wind->rotationForValue(40), 1e-9);
  // The gust marker lies under the needle.
  const QImage image = grabImage(*wind);
  EXPECT_FALSE(image.isNull());
}

TEST(HumidityGauge, PercentReadsToAHundredAndOtherUnitsKeepTheDialsScale) {
  auto humidity = CXProperty::humidityPropertyNamed(QStringLiteral("outdoorHumidity"), QStringLiteral("Humidity"));
  Dial dial(new CXHumidityGaugeView);
  dial.gauge->setProperty(humidity.get());
  EXPECT_EQ(dial.gauge->maximum(), 100);
  auto plain = CXProperty::propertyNamed(QStringLiteral("index"), QStringLiteral("Index"), 0, 10);
  Dial other(new CXHumidityGaugeView);
  other.gauge->setProperty(plain.get());
  EXPECT_EQ(other.gauge->maximum(), 80);
}

TEST(BarometerGauge, TickCountsPerUnit) {
  struct Case {
    const char* unit;
    size_t ticks;
    double firstLabelled;
    double labelInterval;
  };
  for (const Case& c : {Case{"Inches Of Mercury", 33, 25, 1}, Case{"Millibars", 51, 850, 50},
                        Case{"Centibars", 26, 85, 5}}) {
    auto pressure = CXProperty::pressurePropertyNamed(QStringLiteral("barometer"), QStringLiteral("Barometer"));
    ASSERT_TRUE(pressure->setUnit(QString::fromLatin1(c.unit))) << c.unit;
    Dial dial(new CXBarometerGaugeView);
    dial.gauge->setProperty(pressure.get());
    const std::vector<CXDialMark> marks = dial.gauge->scaleMarks();
    EXPECT_EQ(marks.size(), c.ticks) << c.unit;
    std::vector<double> labelled;
    for (const CXDialMark& mark : marks)
      if (!mark.label.isEmpty()) labelled.insert(labelled.begin(), mark.value);
    ASSERT_FALSE(labelled.empty());
    EXPECT_EQ(labelled.front(), c.firstLabelled) << c.unit;
    EXPECT_EQ(labelled[1] - labelled[0], c.labelInterval) << c.unit;
  }
}

TEST(BarometerGauge, UnknownUnitKeepsTheScaleBefore) {
  auto pressure = CXProperty::pressurePropertyNamed(QStringLiteral("barometer"), QStringLiteral("Barometer"));
  pressure->setUnit(QStringLiteral("Millibars"));
  Dial dial(new CXBarometerGaugeView);
  dial.gauge->setProperty(pressure.get());
  EXPECT_EQ(dial.gauge->maximum(), 1100);
  pressure->setUnit(QStringLiteral("Hectopascals"));
  EXPECT_EQ(dial.gauge->minimum(), 850);
  EXPECT_EQ(dial.gauge->maximum(), 1100);
}

TEST(WindDirectionGauge, CompassLabelsSitAtTheirPoints) {
  auto direction = CXProperty::directionPropertyNamed(QStringLiteral("windDirection"), QStringLiteral("Direction"));
  Dial dial(new CXWindDirectionGaugeView);
  dial.gauge->setProperty(direction.get());
  QMap<QString, double> angles;
  for (const CXDialMark& mark : dial.gauge->scaleMarks())
    if (!mark.label.isEmpty()) angles.insert(mark.label, normalizedDegrees(mark.angle));
  EXPECT_EQ(angles.keys(), QStringList({"E", "N", "NE", "NW", "S", "SE", "SW", "W"}));
  // Angles counter-clockwise from the right: N at the top, E right, S at the bottom, W left.
  EXPECT_NEAR(angles.value("N"), 90, 1e-3);
  EXPECT_NEAR(angles.value("E"), 0, 1e-3);
  EXPECT_NEAR(angles.value("S"), 270, 1e-3);
  EXPECT_NEAR(angles.value("W"), 180, 1e-3);
  EXPECT_NEAR(angles.value("NE"), 45, 1e-3);
  EXPECT_EQ(dial.gauge->labelAtMajorTickLocation(360), QString());
}

TEST(WindDirectionGauge, FromThreeFiftyToTenTurnsBackThroughSouth) {
  auto direction = CXProperty::directionPropertyNamed(QStringLiteral("windDirection"), QStringLiteral("Direction"));
  direction->setValue(350);
  Dial dial(new CXWindDirectionGaugeView);
  dial.gauge->setProperty(direction.get());
  runToRest(*dial.timer);
  ASSERT_EQ(dial.gauge->transitionValue(), 350);
  direction->setValue(10);
  bool passedSouth = false;
  double highest = 0;
  QStringList lcdTexts;
  while (dial.timer->active) {
    dial.timer->fire();
    passedSouth = passedSouth || dial.gauge->transitionValue() == 180;
    highest = std::max(highest, dial.gauge->transitionValue());
  }
  EXPECT_TRUE(passedSouth);
  EXPECT_LE(highest, 350);
  EXPECT_EQ(dial.gauge->transitionValue(), 10);
  EXPECT_EQ(dial.gauge->lcdText(), direction->unitStringValue());
}

TEST(WindDirectionGauge, FiveMarkersKeepTheLastDirectionsAndInvalidTakesNone) {
  auto direction = CXProperty::directionPropertyNamed(QStringLiteral("windDirection"), QStringLiteral("Direction"));
  Dial dial(new CXWindDirectionGaugeView);
  auto* compass = static_cast<CXWindDirectionGaugeView*>(dial.gauge);
  compass->setInstantMovement(true);
  compass->setProperty(direction.get());
  auto visible = [&] {
    int n = 0;
    for (const CXGaugeLayer& marker : compass->directionHistory()) n += marker.hidden ? 0 : 1;
    return n;
  };
  EXPECT_EQ(visible(), 0);
  const double values[] = {10, 20, 30, 40, 50, 60};
  for (double v : values) direction->setValue(v);
  EXPECT_EQ(visible(), 5);
  EXPECT_EQ(compass->currentDirectionIndicator(), 0);  // the sixth reuses the first
  EXPECT_NEAR(compass->directionHistory()[0].rotation, compass->rotationForValue(60), 1e-9);
  EXPECT_NEAR(compass->directionHistory()[1].rotation, compass->rotationForValue(20), 1e-9);
  direction->invalidate();
  EXPECT_EQ(compass->transitionValue(), 0);
  EXPECT_EQ(compass->nextHistoryIndicator(), 6);
  EXPECT_NEAR(compass->directionHistory()[0].rotation, compass->rotationForValue(0), 1e-9);
  // A rebuild (the name changes) clears the history.
  direction->setName(QStringLiteral("Wind"));
  EXPECT_EQ(visible(), 0);
}

}  // namespace
