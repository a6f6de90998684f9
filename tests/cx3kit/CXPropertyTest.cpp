// The station quantity: kinds and units, the value/changed rules the push relies on, per-unit
// texts, today's extremes across local midnight, archiving, copies and the document fragments.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <cmath>
#include <functional>
#include <limits>

#include "CXProperty.h"
#include "Clock.h"
#include "KeyedArchiver.h"
#include "TestSupport.h"

namespace {

using Factory = std::function<std::unique_ptr<CXProperty>(const QString&, const QString&)>;

QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

class CXPropertyTest : public ::testing::Test {
 protected:
  void SetUp() override { Clock::setFixed(utc(2024, 3, 10, 12, 0)); }
  void TearDown() override { Clock::reset(); }
};

// ---------------------------------------------------------------------------------------------
// Factories

struct FactoryCase {
  const char* label;
  Factory make;
  quint32 type;
  CXPropertyKind kind;
  QString storageUnit;
  QStringList units;
};

TEST_F(CXPropertyTest, FactoriesGiveKeyNameKindAndStorageUnit) {
  const std::vector<FactoryCase> cases = {
      {"temperature",
       CXProperty::temperaturePropertyNamed,
       kCXTemperaturePropertyType,
       CXPropertyKind::Temperature,
       "Fahrenheit",
       {"Fahrenheit", "Celsius"}},
      {"humidity",
       CXProperty::humidityPropertyNamed,
       kCXHumidityPropertyType,
       CXPropertyKind::Humidity,
       "Percent",
       {"Percent"}},
      {"pressure",
       CXProperty::pressurePropertyNamed,
       kCXPressurePropertyType,
       CXPropertyKind::Pressure,
       "Inches Of Mercury",
       {"Inches Of Mercury", "Millibars"}},
      {"velocity",
       CXProperty::velocityPropertyNamed,
       kCXVelocityPropertyType,
       CXPropertyKind::Velocity,
       "Miles Per Hour",
       {"Miles Per Hour", "Kilometers Per Hour", "Meters Per Second", "Knots"}},
      {"direction",
       CXProperty::directionPropertyNamed,
       kCXDirectionPropertyType,
       CXPropertyKind::Direction,
       "Degrees",
       {"Degrees"}},
      {"length",
       CXProperty::lengthPropertyNamed,
       kCXLengthPropertyType,
       CXPropertyKind::Length,
       "Inches",
       {"Inches", "Miles", "Millimeters", "Centimeters", "Kilometers"}},
      {"height",
       CXProperty::heightPropertyNamed,
       kCXHeightPropertyType,
       CXPropertyKind::Height,
       "Feet",
       {"Feet", "Meters"}},
      {"radiation",
       CXProperty::radiationPropertyNamed,
       kCXRadiationPropertyType,
       CXPropertyKind::Radiation,
       "Watts Per Square Meter",
       {"Watts Per Square Meter"}},
      {"voltage",
       CXProperty::electromotiveForcePropertyNamed,
       kCXVoltagePropertyType,
       CXPropertyKind::Voltage,
       "Volts",
       {"Volts"}},
      {"flow",
       CXProperty::volumetricFlowPropertyNamed,
       kCXFlowPropertyType,
       CXPropertyKind::Flow,
       "Cubic Feet Per Minute",
       {"Cubic Feet Per Minute", "Cubic Meters Per Hour"}},
      {"density",
       CXProperty::densityPropertyNamed,
       kCXDensityPropertyType,
       CXPropertyKind::Density,
       "Pounds Per Cubic Foot",
       {"Pounds Per Cubic Foot", "Kilograms Per Cubic Meter"}},
      {"text", CXProperty::stringPropertyNamed, kCXStringPropertyType, CXPropertyKind::Text, "Text", {"Text"}},
      {"number",
       [](const QString& k, const QString& n) { return CXProperty::propertyNamed(k, n, 0.0, 15.0); },
       kCXNumberPropertyType,
       CXPropertyKind::Number,
       "",
       {""}},
  };
  for (const FactoryCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto p = c.make(QStringLiteral("someKey"), QStringLiteral("Some Name"));
    EXPECT_EQ(p->propertyName(), "someKey");
    EXPECT_EQ(p->name(), "Some Name");
    EXPECT_EQ(p->type(), c.type);
    EXPECT_EQ(p->kind(), c.kind);
    EXPECT_EQ(p->unit(), c.storageUnit);
    EXPECT_EQ(p->units(), c.units);
    EXPECT_FALSE(p->isValid());
    EXPECT_FALSE(p->time().has_value());
    EXPECT_TRUE(p->visible());
    ASSERT_NE(p->minValueToday(), nullptr);
    ASSERT_NE(p->maxValueToday(), nullptr);
    EXPECT_FALSE(p->minValueToday()->isValid());
  }
}

TEST_F(CXPropertyTest, StringTypeIsTheFourCharacterCodeWPSt) {
  EXPECT_EQ(kCXStringPropertyType, 0x57505374u);
  auto range = CXProperty::propertyNamed("uvIndex", "UV Index", 0.0, 15.0);
  EXPECT_EQ(range->minimum(), 0.0);
  EXPECT_EQ(range->maximum(), 15.0);
}

// ---------------------------------------------------------------------------------------------
// Value, time and the changed flag

TEST_F(CXPropertyTest, SetValueMakesValidStampsNowAndMarksChanged) {
  auto p = CXProperty::temperaturePropertyNamed("outdoorTemperature", "Outdoor Temperature");
  p->setValue(71.5);
  EXPECT_TRUE(p->isValid());
  EXPECT_TRUE(p->changed());
  EXPECT_EQ(p->value(), 71.5);
  ASSERT_TRUE(p->time().has_value());
  EXPECT_EQ(*p->time(), Clock::now());
}

TEST_F(CXPropertyTest, ChangedFollowsNewValuesOnly) {
  auto p = CXProperty::velocityPropertyNamed("windSpeed", "Wind Speed");
  p->setValue(5.0);
  p->setChanged(false);  // a push took it

  p->setValue(5.0);
  EXPECT_FALSE(p->changed()) << "the same value again is not new";

  p->setValue(6.0);
  EXPECT_TRUE(p->changed());

  p->invalidate();
  EXPECT_FALSE(p->isValid());
  EXPECT_FALSE(p->changed()) << "invalidate clears changed";

  p->setValue(6.0);
  EXPECT_TRUE(p->changed()) << "a value after invalid is new even when equal";
}

TEST_F(CXPropertyTest, ChangedStaysUntilTakenEvenWhenTheValueRepeats) {
  auto p = CXProperty::humidityPropertyNamed("humidity", "Humidity");
  p->setValue(40.0);
  p->setValue(40.0);
  EXPECT_TRUE(p->changed()) << "the first new value was never pushed";
}

TEST_F(CXPropertyTest, PreviousTimeIsTheTimeOfTheValueBefore) {
  auto p = CXProperty::lengthPropertyNamed("totalRain", "Total Rain");
  EXPECT_FALSE(p->previousTime().has_value());
  p->setValue(1.0, utc(2024, 3, 9, 23, 50));
  EXPECT_FALSE(p->previousTime().has_value());
  p->setValue(1.1);
  p->setTime(utc(2024, 3, 10, 0, 10));  // a driver that stamps the record's time afterwards
  ASSERT_TRUE(p->previousTime().has_value());
  EXPECT_EQ(*p->previousTime(), utc(2024, 3, 9, 23, 50));
  EXPECT_EQ(*p->time(), utc(2024, 3, 10, 0, 10));
}

TEST_F(CXPropertyTest, NonFiniteValuesAreNoReading) {
  auto p = CXProperty::pressurePropertyNamed("barometer", "Barometer");
  p->setValue(std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(p->isValid());
  p->setValue(30.01);
  p->setChanged(false);
  p->setValue(std::numeric_limits<double>::infinity());
  EXPECT_EQ(p->value(), 30.01);
  EXPECT_FALSE(p->changed());
}

TEST_F(CXPropertyTest, ResetForgetsValueTimeAndExtremes) {
  auto p = CXProperty::temperaturePropertyNamed("t", "T");
  p->setValue(50.0);
  p->setValue(60.0);
  p->reset();
  EXPECT_FALSE(p->isValid());
  EXPECT_FALSE(p->changed());
  EXPECT_FALSE(p->time().has_value());
  EXPECT_FALSE(p->previousTime().has_value());
  EXPECT_FALSE(p->minValueToday()->isValid());
  EXPECT_FALSE(p->maxValueToday()->isValid());
  EXPECT_EQ(p->unitStringValue(), "N/A");
}

TEST_F(CXPropertyTest, OffsetIsAddedToEveryValueSet) {
  auto p = CXProperty::temperaturePropertyNamed("t", "T");
  p->setOffset(-1.5);
  p->setValue(70.0);
  EXPECT_EQ(p->value(), 68.5);
  auto c = p->copy();
  c->setOffset(0.0);  // a database row already holds the corrected value
  c->setValue(68.5);
  EXPECT_EQ(c->value(), 68.5);
}

// ---------------------------------------------------------------------------------------------
// Text properties

TEST_F(CXPropertyTest, TextPropertiesHoldTextNeverNumbers) {
  auto p = CXProperty::stringPropertyNamed("forecast", "Forecast");
  p->setStringValue(QStringLiteral("Mostly clear"));
  EXPECT_TRUE(p->isValid());
  EXPECT_TRUE(p->changed());
  EXPECT_EQ(p->stringValue(), "Mostly clear");
  EXPECT_EQ(p->defaultUnitStringValue(), "Mostly clear");
  EXPECT_EQ(p->unitStringValueWithUnitShort(), "Mostly clear");
  EXPECT_EQ(p->celsiusStringValue(), "Mostly clear") << "any reader answers the text";
  EXPECT_EQ(p->unitValue(), 0.0);

  p->setValue(12.0);  // not a text: ignored
  EXPECT_EQ(p->stringValue(), "Mostly clear");

  p->setChanged(false);
  p->setStringValue(QStringLiteral("Mostly clear"));
  EXPECT_FALSE(p->changed());
}

TEST_F(CXPropertyTest, InitWithStringMakesAValidTextProperty) {
  auto p = CXProperty::initWithString(QStringLiteral("Rising"));
  EXPECT_EQ(p->type(), kCXStringPropertyType);
  EXPECT_TRUE(p->isValid());
  EXPECT_EQ(p->stringValue(), "Rising");
  EXPECT_EQ(CXProperty::initWithString(QString())->stringValue(), "");
}

// ---------------------------------------------------------------------------------------------
// Units and texts

struct TextCase {
  Factory make;
  double storageValue;
  QString unitName;
  QString expected;
};

TEST_F(CXPropertyTest, PerUnitTextsConvertFromTheStorageUnit) {
  const std::vector<TextCase> cases = {
      {CXProperty::temperaturePropertyNamed, 72.5, "Fahrenheit", "72.5"},
      {CXProperty::temperaturePropertyNamed, 72.5, "Celsius", "22.5"},
      {CXProperty::temperaturePropertyNamed, 31.99, "Celsius", "0.0"},  // never "-0.0"
      {CXProperty::temperaturePropertyNamed, -40.0, "celsius", "-40.0"},
      {CXProperty::humidityPropertyNamed, 45.4, "Percent", "45"},
      {CXProperty::pressurePropertyNamed, 29.92, "Inches Of Mercury", "29.92"},
      {CXProperty::pressurePropertyNamed, 29.92, "Millibars", "1013.2"},
      {CXProperty::pressurePropertyNamed, 29.92, "InchesOfMercury", "29.92"},
      {CXProperty::pressurePropertyNamed, 29.92, "Hectopascals", "1013.2"},
      {CXProperty::pressurePropertyNamed, 2.953, "Centibars", "10"},
      {CXProperty::velocityPropertyNamed, 10.0, "Miles Per Hour", "10.0"},
      {CXProperty::velocityPropertyNamed, 10.0, "Kilometers Per Hour", "16.1"},
      {CXProperty::velocityPropertyNamed, 10.0, "Meters Per Second", "4.5"},
      {CXProperty::velocityPropertyNamed, 10.0, "Knots", "8.7"},
      {CXProperty::velocityPropertyNamed, 10.0, "knots", "8.7"},
      {CXProperty::lengthPropertyNamed, 1.0, "Inches", "1.00"},
      {CXProperty::lengthPropertyNamed, 1.0, "Millimeters", "25.4"},
      {CXProperty::lengthPropertyNamed, 1.0, "Centimeters", "2.54"},
      {CXProperty::lengthPropertyNamed, 63360.0 * 10, "Miles", "10.00"},
      {CXProperty::lengthPropertyNamed, 63360.0 * 10, "Kilometers", "16.09"},
      {CXProperty::heightPropertyNamed, 1000.0, "Meters", "305"},
      {CXProperty::directionPropertyNamed, 271.6, "Degrees", "272"},
      {CXProperty::radiationPropertyNamed, 812.4, "Watts Per Square Meter", "812"},
      {CXProperty::electromotiveForcePropertyNamed, 4.567, "Volts", "4.57"},
      {CXProperty::volumetricFlowPropertyNamed, 100.0, "Cubic Meters Per Hour", "170"},
      {CXProperty::densityPropertyNamed, 0.0765, "Kilograms Per Cubic Meter", "1.225"},
      // Another kind's unit answers the text in the property's own display unit.
      {CXProperty::lengthPropertyNamed, 0.25, "Fahrenheit", "0.25"},
      {CXProperty::humidityPropertyNamed, 50.0, "Millibars", "50"},
      {CXProperty::temperaturePropertyNamed, 50.0, "No Such Unit", "50.0"},
  };
  for (const TextCase& c : cases) {
    auto p = c.make(QStringLiteral("k"), QStringLiteral("K"));
    p->setValue(c.storageValue);
    SCOPED_TRACE(p->unit().toStdString() + " -> " + c.unitName.toStdString());
    EXPECT_EQ(p->stringValueForUnit(c.unitName), c.expected);
  }
}

TEST_F(CXPropertyTest, NamedReadersMatchTheUnitTable) {
  auto t = CXProperty::temperaturePropertyNamed("t", "T");
  t->setValue(212.0);
  EXPECT_EQ(t->fahrenheitStringValue(), "212.0");
  EXPECT_DOUBLE_EQ(t->celsiusValue(), 100.0);
  EXPECT_EQ(t->celsiusStringValue(), "100.0");
  auto b = CXProperty::pressurePropertyNamed("b", "B");
  b->setValue(30.0);
  EXPECT_EQ(b->millibarsStringValue(), "1015.9");
  EXPECT_EQ(b->inchesOfMercuryStringValue(), "30.00");
  auto w = CXProperty::velocityPropertyNamed("w", "W");
  w->setValue(20.0);
  EXPECT_DOUBLE_EQ(w->milesPerHourValue(), 20.0);
  EXPECT_EQ(w->kilometersPerHourStringValue(), "32.2");
}

TEST_F(CXPropertyTest, BindKeysOfUnitNames) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"Miles Per Hour", "milesPerHour"},
      {"Inches Of Mercury", "inchesOfMercury"},
      {"Fahrenheit", "fahrenheit"},
      {"Watts Per Square Meter", "wattsPerSquareMeter"},
      {"", ""},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(CXUnits::bindKey(name), key) << name.toStdString();
  // Every listed unit reads through its bind key just as through its name.
  auto w = CXProperty::velocityPropertyNamed("w", "W");
  w->setValue(12.0);
  for (const QString& unit : w->units())
    EXPECT_EQ(w->stringValueForUnit(CXUnits::bindKey(unit)), w->stringValueForUnit(unit)) << unit.toStdString();
}

