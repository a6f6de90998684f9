// The thermometer's moving scale window and column, the rain tube's scale, water and mark, and what
// the two column gauges draw alike.

#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <functional>

#include "CXProperty.h"
#include "GaugeTestSupport.h"
#include "Gauges/ui/CXRainGaugeView.h"
#include "Gauges/ui/CXThermometerGaugeView.h"

namespace {

// Unlabelled marks are dropped and the scale's order is kept, so a comparison with a list checks
// which marks carry text and in what sequence, but not their heights.
QStringList labelsOf(const std::vector<CXColumnMark>& marks) {
  QStringList labels;
  for (const CXColumnMark& mark : marks)
    if (!mark.label.isEmpty()) labels << mark.label;
  return labels;
}

// Red has to lead both other channels by more than 60, which a grey of equal channels cannot do,
// however bright or dark it is.
bool isReddish(QColor c) { return c.red() > c.green() + 60 && c.red() > c.blue() + 60; }
// The scales' brown (ticks and labels) against the grey of the face and the tube.
bool isBrownish(QColor c) { return c.red() > c.blue() + 25; }
// Only neighbouring channels are compared, each pair less than 10 apart, so red and blue may
// differ by as much as 18.
bool isGrey(QColor c) { return std::abs(c.red() - c.green()) < 10 && std::abs(c.green() - c.blue()) < 10; }
bool isYellow(QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() < 100; }

// Where a native point of a gauge shown at its native size stands in its picture.
QPoint pixelAt(double x, double y) { return QPoint(int(std::floor(x)), int(std::floor(512 - y))); }

// Whether some pixel of `area` (clipped to the picture) passes `test`.
template <typename Test>
bool anyIn(const QImage& image, const QRect& area, Test test) {
  // An area wholly outside the picture clips to an empty rectangle, neither loop runs and the
  // answer is false. An EXPECT_FALSE on such an area would therefore pass without having looked at
  // a pixel.
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    for (int x = clipped.left(); x <= clipped.right(); ++x)
      if (test(image.pixelColor(x, y))) return true;
  return false;
}

TEST(ThermometerGauge, NewGaugeAtSeventyTwoShowsTheFirstWindowAndTheColumnAtItsHeight) {
  auto outdoor = CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Outside"));
  // The reading is there before the gauge is bound, so this covers the first placing of the
  // column. The property is also declared before the gauge that is given its bare pointer, and so
  // is destroyed after it.
  outdoor->setValue(72);
  CXThermometerGaugeView gauge;
  gauge.resize(112, 512);
  gauge.setProperty(outdoor.get());
  EXPECT_EQ(gauge.minimumF(), 0);
  EXPECT_EQ(gauge.maximumF(), 95);
  EXPECT_EQ(gauge.minimumC(), -18);
  EXPECT_EQ(gauge.maximumC(), 35);
  // The scale is 380 native units tall. Over 95 °F that makes 4 a degree, and over the 53 °C from
  // -18 to 35 it makes 380/53, so both scales fill the same height.
  EXPECT_DOUBLE_EQ(gauge.stepF(), 4);
  EXPECT_DOUBLE_EQ(gauge.stepC(), 380.0 / 53.0);
  // Labels stand on whole tens, so the upper edge of 95 has none. On the Celsius side they stand
  // on fives, so the first one above -18 is -15.
  EXPECT_EQ(labelsOf(gauge.fahrenheitMarks()), QStringList({"0", "10", "20", "30", "40", "50", "60", "70", "80", "90"}));
  EXPECT_EQ(labelsOf(gauge.celsiusMarks()),
            QStringList({"-15", "-10", "-5", "0", "5", "10", "15", "20", "25", "30", "35"}));
  EXPECT_EQ(gauge.transitionValue(), 72);
  // 0 °F stands at native height 94, so 72 °F is at 94 + 4 * 72 = 382.
  EXPECT_DOUBLE_EQ(gauge.level(72), 382);
  // Native height 382 is 130 pixels from the top of a 512-pixel view.
  const QImage image = grabImage(gauge);
  // Row 134 is four pixels under the column's surface and row 126 four above it, which leaves room
  // for a softened edge.
  EXPECT_TRUE(isReddish(image.pixelColor(58, 134))) << image.pixelColor(58, 134).name().toStdString();
  EXPECT_FALSE(isReddish(image.pixelColor(58, 126))) << image.pixelColor(58, 126).name().toStdString();
  // Native height 74 lies 20 below the foot of the scale at 94, so this red does not depend on the
  // reading.
  EXPECT_TRUE(isReddish(image.pixelColor(58, 512 - 74)));  // the bulb is always full
}

TEST(ThermometerGauge, WindowJumpsToHoldTheReadingWithItsMovingEdgeOnATen) {
  // The window keeps its width of 95. For 100.4 the ten below is 100, the next ten, 110, becomes
  // the top and 110 - 95 = 15 the bottom. For -3.5 the rounded value is -10, ten less gives a
  // bottom of -20 and the top is 75. Readings of exactly 0 or 95 still count as inside and move
  // nothing.
  struct Case {
    double value;
    double minimumF;
    double maximumF;
  };
  // Each from a new gauge's window of 0 to 95 °F.
  for (const Case& c : {Case{100.4, 15, 110}, Case{-3.5, -20, 75}, Case{-10, -30, 65}, Case{-10.4, -30, 65},
                        Case{-9.6, -20, 75}, Case{95, 0, 95}, Case{0, 0, 95}, Case{95.01, 5, 100}}) {
    // Each case needs a gauge of its own, because a moved window stays where it is and would
    // change the starting point of the next case.
    auto outdoor = CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Out"));
    CXThermometerGaugeView gauge;
    gauge.resize(112, 512);
    gauge.setProperty(outdoor.get());
    // The value comes after the binding, so it is the property's change that has to move the
    // window.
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
  // The Celsius edges are the Fahrenheit ones rounded to the nearest degree: 15 °F is -9.44 °C and
  // gives -9, 110 °F is 43.33 °C and gives 43.
  EXPECT_EQ(gauge.minimumC(), -9);
  EXPECT_EQ(gauge.maximumC(), 43);
  const std::vector<CXColumnMark> celsius = gauge.celsiusMarks();
  // One mark a degree with both ends included: 43 + 9 + 1 = 53.
  ASSERT_EQ(celsius.size(), 53u);
  EXPECT_EQ(celsius.front().value, -9);
  EXPECT_EQ(celsius.back().value, 43);
  EXPECT_EQ(labelsOf(celsius), QStringList({"-5", "0", "5", "10", "15", "20", "25", "30", "35", "40"}));
  // The lower edge of 15 is not a ten, so the first label is 20.
  EXPECT_EQ(labelsOf(gauge.fahrenheitMarks()).front(), QStringLiteral("20"));
  // No event loop runs between the new reading and this check, so the column has to stand at its
  // value by the time setValue returns.
  EXPECT_EQ(gauge.transitionValue(), 100.4);
  // 60 lies inside 15 to 110, so the window stays there and does not go back to 0 to 95.
  outdoor->setValue(60);
  EXPECT_EQ(gauge.minimumF(), 15);
  EXPECT_EQ(gauge.transitionValue(), 60);
}

// Below zero the result is one ten further down than the value cut towards zero: -3.5 cuts to 0
// and gives -10, -10.4 cuts to -10 and gives -20. An exact -10 also gives -20, while 0 stays 0.
// The window cases above with negative readings rest on the same numbers.
TEST(ThermometerGauge, RoundingDownToTens) {
  struct Case {
    double in;
    double out;
  };
  // The last case is far beyond a 32-bit int. Its expected result is the largest multiple of ten
  // not above 2147483647.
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
  // Only the unit changes here. minimum() and maximum() then answer in Celsius while minimumF()
  // keeps the Fahrenheit edge.
  outdoor->setUnit(QStringLiteral("Celsius"));
  EXPECT_EQ(gauge.minimumF(), 0);
  EXPECT_EQ(gauge.minimum(), -18);
  EXPECT_EQ(gauge.maximum(), 35);
  // The value goes through a conversion, (50 - 32) / 1.8, so it is compared with a tolerance and
  // not exactly.
  EXPECT_NEAR(gauge.transitionValue(), 10, 1e-9);
  // setValue still takes Fahrenheit after the unit switch. 104 is above 95, so the top moves to
  // 100 + 10 = 110.
  outdoor->setValue(104);  // 40 °C: above the window
  EXPECT_EQ(gauge.maximumF(), 110);
  EXPECT_EQ(gauge.minimum(), gauge.minimumC());
  EXPECT_NEAR(gauge.transitionValue(), 40, 1e-9);
}

TEST(ThermometerGauge, MarksBeyondTheScaleHideAndAMinimumOnTheEdgeShows) {
  auto outdoor = CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Out"));
  // Two readings give the day a minimum of 0 and a maximum of 30, which puts the low mark exactly
  // on the lower edge of the window.
  outdoor->setValue(0);
  outdoor->setValue(30);
  CXThermometerGaugeView gauge;
  gauge.resize(112, 512);
  gauge.setProperty(outdoor.get());
  EXPECT_FALSE(gauge.loIndicatorLayer().hidden);
  EXPECT_DOUBLE_EQ(gauge.loIndicatorLayer().anchorNative.y(), 94);
  EXPECT_DOUBLE_EQ(gauge.hiIndicatorLayer().anchorNative.y(), 94 + 4 * 30);
  // The mark is set directly and not through a reading, so the window does not move to hold it. 96
  // is one degree above the top of 95, and the -1 below is one degree under the bottom of 0.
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
  // Four inches in quarters, both ends included: 4 * 4 + 1 = 17. An inch is 86.5 native units
  // tall, so a quarter is 21.625.
  ASSERT_EQ(ticks.size(), 17u);
  EXPECT_DOUBLE_EQ(ticks[1].height - ticks[0].height, 21.625);
  EXPECT_EQ(labelsOf(ticks), QStringList({"0", "1", "2", "3", "4"}));
  // The tube's zero is at native height 68, so 1.2 inches reach 68 + 86.5 * 1.2 = 171.8.
  EXPECT_NEAR(gauge.waterLevel(), 171.8, 1e-9);
  EXPECT_EQ(gauge.lcdText(), QStringLiteral("1.20"));
  // The water tints the tube below its surface (native 171.8 is 340.2 pixels from the top).
  const QImage image = grabImage(gauge);
  // Column 49 is the middle of the 98-pixel view. The two rows lie about four pixels below and
  // above the surface, so they differ by the water and hardly by the tube's own shading.
  const QColor water = image.pixelColor(49, 344);
  const QColor air = image.pixelColor(49, 336);
  // The water is judged against the air in the same tube and not by a fixed colour: less red, and
  // blue further ahead of red.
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
  // A hundred millimetres in quarters make 100 * 4 + 1 = 401 heights. With 3.46 native units to a
  // millimetre, neighbours are 0.865 apart, and a label on each ten gives 11 of them.
  ASSERT_EQ(ticks.size(), 401u);
  EXPECT_NEAR(ticks[1].height - ticks[0].height, 0.865, 1e-12);
  EXPECT_EQ(labelsOf(ticks).size(), 11);
  EXPECT_EQ(labelsOf(ticks).back(), QStringLiteral("100"));
  // The property takes inches whatever its unit is, hence the division. 150 mm is half as much
  // again as the scale holds.
  rain->setValue(150.0 / 25.4);
  // The level stops at the top of the scale, 68 + 3.46 * 100 = 414, and the mark stands its usual
  // 4 units above that.
  EXPECT_NEAR(gauge.waterLevel(), 414, 1e-9);
  EXPECT_NEAR(gauge.hiIndicatorLayer().anchorNative.y(), 418, 1e-9);
}

TEST(RainGauge, CentimetresAndAUnitSwitchPutTheMarkAtTheCurrentValue) {
  auto rain = CXProperty::lengthPropertyNamed(QStringLiteral("dayRain"), QStringLiteral("Day Rain"));
  // The order matters: the larger value comes first so that the day's maximum and the current
  // value differ, and the mark's height tells which of them it follows.
  rain->setValue(2);
  rain->setValue(1);  // today's maximum stays at 2 inches
  CXRainGaugeView gauge;
  gauge.resize(98, 512);
  gauge.setProperty(rain.get());
  EXPECT_NEAR(gauge.hiIndicatorLayer().anchorNative.y(), 68 + 86.5 * 2 + 4, 1e-9);
  rain->setUnit(QStringLiteral("Millimeters"));
  // After the switch the mark follows the current 1 inch, 25.4 mm, and not the maximum of 2
  // inches, which would put it at 68 + 3.46 * 50.8 + 4.
  EXPECT_NEAR(gauge.hiIndicatorLayer().anchorNative.y(), 68 + 3.46 * 25.4 + 4, 1e-9);
  rain->setUnit(QStringLiteral("Centimeters"));
  EXPECT_EQ(gauge.maximum(), 10);
  EXPECT_EQ(labelsOf(gauge.tickMarks()).size(), 11);
  // Today's minimum changing leaves the gauge alone.
  const QPointF mark = gauge.hiIndicatorLayer().anchorNative;
  // The mark's place is compared exactly before and after, so even a small move caused by the
  // minimum's change would show.
  rain->minValueToday()->invalidate();
  EXPECT_EQ(gauge.hiIndicatorLayer().anchorNative, mark);
}

// What both column gauges draw alike on the face: the case, the scales' ticks and labels on the
// side each scale faces, the LCD panel, the glass sheen and the arrows of today's marks.
TEST(ColumnGauges, DrawTheirCaseScalesPanelGlassAndMarks) {
  // The marks are copied when the cases are built, so the readings have to be set before that. The
  // side's sign lets one set of formulas walk outwards along a tick on either side of the tube.
  struct Scale {
    std::vector<CXColumnMark> marks;
    double edge;  // the ticks start here and run away from the tube
    int side;     // 1: to the right, -1: to the left
  };
  // An arrow has two colours, so it gets one test above its middle line and one below. The layer
  // is held by address and read when it is checked.
  struct Mark {
    const CXGaugeLayer* layer;
    std::function<bool(QColor)> upper;
    std::function<bool(QColor)> lower;
  };
  struct Case {
    const char* name;
    CXColumnGaugeView* gauge;
    std::vector<Scale> scales;
    QPointF face;  // a native point on the bare face, near its left rim
    QPointF tube;  // a native point in the middle of the tube, above the column
    std::vector<Mark> marks;
  };
  auto outdoor = CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Out"));
  // 81 becomes the day's maximum and 55 its minimum, with 72 as the current value. All three lie
  // inside the first window, so both marks are visible and the window does not move.
  outdoor->setValue(81);
  outdoor->setValue(55);
  outdoor->setValue(72);
  CXThermometerGaugeView thermometer;
  thermometer.resize(112, 512);
  thermometer.setProperty(outdoor.get());
  auto rain = CXProperty::lengthPropertyNamed(QStringLiteral("dayRain"), QStringLiteral("Rain"));
  // 2.5 stays behind as the day's maximum, well above the water at 1.2, so the mark and the
  // surface do not meet.
  rain->setValue(2.5);
  rain->setValue(1.2);
  CXRainGaugeView rainTube;
  rainTube.resize(98, 512);
  rainTube.setProperty(rain.get());
  const Case cases[] = {
      {"thermometer",
       &thermometer,
       {{thermometer.fahrenheitMarks(), 64, 1}, {thermometer.celsiusMarks(), 48, -1}},
       QPointF(10, 262),
       QPointF(58, 440),
       {{&thermometer.hiIndicatorLayer(), isRed, isOrange}, {&thermometer.loIndicatorLayer(), isOrange, isYellow}}},
      {"rain",
       &rainTube,
       {{rainTube.tickMarks(), 54, 1}, {rainTube.tickMarks(), 44, -1}},
       QPointF(10, 482),
       QPointF(49, 300),
       {{&rainTube.hiIndicatorLayer(), isRed, isOrange}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CXColumnGaugeView& gauge = *c.gauge;
    const QImage image = grabImage(gauge);
    const QColor face = image.pixelColor(pixelAt(c.face.x(), c.face.y()));
    // The face has to be a light grey first, because the rim and the tube below are only judged by
    // how much darker they are than this pixel.
    EXPECT_TRUE(isGrey(face) && face.value() > 170) << face.name().toStdString();
    // The face's shading darkens to its left rim.
    const QColor rim = image.pixelColor(pixelAt(5, c.face.y()));
    EXPECT_TRUE(isGrey(rim) && rim.value() < face.value() - 40) << rim.name().toStdString();
    // The glass tube is darker than the face.
    const QColor tube = image.pixelColor(pixelAt(c.tube.x(), c.tube.y()));
    EXPECT_TRUE(isGrey(tube) && tube.value() < face.value() - 30) << tube.name().toStdString();
    for (const Scale& scale : c.scales) {
      // The top labelled mark, above the column in both gauges.
      const auto top = std::find_if(scale.marks.rbegin(), scale.marks.rend(),
                                    [](const CXColumnMark& m) { return !m.label.isEmpty(); });
      // The iterator is dereferenced below, so a scale without labels has to end the test here.
      ASSERT_NE(top, scale.marks.rend());
      // Four units outwards is on the tick: x 68 for the edge at 64, x 44 for the edge at 48. The
      // strip of three rows allows for the tick's height being rounded.
      const QPoint at = pixelAt(scale.edge + scale.side * 4, top->height);
      EXPECT_TRUE(anyIn(image, QRect(at.x(), at.y() - 1, 1, 3), isBrownish)) << "tick at " << top->height;
      // Three units the other way there must be no brown, which shows that the tick starts at its
      // edge and does not cross it.
      const QPoint inward = pixelAt(scale.edge - scale.side * 3, top->height);
      EXPECT_FALSE(anyIn(image, QRect(inward.x(), inward.y() - 1, 1, 3), isBrownish)) << "tick toward the tube";
      const QPoint label = pixelAt(scale.edge + scale.side * 12, top->height);
      // The band begins 12 units outside the edge and is 12 pixels wide. On the left it is shifted
      // by 11 so that it ends on that column, mirroring the right side.
      const QRect labelBand = scale.side > 0 ? QRect(label.x(), label.y() - 12, 12, 18)
                                             : QRect(label.x() - 11, label.y() - 12, 12, 18);
      EXPECT_TRUE(anyIn(image, labelBand, [](QColor p) { return p.red() > p.blue() + 50; })) << "label";
    }
    for (const Mark& mark : c.marks) {
      // A hidden mark has no arrow to sample, so the colours below mean something only after this
      // check.
      ASSERT_FALSE(mark.layer->hidden);
      const QPointF anchor = mark.layer->anchorNative;
      const double size = mark.layer->anchoredNativeSize.width();
      // The offsets are fractions of the layer's own width, so one pair of points fits the arrows
      // of both gauges.
      const QColor upper = image.pixelColor(pixelAt(anchor.x() + 0.6 * size, anchor.y() + 0.15 * size));
      const QColor lower = image.pixelColor(pixelAt(anchor.x() + 0.6 * size, anchor.y() - 0.15 * size));
      EXPECT_TRUE(mark.upper(upper)) << upper.name().toStdString();
      EXPECT_TRUE(mark.lower(lower)) << lower.name().toStdString();
    }
    // The panel, and the sheen over the face's upper right, go with their switches.
    const QRectF lcd = gauge.lcdRect();
    const QPoint panel = pixelAt(lcd.left() + 3, lcd.center().y());
    const QPoint sheen = pixelAt(gauge.nativeRect().width() - 12, 300);
    // The picture with both switches on is already taken. A second one without them shows whether
    // the panel and the sheen really add something at these points, and the switches are then put
    // back.
    gauge.setDrawLCD(false);
    gauge.setDrawGlassEffect(false);
    const QImage plain = grabImage(gauge);
    gauge.setDrawLCD(true);
    gauge.setDrawGlassEffect(true);
    EXPECT_TRUE(isGrey(image.pixelColor(panel)));
    EXPECT_NE(image.pixelColor(panel), plain.pixelColor(panel)) << "the LCD panel";
    EXPECT_GT(image.pixelColor(sheen).value(), plain.pixelColor(sheen).value() + 3) << "the glass sheen";
  }
}

}  // namespace
