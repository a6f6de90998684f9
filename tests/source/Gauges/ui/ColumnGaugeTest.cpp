// The thermometer's moving scale window and column, and the rain tube's scale, water and mark.

#include <gtest/gtest.h>

#include <QStringList>

#include "CXProperty.h"
#include "GaugeTestSupport.h"
#include "Gauges/ui/CXRainGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"

namespace {

QStringList labelsOf(const std::vector<CXColumnMark>& marks) {
  QStringList labels;
  for (const CXColumnMark& mark : marks)
    if (!mark.label.isEmpty()) labels << mark.label;
  return labels;
}

bool isReddish(QColor c) { return c.red() > c.green() + 60 && c.red() > c.blue() + 60; }

TEST(ThermometerGauge, NewGaugeAtSeventyTwoShowsTheFirstWindowAndTheColumnAtItsHeight) {
  auto outdoor = CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Outside"));
  outdoor->setValue(72);
  CXThermometerGaugeView gauge;
  gauge.resize(112, 512);
  gauge.setProperty(outdoor.get());
  EXPECT_EQ(gauge.minimumF(), 0);
  EXPECT_EQ(gauge.maximumF(), 95);
  EXPECT_EQ(gauge.minimumC(), -18);
  EXPECT_EQ(gauge.maximumC(), 35);
  EXPECT_DOUBLE_EQ(gauge.stepF(), 4);
  EXPECT_DOUBLE_EQ(gauge.stepC(), 380.0 / 53.0);
  EXPECT_EQ(labelsOf(gauge.fahrenheitMarks()), QStringList({"0", "10", "20", "30", "40", "50", "60", "70", "80", "90"}));
  EXPECT_EQ(labelsOf(gauge.celsiusMarks()),
            QStringList({"-15", "-10", "-5", "0", "5", "10", "15", "20", "25", "30", "35"}));
  EXPECT_EQ(gauge.transitionValue(), 72);
  EXPECT_DOUBLE_EQ(gauge.level(72), 382);
  // Native height 382 is 130 pixels from the top of a 512-pixel view.
  const QImage image = grabImage(gauge);
  EXPECT_TRUE(isReddish(image.pixelColor(58, 134))) << image.pixelColor(58, 134).name().toStdString();
  EXPECT_FALSE(isReddish(image.pixelColor(58, 126))) << image.pixelColor(58, 126).name().toStdString();
  EXPECT_TRUE(isReddish(image.pixelColor(58, 512 - 74)));  // the bulb is always full
}

TEST(ThermometerGauge, WindowJumpsToHoldTheReadingWithItsMovingEdgeOnATen) {
  struct Case {
    double value;
    double minimumF;
    double maximumF;
  };
  // Each from a new gauge's window of 0 to 95 °F.
  for (const Case& c : {Case{100.4, 15, 110}, Case{-3.5, -20, 75}, Case{-10, -30, 65}, Case{-10.4, -30, 65},
                        Case{-9.6, -20, 75}, Case{95, 0, 95}, Case{0, 0, 95}, Case{95.01, 5, 100}}) {
    auto outdoor = CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Out"));
    CXThermometerGaugeView gauge;
    gauge.resize(112, 512);
    gauge.setProperty(outdoor.get());
    outdoor->setValue(c.value);
    EXPECT_EQ(gauge.minimumF(), c.minimumF) << c.value;
    EXPECT_EQ(gauge.maximumF(), c.maximumF) << c.value;
  }
}

TEST(ThermometerGauge, AHundredPointFourMovesTheCelsiusScaleTooAndSixtyLeavesIt) {
  auto outdoor = CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Out"));
  outdoor->setValue(72);
  CXThermometerGaugeView gauge;
  gauge.resize(112, 512);
  gauge.setProperty(outdoor.get());
  outdoor->setValue(100.4);
  EXPECT_EQ(gauge.minimumF(), 15);
  EXPECT_EQ(gauge.maximumF(), 110);
  EXPECT_EQ(gauge.minimumC(), -9);
  EXPECT_EQ(gauge.maximumC(), 43);
  const std::vector<CXColumnMark> celsius = gauge.celsiusMarks();
  ASSERT_EQ(celsius.size(), 53u);
  EXPECT_EQ(celsius.front().value, -9);
  EXPECT_EQ(celsius.back().value, 43);
  EXPECT_EQ(labelsOf(celsius), QStringList({"-5", "0", "5", "10", "15", "20", "25", "30", "35", "40"}));
  EXPECT_EQ(labelsOf(gauge.fahrenheitMarks()).front(), QStringLiteral("20"));
  EXPECT_EQ(gauge.transitionValue(), 100.4);
  outdoor->setValue(60);
  EXPECT_EQ(gauge.minimumF(), 15);
  EXPECT_EQ(gauge.transitionValue(), 60);
}

TEST(ThermometerGauge, RoundingDownToTens) {
  struct Case {
    double in;
    double out;
  };
  for (const Case& c : {Case{47.9, 40}, Case{100.4, 100}, Case{-3.5, -10}, Case{-10.4, -20}, Case{-10, -20},
                        Case{0, 0}, Case{1e12, 2147483640}})
    EXPECT_EQ(CXThermometerGaugeView::roundDownToNearestTensPlace(c.in), c.out) << c.in;
}

TEST(ThermometerGauge, CelsiusKeepsTheFahrenheitEdgesAndPlacesByTheCelsiusScale) {
  auto outdoor = CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Out"));
  outdoor->setValue(50);  // 10 °C
  CXThermometerGaugeView gauge;
  gauge.resize(112, 512);
  gauge.setProperty(outdoor.get());
  outdoor->setUnit(QStringLiteral("Celsius"));
  EXPECT_EQ(gauge.minimumF(), 0);
  EXPECT_EQ(gauge.minimum(), -18);
  EXPECT_EQ(gauge.maximum(), 35);
  EXPECT_NEAR(gauge.transitionValue(), 10, 1e-9);
  outdoor->setValue(104);  // 40 °C: above the window
  EXPECT_EQ(gauge.maximumF(), 110);
  EXPECT_EQ(gauge.minimum(), gauge.minimumC());
  EXPECT_NEAR(gauge.transitionValue(), 40, 1e-9);
}

TEST(ThermometerGauge, MarksBeyondTheScaleHideAndAMinimumOnTheEdgeShows) {
  auto outdoor = CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Out"));
  outdoor->setValue(0);
  outdoor->setValue(30);
  CXThermometerGaugeView gauge;
  gauge.resize(112, 512);
  gauge.setProperty(outdoor.get());
  EXPECT_FALSE(gauge.loIndicatorLayer().hidden);
  EXPECT_DOUBLE_EQ(gauge.loIndicatorLayer().anchorNative.y(), 94);
  EXPECT_DOUBLE_EQ(gauge.hiIndicatorLayer().anchorNative.y(), 94 + 4 * 30);
  gauge.setHiIndicatorTo(96);
  EXPECT_TRUE(gauge.hiIndicatorLayer().hidden);
  gauge.setLoIndicatorTo(-1);
  EXPECT_TRUE(gauge.loIndicatorLayer().hidden);
}

TEST(RainGauge, InchesHaveSeventeenTickHeightsAndOnePointTwoFillsTo171Point8) {
  auto rain = CXProperty::lengthPropertyNamed(QStringLiteral("dayRain"), QStringLiteral("Day Rain"));
  rain->setValue(1.2);
  CXRainGaugeView gauge;
  gauge.resize(98, 512);
  gauge.setProperty(rain.get());
  EXPECT_EQ(gauge.maximum(), 4);
  const std::vector<CXColumnMark> ticks = gauge.tickMarks();
  ASSERT_EQ(ticks.size(), 17u);
  EXPECT_DOUBLE_EQ(ticks[1].height - ticks[0].height, 21.625);
  EXPECT_EQ(labelsOf(ticks), QStringList({"0", "1", "2", "3", "4"}));
  EXPECT_NEAR(gauge.waterLevel(), 171.8, 1e-9);
  EXPECT_EQ(gauge.lcdText(), QStringLiteral("1.20"));
  // The water tints the tube below its surface (native 171.8 is 340.2 pixels from the top).
  const QImage image = grabImage(gauge);
  const QColor water = image.pixelColor(49, 344);
  const QColor air = image.pixelColor(49, 336);
  EXPECT_LT(water.red(), air.red() - 10) << water.name().toStdString() << " " << air.name().toStdString();
  EXPECT_GE(water.blue() - water.red(), air.blue() - air.red() + 10);
}

TEST(RainGauge, MillimetresHaveFourHundredAndOneTickHeightsAndTheTopHoldsTheRest) {
  auto rain = CXProperty::lengthPropertyNamed(QStringLiteral("dayRain"), QStringLiteral("Day Rain"));
  rain->setUnit(QStringLiteral("Millimeters"));
  CXRainGaugeView gauge;
  gauge.resize(98, 512);
  gauge.setProperty(rain.get());
  const std::vector<CXColumnMark> ticks = gauge.tickMarks();
  ASSERT_EQ(ticks.size(), 401u);
  EXPECT_NEAR(ticks[1].height - ticks[0].height, 0.865, 1e-12);
  EXPECT_EQ(labelsOf(ticks).size(), 11);
  EXPECT_EQ(labelsOf(ticks).back(), QStringLiteral("100"));
  rain->setValue(150.0 / 25.4);
  EXPECT_NEAR(gauge.waterLevel(), 414, 1e-9);
  EXPECT_NEAR(gauge.hiIndicatorLayer().anchorNative.y(), 418, 1e-9);
}

TEST(RainGauge, CentimetresAndAUnitSwitchPutTheMarkAtTheCurrentValue) {
  auto rain = CXProperty::lengthPropertyNamed(QStringLiteral("dayRain"), QStringLiteral("Day Rain"));
  rain->setValue(2);
  rain->setValue(1);  // today's maximum stays at 2 inches
  CXRainGaugeView gauge;
  gauge.resize(98, 512);
  gauge.setProperty(rain.get());
  EXPECT_NEAR(gauge.hiIndicatorLayer().anchorNative.y(), 68 + 86.5 * 2 + 4, 1e-9);
  rain->setUnit(QStringLiteral("Millimeters"));
  EXPECT_NEAR(gauge.hiIndicatorLayer().anchorNative.y(), 68 + 3.46 * 25.4 + 4, 1e-9);
  rain->setUnit(QStringLiteral("Centimeters"));
  EXPECT_EQ(gauge.maximum(), 10);
  EXPECT_EQ(labelsOf(gauge.tickMarks()).size(), 11);
  // Today's minimum changing leaves the gauge alone.
  const QPointF mark = gauge.hiIndicatorLayer().anchorNative;
  rain->minValueToday()->invalidate();
  EXPECT_EQ(gauge.hiIndicatorLayer().anchorNative, mark);
}

}  // namespace