TEST_F(CXPropertyTest, DisplayUnitTextsWithNamesAndSymbols) {
  struct Case {
    Factory make;
    double value;
    QString unit;
    QString plain, withUnit, withShort, code;
  };
  const std::vector<Case> cases = {
      {CXProperty::temperaturePropertyNamed, 68.0, "Celsius", "20.0", "20.0 Celsius", "20.0 °C", "C"},
      {CXProperty::velocityPropertyNamed, 10.0, "Miles Per Hour", "10.0", "10.0 Miles Per Hour", "10.0 mph", "mph"},
      {CXProperty::humidityPropertyNamed, 45.0, "Percent", "45", "45 Percent", "45%", "%"},
      {CXProperty::directionPropertyNamed, 270.0, "Degrees", "270", "270 Degrees", "270°", "deg"},
  };
  for (const Case& c : cases) {
    auto p = c.make("k", "K");
    ASSERT_TRUE(p->setUnit(c.unit));
    p->setValue(c.value);
    EXPECT_EQ(p->unitStringValue(), c.plain);
    EXPECT_EQ(p->unitStringValueWithUnit(), c.withUnit);
    EXPECT_EQ(p->unitStringValueWithUnitShort(), c.withShort);
    EXPECT_EQ(p->unitCode(), c.code);
  }
  auto number = CXProperty::propertyNamed("uvIndex", "UV Index", 0, 15);
  number->setValue(5.3);
  EXPECT_EQ(number->unitStringValueWithUnit(), "5.3");
  EXPECT_EQ(number->unitStringValueWithUnitShort(), "5.3");
  number->setValue(7.0);
  EXPECT_EQ(number->stringValue(), "7");
}

TEST_F(CXPropertyTest, InvalidPropertiesReadNotAvailable) {
  auto p = CXProperty::temperaturePropertyNamed("t", "T");
  EXPECT_EQ(p->unitStringValue(), "N/A");
  EXPECT_EQ(p->unitStringValueWithUnitShort(), "N/A");
  EXPECT_EQ(p->celsiusStringValue(), "N/A");
}

TEST_F(CXPropertyTest, UnitSwitchingFollowsTheUnitSystem) {
  struct Case {
    Factory make;
    QString start, metric, english;
  };
  const std::vector<Case> cases = {
      {CXProperty::temperaturePropertyNamed, "Fahrenheit", "Celsius", "Fahrenheit"},
      {CXProperty::pressurePropertyNamed, "Inches Of Mercury", "Millibars", "Inches Of Mercury"},
      {CXProperty::pressurePropertyNamed, "Centibars", "Millibars", "Inches Of Mercury"},
      {CXProperty::velocityPropertyNamed, "Knots", "Kilometers Per Hour", "Miles Per Hour"},
      {CXProperty::lengthPropertyNamed, "Inches", "Millimeters", "Inches"},
      {CXProperty::lengthPropertyNamed, "Miles", "Kilometers", "Miles"},
      {CXProperty::heightPropertyNamed, "Feet", "Meters", "Feet"},
      {CXProperty::humidityPropertyNamed, "Percent", "Percent", "Percent"},
  };
  for (const Case& c : cases) {
    auto p = c.make("k", "K");
    ASSERT_TRUE(p->setUnit(c.start));
    p->setToMetricUnit();
    EXPECT_EQ(p->unit(), c.metric) << c.start.toStdString();
    p->setToEnglishUnit();
    EXPECT_EQ(p->unit(), c.english) << c.start.toStdString();
  }
}

TEST_F(CXPropertyTest, UnknownUnitIsIgnored) {
  auto p = CXProperty::temperaturePropertyNamed("t", "T");
  EXPECT_FALSE(p->setUnit(QStringLiteral("Millibars")));
  EXPECT_FALSE(p->setUnit(QString()));
  EXPECT_EQ(p->unit(), "Fahrenheit");
}

TEST_F(CXPropertyTest, UnlistedDisplayUnitJoinsTheUnitsList) {
  auto soil = CXProperty::pressurePropertyNamed("soilMoisture1", "Soil Moisture 1");
  soil->setUnit(QStringLiteral("Centibars"));
  EXPECT_EQ(soil->units(), QStringList({"Inches Of Mercury", "Millibars", "Centibars"}));
}

TEST_F(CXPropertyTest, UnitValueAndCompanionsFollowTheDisplayUnit) {
  auto p = CXProperty::temperaturePropertyNamed("t", "T");
  p->setValue(50.0);
  p->setUnit(QStringLiteral("Celsius"));
  EXPECT_DOUBLE_EQ(p->unitValue(), 10.0);
  EXPECT_DOUBLE_EQ(p->maxValueToday()->unitValue(), 10.0);
  EXPECT_EQ(p->maxValueToday()->unit(), "Celsius");
}

TEST_F(CXPropertyTest, NumberFormatFixesTheDecimals) {
  auto emc = CXProperty::humidityPropertyNamed("emc", "Equilibrium Moisture Content Of Wood");
  emc->setValue(12.345);
  EXPECT_EQ(emc->unitStringValue(), "12");
  EXPECT_TRUE(emc->setNumberFormat(QStringLiteral("%.1f")));
  EXPECT_EQ(emc->unitStringValue(), "12.3");
  EXPECT_EQ(emc->percentStringValue(), "12.3");
  for (const char* bad : {"%s", "%n", "%.1f%s", "%.12f", "abc", "%.f", "%.1", "%.1d", "%.1ff", "%,1f", "x%.1f", "%.xf", "%.1Lf"})
    EXPECT_FALSE(emc->setNumberFormat(bad)) << bad;
  EXPECT_EQ(emc->numberFormat(), "%.1f");
  EXPECT_TRUE(emc->setNumberFormat(QStringLiteral("%.3lf")));
  EXPECT_EQ(emc->unitStringValue(), "12.345");
}

TEST_F(CXPropertyTest, DefaultUnitTextKeepsFullPrecision) {
  for (double v : {29.921259842519685, 0.1 + 0.2, -12.0, 0.0, 1e-9, 123456789.125}) {
    auto p = CXProperty::pressurePropertyNamed("p", "P");
    p->setValue(v);
    bool ok = false;
    EXPECT_EQ(p->defaultUnitStringValue().toDouble(&ok), v) << p->defaultUnitStringValue().toStdString();
    EXPECT_TRUE(ok);
  }
}

TEST_F(CXPropertyTest, TypedTextInAUnitSetsTheStorageValueAndKeepsTheTime) {
  auto stored = CXProperty::temperaturePropertyNamed("t", "T");
  stored->setValue(50.0, utc(2024, 1, 2, 3, 4, 5));
  EXPECT_TRUE(stored->initWithStringValueForUnit(QStringLiteral("Celsius"), QStringLiteral(" 20")));
  EXPECT_DOUBLE_EQ(stored->value(), 68.0);
  EXPECT_EQ(*stored->time(), utc(2024, 1, 2, 3, 4, 5));

  auto wind = CXProperty::velocityPropertyNamed("w", "W");
  EXPECT_TRUE(wind->initWithStringValueForUnit(QStringLiteral("KilometersPerHour"), QStringLiteral("16.09344")));
  EXPECT_NEAR(wind->value(), 10.0, 1e-12);

  EXPECT_FALSE(stored->initWithStringValueForUnit(QStringLiteral("Celsius"), QStringLiteral("warm")));
  EXPECT_FALSE(stored->initWithStringValueForUnit(QStringLiteral("Celsius"), QString()));
  EXPECT_DOUBLE_EQ(stored->value(), 68.0);
}

// ---------------------------------------------------------------------------------------------
// Today's extremes

class CXPropertyTodayTest : public CXPropertyTest {
 protected:
  // Berlin is one hour ahead of UTC in March: local midnight is 23:00 UTC.
  testing_support::ScopedTimeZone zone_{"Europe/Berlin"};
};

TEST_F(CXPropertyTodayTest, ExtremesFollowTheValuesOfTheDay) {
  auto p = CXProperty::temperaturePropertyNamed("t", "T");
  p->setValue(50.0, utc(2024, 3, 10, 6, 0));
  p->setValue(40.0, utc(2024, 3, 10, 7, 0));
  p->setValue(60.0, utc(2024, 3, 10, 8, 0));
  p->setValue(55.0, utc(2024, 3, 10, 9, 0));
  EXPECT_EQ(p->minValueToday()->value(), 40.0);
  EXPECT_EQ(*p->minValueToday()->time(), utc(2024, 3, 10, 7, 0));
  EXPECT_EQ(p->maxValueToday()->value(), 60.0);
  EXPECT_EQ(*p->maxValueToday()->time(), utc(2024, 3, 10, 8, 0));
}

TEST_F(CXPropertyTodayTest, ResetClearsOnlyOnceANewLocalDayBegan) {
  auto p = CXProperty::temperaturePropertyNamed("t", "T");
  p->setValue(50.0, utc(2024, 3, 10, 22, 30));  // 23:30 local

  Clock::setFixed(utc(2024, 3, 10, 22, 59));  // 23:59 local: still the same day
  p->resetMinMaxTodayIfNeeded();
  EXPECT_TRUE(p->maxValueToday()->isValid());

  Clock::setFixed(utc(2024, 3, 10, 23, 0));  // local midnight
  p->resetMinMaxTodayIfNeeded();
  EXPECT_FALSE(p->minValueToday()->isValid());
  EXPECT_FALSE(p->maxValueToday()->isValid());
  EXPECT_TRUE(p->isValid()) << "the value itself stays";
}

TEST_F(CXPropertyTodayTest, FirstValueOfANewDayStartsNewExtremes) {
  auto p = CXProperty::temperaturePropertyNamed("t", "T");
  p->setValue(80.0, utc(2024, 3, 10, 12, 0));
  p->setValue(40.0, utc(2024, 3, 10, 23, 30));  // 00:30 local on the 11th
  EXPECT_EQ(p->maxValueToday()->value(), 40.0);
  EXPECT_EQ(p->minValueToday()->value(), 40.0);
}

TEST_F(CXPropertyTodayTest, LateRecordOfAnEarlierDayLeavesTodayAlone) {
  auto p = CXProperty::temperaturePropertyNamed("t", "T");
  p->setValue(50.0, utc(2024, 3, 10, 12, 0));
  p->setValue(90.0, utc(2024, 3, 9, 12, 0));
  EXPECT_EQ(p->maxValueToday()->value(), 50.0);
}

TEST_F(CXPropertyTodayTest, CompanionsAnswerLikeProperties) {
  auto p = CXProperty::temperaturePropertyNamed("t", "T");
  CXProperty* max = p->maxValueToday();
  max->setValue(75.0, utc(2024, 3, 10, 0, 0));
  EXPECT_TRUE(max->isValid());
  EXPECT_EQ(max->fahrenheitStringValue(), "75.0");
  EXPECT_EQ(max->minValueToday(), nullptr) << "a companion keeps no extremes of its own";
}

TEST_F(CXPropertyTodayTest, RecordTimeSetAfterTheValueDatesTheExtremes) {
  auto p = CXProperty::temperaturePropertyNamed("t", "T");
  p->setValue(55.0);
  p->setTime(utc(2024, 3, 10, 11, 0));
  EXPECT_EQ(*p->maxValueToday()->time(), utc(2024, 3, 10, 11, 0));
}

// Readings set at now on the injected clock, one after the other, while the zone may change in
// between: the extremes start again exactly at local midnight of the zone in force.
TEST_F(CXPropertyTest, ExtremesOfReadingsAtNowFollowMidnightAndTheZone) {
  struct Step {
    const char* zone;
    QDateTime now;
    double value;
  };
  struct Case {
    const char* label;
    std::vector<Step> steps;
    double min;
    double max;
    // Then resetMinMaxTodayIfNeeded() at this time in this zone (none: the last step's) ...
    const char* resetZone;
    QDateTime resetAt;
    bool cleared;  // ... clears the extremes.
  };
  // Berlin is UTC+1 and Athens UTC+2 in early March; New York UTC-5.
  const std::vector<Case> cases = {
      {"the last seconds of a local day",
       {{"Europe/Berlin", utc(2024, 3, 10, 22, 59, 58), 50.0}, {"Europe/Berlin", utc(2024, 3, 10, 22, 59, 59), 60.0}},
       50.0,
       60.0,
       nullptr,
       {},
       false},
      {"a second before and a second after local midnight",
       {{"Europe/Berlin", utc(2024, 3, 10, 22, 59, 59), 50.0}, {"Europe/Berlin", utc(2024, 3, 10, 23, 0, 1), 60.0}},
       60.0,
       60.0,
       nullptr,
       {},
       false},
      {"the next midnight after a whole day on",
       {{"Europe/Berlin", utc(2024, 3, 10, 12, 0), 50.0},
        {"Europe/Berlin", utc(2024, 3, 11, 12, 0), 70.0},
        {"Europe/Berlin", utc(2024, 3, 11, 22, 59), 60.0}},
       60.0,
       70.0,
       "Europe/Berlin",
       utc(2024, 3, 11, 23, 0),
       true},
      {"a zone further east puts midnight between two readings of one UTC day",
       {{"UTC", utc(2024, 3, 10, 21, 30), 50.0}, {"Europe/Athens", utc(2024, 3, 10, 22, 30), 60.0}},
       60.0,
       60.0,
       nullptr,
       {},
       false},
      {"a zone further west joins two readings of two Berlin days",
       {{"Europe/Berlin", utc(2024, 3, 10, 22, 30), 50.0}, {"America/New_York", utc(2024, 3, 10, 23, 30), 60.0}},
       50.0,
       60.0,
       nullptr,
       {},
       false},
      {"the same day in the zone kept",
       {{"UTC", utc(2024, 3, 10, 21, 30), 50.0}},
       50.0,
       50.0,
       "UTC",
       utc(2024, 3, 10, 22, 30),
       false},
      {"a zone change alone starts the new day for the reset",
       {{"UTC", utc(2024, 3, 10, 21, 30), 50.0}},
       50.0,
       50.0,
       "Europe/Athens",
       utc(2024, 3, 10, 22, 30),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto p = CXProperty::temperaturePropertyNamed("t", "T");
    for (const Step& step : c.steps) {
      testing_support::ScopedTimeZone zone(step.zone);
      Clock::setFixed(step.now);
      p->setValue(step.value);
    }
    EXPECT_EQ(p->minValueToday()->value(), c.min);
    EXPECT_EQ(p->maxValueToday()->value(), c.max);
    testing_support::ScopedTimeZone zone(c.resetZone ? c.resetZone : c.steps.back().zone);
    Clock::setFixed(c.resetZone ? c.resetAt : c.steps.back().now);
    p->resetMinMaxTodayIfNeeded();
    EXPECT_EQ(!p->maxValueToday()->isValid(), c.cleared);
    EXPECT_EQ(!p->minValueToday()->isValid(), c.cleared);
  }
}

// ---------------------------------------------------------------------------------------------
// Copies and archives

TEST_F(CXPropertyTest, CopyIsIndependent) {
  auto p = CXProperty::velocityPropertyNamed("windSpeed", "Wind Speed");
  p->setUnit(QStringLiteral("Knots"));
  p->setValue(12.0, utc(2024, 3, 10, 10, 0));
  p->setGraphColorName(QStringLiteral("Light Gray"));

  auto c = p->copy();
  EXPECT_EQ(c->propertyName(), "windSpeed");
  EXPECT_EQ(c->name(), "Wind Speed");
  EXPECT_EQ(c->type(), kCXVelocityPropertyType);
  EXPECT_EQ(c->unit(), "Knots");
  EXPECT_EQ(c->value(), 12.0);
  EXPECT_EQ(*c->time(), utc(2024, 3, 10, 10, 0));
  EXPECT_TRUE(c->isValid());
  EXPECT_EQ(c->maxValueToday()->value(), 12.0);

  c->setValue(20.0);
  c->setUnit(QStringLiteral("Meters Per Second"));
  c->maxValueToday()->setValue(99.0);
  EXPECT_EQ(p->value(), 12.0);
  EXPECT_EQ(p->unit(), "Knots");
  EXPECT_EQ(p->maxValueToday()->value(), 12.0);
  EXPECT_EQ(p->mutableCopy()->value(), 12.0);
}

TEST_F(CXPropertyTest, ArchiveRoundTripKeepsState) {
  auto p = CXProperty::pressurePropertyNamed("relativeBarometricPressure", "Barometric Pressure (Relative)");
  p->setUnit(QStringLiteral("Millibars"));
  p->setValue(29.921259842519685, utc(2024, 3, 10, 11, 0, 7));
  p->setVisible(false);
  p->setGraphColorName(QStringLiteral("Orange"));
  p->setNumberFormat(QStringLiteral("%.2f"));

  KeyedUnarchiver unarchiver(KeyedArchiver::archivedData(*p));
  ASSERT_TRUE(unarchiver.isValid()) << unarchiver.errorString().toStdString();
  auto d = unarchiver.decodeRoot<CXProperty>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->propertyName(), "relativeBarometricPressure");
  EXPECT_EQ(d->name(), "Barometric Pressure (Relative)");
  EXPECT_EQ(d->type(), kCXPressurePropertyType);
  EXPECT_EQ(d->unit(), "Millibars");
  EXPECT_EQ(d->value(), 29.921259842519685);
  EXPECT_EQ(d->time()->toSecsSinceEpoch(), utc(2024, 3, 10, 11, 0, 7).toSecsSinceEpoch());
  EXPECT_TRUE(d->isValid());
  EXPECT_FALSE(d->changed());
  EXPECT_FALSE(d->visible());
  EXPECT_EQ(d->graphColorName(), "Orange");
  EXPECT_EQ(d->millibarsStringValue(), "1013.25");
  EXPECT_TRUE(d->maxValueToday()->isValid());
}

TEST_F(CXPropertyTest, ArchiveOfATextPropertyKeepsItsText) {
  auto p = CXProperty::stringPropertyNamed("barometricTrend", "Barometric Trend");
  p->setStringValue(QStringLiteral("Falling slowly"));
  KeyedUnarchiver unarchiver(KeyedArchiver::archivedData(*p));
  auto d = unarchiver.decodeRoot<CXProperty>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type(), kCXStringPropertyType);
  EXPECT_EQ(d->stringValue(), "Falling slowly");
}

TEST_F(CXPropertyTest, ArchiveOpenedOnALaterDayDropsTheOldExtremes) {
  auto p = CXProperty::temperaturePropertyNamed("t", "T");
  p->setValue(70.0, utc(2024, 3, 10, 11, 0));
  const QByteArray data = KeyedArchiver::archivedData(*p);
  Clock::setFixed(utc(2024, 3, 12, 9, 0));
  KeyedUnarchiver unarchiver(data);
  auto d = unarchiver.decodeRoot<CXProperty>();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isValid());
  EXPECT_FALSE(d->maxValueToday()->isValid());
}

TEST_F(CXPropertyTest, ArchiveWithMissingOrWrongKeysDecodesToDefaults) {
  const QByteArray data =
      R"({"$archiver":"CirroluxKeyedArchive","$version":1,"$top":{"root":{"$ref":0}},
          "$objects":[{"$class":"CXProperty","propertyName":"x","type":1096173940,"unit":"Parsecs",
                       "value":"oops","numberFormat":"%s%s%n"}]})";
  KeyedUnarchiver unarchiver(data);
  auto d = unarchiver.decodeRoot<CXProperty>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->propertyName(), "x");
  EXPECT_EQ(d->type(), kCXNumberPropertyType);
  EXPECT_TRUE(d->visible());
  EXPECT_FALSE(d->isValid());
  EXPECT_EQ(d->numberFormat(), "");
  EXPECT_EQ(d->unitStringValue(), "N/A");
}

// ---------------------------------------------------------------------------------------------
// Observation

TEST_F(CXPropertyTest, ObservableSignalsFireOnChangesOnly) {
  auto p = CXProperty::temperaturePropertyNamed("t", "T");
  int values = 0, units = 0, names = 0, visibles = 0, colors = 0, extremes = 0;
  QString lastUnit;
  QObject::connect(p.get(), &CXProperty::valueChanged, [&] { ++values; });
  QObject::connect(p.get(), &CXProperty::unitChanged, [&](const QString& u) {
    ++units;
    lastUnit = u;
  });
  QObject::connect(p.get(), &CXProperty::nameChanged, [&] { ++names; });
  QObject::connect(p.get(), &CXProperty::visibleChanged, [&] { ++visibles; });
  QObject::connect(p.get(), &CXProperty::graphColorNameChanged, [&] { ++colors; });
  QObject::connect(p->maxValueToday(), &CXProperty::valueChanged, [&] { ++extremes; });

  p->setValue(50.0);
  p->setValue(50.0);
  p->setValue(51.0);
  EXPECT_EQ(values, 2);
  EXPECT_EQ(extremes, 2);
  p->invalidate();
  EXPECT_EQ(values, 3);

  p->setUnit(QStringLiteral("Celsius"));
  p->setUnit(QStringLiteral("Celsius"));
  EXPECT_EQ(units, 1);
  EXPECT_EQ(lastUnit, "Celsius");

  p->setName(QStringLiteral("Outside"));
  p->setName(QStringLiteral("Outside"));
  p->setVisible(false);
  p->setVisible(false);
  p->setGraphColorName(QStringLiteral("Red"));
  EXPECT_EQ(names, 1);
  EXPECT_EQ(visibles, 1);
  EXPECT_EQ(colors, 1);
}

TEST_F(CXPropertyTest, QtPropertiesReadThroughTheMetaObject) {
  auto p = CXProperty::temperaturePropertyNamed("t", "T");
  p->setValue(70.0);
  EXPECT_EQ(p->property("value").toDouble(), 70.0);
  EXPECT_EQ(p->property("unit").toString(), "Fahrenheit");
  EXPECT_TRUE(p->setProperty("unit", QStringLiteral("Celsius")));
  EXPECT_EQ(p->unit(), "Celsius");
}

// ---------------------------------------------------------------------------------------------
// Document fragments

const QString kAwkwardName = QStringLiteral("Temp & <Outside> \"North\" 'A'\\\n");

TEST_F(CXPropertyTest, XmlDescriptionIsWellFormedWithAwkwardNames) {
  auto p = CXProperty::temperaturePropertyNamed("outdoorTemperature", kAwkwardName);
  p->setValue(72.5, utc(2024, 3, 10, 11, 0));
  auto text = CXProperty::stringPropertyNamed("forecast", kAwkwardName);
  text->setStringValue(kAwkwardName);
  auto empty = CXProperty::velocityPropertyNamed("windSpeed", "Wind Speed");
  auto bell = CXProperty::electromotiveForcePropertyNamed("v", QStringLiteral("Bell\x07"));

  QXmlStreamReader xml(QStringLiteral("<properties>") + p->xmlDescription() + text->xmlDescription() +
                       empty->xmlDescription() + bell->xmlDescription() + QStringLiteral("</properties>"));
  QStringList names, values, units;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == QLatin1String("name")) names.append(xml.readElementText());
    if (xml.name() == QLatin1String("value")) {
      units.append(xml.attributes().value(QLatin1String("unit")).toString());
      values.append(xml.readElementText());
    }
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  // XML cannot carry most control characters, even as references: they are dropped.
  EXPECT_EQ(names, QStringList({kAwkwardName, kAwkwardName, "Wind Speed", "Bell"}));
  EXPECT_EQ(values.mid(0, 2), QStringList({"72.5", "22.5"}));
  EXPECT_EQ(units.mid(0, 2), QStringList({"Fahrenheit", "Celsius"}));
  EXPECT_TRUE(values.contains(kAwkwardName));
  EXPECT_FALSE(p->xmlDescription().contains(QLatin1Char('\n'))) << "the agent's description has no line breaks";
}

TEST_F(CXPropertyTest, JsonDescriptionIsAMemberWithAwkwardNames) {
  testing_support::ScopedTimeZone zone("America/Chicago");
  auto p = CXProperty::velocityPropertyNamed("windSpeed", kAwkwardName + QChar(0x01));
  p->setValue(10.0, utc(2024, 3, 10, 11, 0));
  auto text = CXProperty::stringPropertyNamed("forecast\"key", "Forecast");
  text->setStringValue(kAwkwardName);
  auto empty = CXProperty::temperaturePropertyNamed("t", "T");

  const QString wrapped = QStringLiteral("{") + p->jsonDescription() + QLatin1Char(',') + text->jsonDescription() +
                          QLatin1Char(',') + empty->jsonDescription() + QLatin1Char('}');
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(wrapped.toUtf8(), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << wrapped.toStdString();
  const QJsonObject wind = doc.object().value("windSpeed").toObject();
  EXPECT_EQ(wind.value("name").toString(), kAwkwardName + QChar(0x01));
  EXPECT_EQ(wind.value("time").toString(), "2024-03-10 06:00:00 -0500");
  EXPECT_EQ(wind.value("values").toObject().value("Knots").toString(), "8.7");
  EXPECT_EQ(wind.value("maxValueToday").toObject().value("value").toString(), "10.0");
  EXPECT_EQ(doc.object().value("forecast\"key").toObject().value("value").toString(), kAwkwardName);
  EXPECT_EQ(doc.object().value("t").toObject().value("valid").toString(), "NO");
}

// The fragments are made again only when what they show has changed: after every kind of change
// they read as those of a fresh copy, which has never made one. Each change also moves the
// property's generation and the count its holder shares, by which pages made of it are kept.
struct DescriptionChange {
  const char* name;
  std::function<void(CXProperty&)> apply;
};

TEST_F(CXPropertyTest, DescriptionsFollowEveryChangeOfWhatTheyShow) {
  testing_support::ScopedTimeZone zone("Europe/Berlin");
  const DescriptionChange changes[] = {
      {"new value", [](CXProperty& p) { p.setValue(61.0, utc(2024, 3, 10, 11, 0)); }},
      {"same value, later time", [](CXProperty& p) { p.setValue(61.0, utc(2024, 3, 10, 11, 5)); }},
      {"record time set afterwards", [](CXProperty& p) { p.setTime(utc(2024, 3, 10, 11, 7)); }},
      {"lower value makes a new minimum", [](CXProperty& p) { p.setValue(40.0, utc(2024, 3, 10, 11, 8)); }},
      {"display unit", [](CXProperty& p) { p.setUnit(QStringLiteral("Celsius")); }},
      {"number format", [](CXProperty& p) { p.setNumberFormat(QStringLiteral("%.3f")); }},
      {"number format cleared", [](CXProperty& p) { p.setNumberFormat(QString()); }},
      {"name", [](CXProperty& p) { p.setName(QStringLiteral("Outside <Temp>")); }},
      {"key", [](CXProperty& p) { p.setPropertyName(QStringLiteral("outsideTemperature")); }},
      {"minus zero", [](CXProperty& p) { p.setValue(-0.0001, utc(2024, 3, 10, 11, 9)); }},
      {"invalidated", [](CXProperty& p) { p.invalidate(); }},
      {"time removed", [](CXProperty& p) { p.setTime(std::nullopt); }},
      {"extremes of an earlier day cleared", [](CXProperty& p) {
         Clock::setFixed(utc(2024, 3, 11, 12, 0));
         p.resetMinMaxTodayIfNeeded();
       }},
      {"valid again", [](CXProperty& p) { p.setValue(70.0, utc(2024, 3, 11, 11, 0)); }},
      {"reset", [](CXProperty& p) { p.reset(); }},
  };
  auto property = CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Outdoor"));
  property->setValue(55.0, utc(2024, 3, 10, 10, 0));
  const auto shared = std::make_shared<CXPropertyChangeCounter>(0);
  property->shareChangeCounter(shared);
  for (const DescriptionChange& change : changes) {
    const QString jsonBefore = property->jsonDescription();
    const QString xmlBefore = property->xmlDescription();
    const quint64 generationBefore = property->descriptionGeneration();
    const quint64 sharedBefore = shared->load();
    change.apply(*property);
    EXPECT_NE(property->descriptionGeneration(), generationBefore) << change.name << ": a page of it would be kept";
    EXPECT_NE(shared->load(), sharedBefore) << change.name;
    const std::unique_ptr<CXProperty> fresh = property->copy();
    EXPECT_EQ(property->jsonDescription(), fresh->jsonDescription()) << change.name;
    EXPECT_EQ(property->xmlDescription(), fresh->xmlDescription()) << change.name;
    EXPECT_NE(property->jsonDescription(), jsonBefore) << change.name << ": the change shows in the fragment";
    EXPECT_NE(property->xmlDescription(), xmlBefore) << change.name;
  }

  // The same instant reads differently in another zone.
  auto text = CXProperty::stringPropertyNamed(QStringLiteral("forecast"), QStringLiteral("Forecast"));
  text->setStringValue(QStringLiteral("Sunny"), utc(2024, 3, 10, 10, 0));
  const QString berlin = text->jsonDescription();
  EXPECT_TRUE(berlin.contains(QStringLiteral("2024-03-10 11:00:00 +0100"))) << berlin.toStdString();
  {
    testing_support::ScopedTimeZone chicago("America/Chicago");
    EXPECT_TRUE(text->jsonDescription().contains(QStringLiteral("2024-03-10 05:00:00 -0500")));
    EXPECT_TRUE(text->xmlDescription().contains(QStringLiteral("2024-03-10 05:00:00 -0500")));
  }
  EXPECT_EQ(text->jsonDescription(), berlin);
  const quint64 beforeRain = text->descriptionGeneration();
  text->setStringValue(QStringLiteral("Rain"), utc(2024, 3, 10, 10, 0));
  EXPECT_TRUE(text->jsonDescription().contains(QStringLiteral("\"Rain\"")));
  EXPECT_NE(text->descriptionGeneration(), beforeRain);

  // Reading a property changes nothing.
  const quint64 read = property->descriptionGeneration();
  (void)property->jsonDescription();
  (void)property->xmlDescription();
  (void)property->stringValueForUnit(QStringLiteral("Celsius"));
  EXPECT_EQ(property->descriptionGeneration(), read);
}

// A cleared number format is cleared for today's extremes too: they show the unit's own decimals
// again, as the value does.
TEST_F(CXPropertyTest, ClearingTheNumberFormatClearsItForTodaysExtremes) {
  auto property = CXProperty::temperaturePropertyNamed(QStringLiteral("outdoorTemperature"), QStringLiteral("Outdoor"));
  property->setValue(55.25, utc(2024, 3, 10, 10, 0));
  const QString unformatted = property->maxValueToday()->unitStringValue();
  ASSERT_TRUE(property->setNumberFormat(QStringLiteral("%.3f")));
  EXPECT_EQ(property->maxValueToday()->numberFormat(), QStringLiteral("%.3f"));
  ASSERT_TRUE(property->setNumberFormat(QString()));
  EXPECT_EQ(property->minValueToday()->numberFormat(), QString());
  EXPECT_EQ(property->maxValueToday()->numberFormat(), QString());
  EXPECT_EQ(property->maxValueToday()->unitStringValue(), unformatted);
  EXPECT_EQ(property->maxValueToday()->unitStringValue(), property->unitStringValue());
}

}  // namespace
