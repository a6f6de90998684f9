/*
 * Checks the English text that WeatherReporter builds, both the whole summary and its separate
 * temperature, humidity, wind, pressure and rain paragraphs. A test fills a PropertySet, which
 * owns the properties and offers them as the keyed dictionary the reporter reads, and compares the
 * resulting string, mostly in full, so that spaces at the end of a paragraph count too. The
 * summary heading contains the time of day, so the shared Clock is fixed before a summary is made
 * and reset after the test. Many tests keep a reference to a property and change it between two
 * reports, so their steps build on each other and can't be reordered.
 */
#include "Agents/WeatherReporter.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <memory>
#include <vector>

#include "CXProperty.h"
#include "Clock.h"

namespace {

using Properties = WeatherReporter::Properties;

// The properties of one test: made valid with a value in storage units (or left without one),
// and kept under their keys as an agent's dictionary keeps them.
class PropertySet {
 public:
  // Adds a property without giving it a value, which is how the tests build the "key present,
  // value missing" case. The returned reference stays good while the set lives, since growth of
  // the vector moves the owning pointers and not the properties themselves.
  CXProperty& add(std::unique_ptr<CXProperty> property) {
    CXProperty& added = *property;
    // The key and the plain pointer must be read before the move below, which leaves `property`
    // null.
    dictionary_.insert(property->propertyName(), property.get());
    owned_.push_back(std::move(property));
    return added;
  }
  // The value is written through the same object the dictionary points to, so a test can later
  // change or invalidate it by the returned reference and the next report sees the change.
  CXProperty& add(std::unique_ptr<CXProperty> property, double value) {
    CXProperty& added = add(std::move(property));
    added.setValue(value);
    return added;
  }
  // The key doubles as the display name. A test whose expected sentence contains a readable name
  // has to set it afterwards, as the wind test does for "Wind Chill".
  CXProperty& temperature(const QString& key, double fahrenheit) {
    return add(CXProperty::temperaturePropertyNamed(key, key), fahrenheit);
  }
  CXProperty& humidity(const QString& key, double percent) {
    return add(CXProperty::humidityPropertyNamed(key, key), percent);
  }
  CXProperty& rain(const QString& key, double inches) { return add(CXProperty::lengthPropertyNamed(key, key), inches); }
  // Text goes in through setStringValue, so this uses the add() without a number and sets the
  // value itself.
  CXProperty& text(const QString& key, const QString& value) {
    CXProperty& added = add(CXProperty::stringPropertyNamed(key, key));
    added.setStringValue(value);
    return added;
  }
  const Properties& dictionary() const { return dictionary_; }

 private:
  // Declared before dictionary_ and therefore destroyed after it, so the plain pointers in the
  // dictionary never outlive their properties.
  std::vector<std::unique_ptr<CXProperty>> owned_;
  Properties dictionary_;
};

// GoogleTest builds a new fixture object for each test, so each one starts with an empty set and
// nothing carries over except the Clock, which TearDown resets.
class WeatherReporterTest : public ::testing::Test {
 protected:
  // 15:04 becomes the "3:04 PM" that the expected summaries contain.
  void SetUp() override { Clock::setFixed(QDateTime(QDate(2024, 3, 5), QTime(15, 4), QTimeZone::utc())); }
  // The fixed time would otherwise stay in force for later tests in the same program.
  void TearDown() override { Clock::reset(); }

  WeatherReporter reporter_;
  PropertySet set_;
};

// The summary when nothing is known. The differing spaces before the line breaks belong to the
// paragraphs: two after the temperature sentence, one after the wind sentence, none after humidity
// and pressure. The closing "\n\n" on its own ends a section that has no text but still gets its
// separator, while forecast, radiation and lightning leave no trace at all.
const QString kEmptySummary = QStringLiteral(
    "Weather Summary as of 3:04 PM.\n\n"
    "There is no temperature information at this time.  \n\n"
    "There is no humidity information at this time.\n\n"
    "No wind data is available at the moment. \n\n"
    "The barometric pressure is currently unavailable.\n\n"
    "\n\n");

TEST_F(WeatherReporterTest, SummaryWithoutPropertiesHasEveryPlaceholderSentence) {
  EXPECT_EQ(reporter_.generateReport(Properties{}), kEmptySummary);
}

// Here the keys exist but hold no value, and the result has to equal the summary for an empty
// dictionary. A reporter that tested only for the presence of a key would fail this.
TEST_F(WeatherReporterTest, PropertiesWithoutValuesCountAsMissing) {
  for (const char* key : {"outdoorTemperature", "indoorTemperature", "outdoorDewPoint", "indoorDewPoint"})
    set_.add(CXProperty::temperaturePropertyNamed(QString::fromLatin1(key), QString::fromLatin1(key)));
  for (const char* key : {"windSpeed", "tenMinuteAverageWindSpeed"})
    set_.add(CXProperty::velocityPropertyNamed(QString::fromLatin1(key), QString::fromLatin1(key)));
  set_.add(CXProperty::directionPropertyNamed(QStringLiteral("windDirection"), QStringLiteral("Wind Direction")));
  set_.add(CXProperty::humidityPropertyNamed(QStringLiteral("outdoorHumidity"), QStringLiteral("Humidity")));
  // A missing amount must stay silent. Compare RainWithoutAmountsSaysSo, where a stored 0 is a
  // real reading and gives "No rain fell today."
  set_.add(CXProperty::lengthPropertyNamed(QStringLiteral("dayRain"), QStringLiteral("Day Rain")));
  set_.add(CXProperty::stringPropertyNamed(QStringLiteral("forecast"), QStringLiteral("Forecast")));
  set_.add(CXProperty::radiationPropertyNamed(QStringLiteral("solarRadiation"), QStringLiteral("Solar Radiation")));
  EXPECT_EQ(reporter_.generateReport(set_.dictionary()), kEmptySummary);
}

// Gives values to the optional sections only, so the expected text shows where each one is slotted
// in among the placeholders: the forecast before the temperature, the two radiation paragraphs
// after the empty section, lightning at the end. Each paragraph but the last is followed by a
// blank line.
TEST_F(WeatherReporterTest, SectionsFollowInOrderWithLightningLastAndUnbroken) {
  // A station that reports lightning replaces only that section.
  class LightningReporter : public WeatherReporter {
   public:
    // generateReport() of the base class reaches this through the virtual call. The optional
    // result lets a reporter have no lightning paragraph, which is the case in kEmptySummary.
    std::optional<QString> lightningReport(const Properties&) const override {
      return QStringLiteral("No lightning has been detected.");
    }
  };
  // Stored with capitals but expected as "partly cloudy", because the text lands in the middle of
  // a sentence.
  set_.text(QStringLiteral("forecast"), QStringLiteral("Partly Cloudy"));
  set_.add(CXProperty::radiationPropertyNamed(QStringLiteral("solarRadiation"), QStringLiteral("Solar Radiation")),
           512);
  // Made without a unit, so the sentence ends right after the number, unlike the solar one, where
  // the unit name follows 512.
  set_.add(CXProperty::propertyNamed(QStringLiteral("ionizingRadiation"), QStringLiteral("Ionizing Radiation"), 0, 100),
           0.12);
  EXPECT_EQ(LightningReporter().generateReport(set_.dictionary()),
            QStringLiteral("Weather Summary as of 3:04 PM.\n\n"
                           "The forecast is partly cloudy.\n\n"
                           "There is no temperature information at this time.  \n\n"
                           "There is no humidity information at this time.\n\n"
                           "No wind data is available at the moment. \n\n"
                           "The barometric pressure is currently unavailable.\n\n"
                           "\n\n"
                           "The current solar radiation is 512 Watts Per Square Meter.\n\n"
                           "As of now, the ionizing radiation is 0.12.\n\n"
                           "No lightning has been detected."));
}

// A time on the 24-hour clock and the text the heading must show for it.
struct TimeCase {
  int hour;
  int minute;
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TimeCase. Failure messages then show the time text instead of raw bytes.
void PrintTo(const TimeCase& c, std::ostream* os) {
  *os << c.text;
}

// Not derived from WeatherReporterTest, because each case fixes its own time; only the reset is
// needed here.
class SummaryTimeTest : public ::testing::TestWithParam<TimeCase> {
 protected:
  void TearDown() override { Clock::reset(); }
};

// Compares just the start of the summary, up to the first blank line, so changes to the later
// sections don't affect these cases.
TEST_P(SummaryTimeTest, HeadingUsesTwelveHourClockWithEnglishMarker) {
  const TimeCase& c = GetParam();
  Clock::setFixed(QDateTime(QDate(2024, 7, 1), QTime(c.hour, c.minute), QTimeZone::utc()));
  EXPECT_TRUE(WeatherReporter()
                  .generateReport(Properties{})
                  .startsWith(QStringLiteral("Weather Summary as of %1.\n\n").arg(QString::fromLatin1(c.text))));
}

// The turning points of a 12-hour clock: hour 0 is written as 12 AM, hour 12 as 12 PM, and 11:59
// is still AM. The hour has no leading zero (9:30) but the minute does (23:09 becomes 11:09 PM).
INSTANTIATE_TEST_SUITE_P(Times, SummaryTimeTest,
                         ::testing::Values(TimeCase{0, 5, "12:05 AM"}, TimeCase{9, 30, "9:30 AM"},
                                           TimeCase{11, 59, "11:59 AM"}, TimeCase{12, 0, "12:00 PM"},
                                           TimeCase{23, 9, "11:09 PM"}));

// The phrase includes its own article or "at", so that the number can follow it directly: "a cool"
// 50, but "below freezing at" 20.
struct PhraseCase {
  double fahrenheit;
  const char* phrase;
};

void PrintTo(const PhraseCase& c, std::ostream* os) {
  *os << c.fahrenheit << "F";
}

class TemperatureDescriptionTest : public ::testing::TestWithParam<PhraseCase> {};

// Upper bounds are inclusive: 32 is still "below freezing at" and 32.1 is the first tested value
// of the next band. The function is called on the class, so no properties are needed.
TEST_P(TemperatureDescriptionTest, EachBoundBelongsToTheBandBelow) {
  EXPECT_EQ(WeatherReporter::temperatureDescription(GetParam().fahrenheit), QString::fromLatin1(GetParam().phrase));
}

// Each limit (32, 37, 54, 60, 74, 82, 92, 96) appears together with a value 0.1 above it, which
// pins the limit from both sides. The values -40 and 120 sample the two outer bands well away from
// their limits.
INSTANTIATE_TEST_SUITE_P(Bands, TemperatureDescriptionTest,
                         ::testing::Values(PhraseCase{-40, "below freezing at"}, PhraseCase{32, "below freezing at"},
                                           PhraseCase{32.1, "approaching freezing at"},
                                           PhraseCase{37, "approaching freezing at"}, PhraseCase{37.1, "a cool"},
                                           PhraseCase{54, "a cool"}, PhraseCase{54.1, "a bit cool at"},
                                           PhraseCase{60, "a bit cool at"}, PhraseCase{60.1, "a comfortable"},
                                           PhraseCase{74, "a comfortable"}, PhraseCase{74.1, "a slightly warm"},
                                           PhraseCase{82, "a slightly warm"}, PhraseCase{82.1, "a quite warm"},
                                           PhraseCase{92, "a quite warm"}, PhraseCase{92.1, "a significantly warm"},
                                           PhraseCase{96, "a significantly warm"},
                                           PhraseCase{96.1, "dangerously hot at"},
                                           PhraseCase{120, "dangerously hot at"}));

// Walks one pair of readings through all outcomes of the comparison: warmer inside, warmer
// outside, equal, and not comparable. Only the indoor property changes between the steps.
TEST_F(WeatherReporterTest, IndoorAndOutdoorTemperaturesAreCompared) {
  set_.temperature(QStringLiteral("outdoorTemperature"), 65);
  set_.temperature(QStringLiteral("outdoorDewPoint"), 50);
  CXProperty& indoor = set_.temperature(QStringLiteral("indoorTemperature"), 70);
  set_.temperature(QStringLiteral("indoorDewPoint"), 45);
  const QString first = QStringLiteral(
      "The outdoor temperature is a comfortable 65.0 Fahrenheit with a dew point of 50.0 Fahrenheit, and the indoor "
      "temperature is a comfortable 70.0 Fahrenheit with a dew point of 45.0 Fahrenheit.");
  EXPECT_EQ(reporter_.temperatureReport(set_.dictionary()),
            first + QStringLiteral(" It is 5.0 degrees warmer inside than it is outside. "));

  // 65 - 59.5 gives 5.5, always stated as a positive difference with the warmer side named first.
  // At 59.5 the indoor phrase also moves to the band that ends at 60. The replacement works on a
  // copy, since `first` is const.
  indoor.setValue(59.5);
  EXPECT_EQ(reporter_.temperatureReport(set_.dictionary()),
            QString(first).replace(QStringLiteral("a comfortable 70.0"), QStringLiteral("a bit cool at 59.5")) +
                QStringLiteral(" It is 5.5 degrees warmer outside than it is inside. "));

  indoor.setValue(65);
  EXPECT_TRUE(reporter_.temperatureReport(set_.dictionary())
                  .endsWith(QStringLiteral(". Both the indoor and outdoor temperatures are the same. ")));

  // Temperatures shown in different units are not compared.
  indoor.setUnit(QStringLiteral("Celsius"));
  // The stored 65 Fahrenheit is shown as (65 - 32) * 5 / 9 = 18.3 Celsius, while the dew point
  // keeps its own unit. In place of a comparison the paragraph just ends with two spaces.
  EXPECT_TRUE(reporter_.temperatureReport(set_.dictionary())
                  .endsWith(QStringLiteral("18.3 Celsius with a dew point of 45.0 Fahrenheit.  ")));
}

struct OutdoorCase {
  double fahrenheit;
  const char* paragraph;
};

void PrintTo(const OutdoorCase& c, std::ostream* os) {
  *os << c.fahrenheit << "F";
}

// Takes set_, reporter_ and the fixed clock from the other fixture. WithParamInterface adds the
// parameter alone; TestWithParam would bring in a second ::testing::Test base.
class OutdoorAdviceTest : public WeatherReporterTest, public ::testing::WithParamInterface<OutdoorCase> {};

// No indoor reading is set, so no comparison appears and the advice, if there is one, directly
// follows the two spaces after the first sentence.
TEST_P(OutdoorAdviceTest, AdviceFollowsOutdoorTemperature) {
  set_.temperature(QStringLiteral("outdoorTemperature"), GetParam().fahrenheit);
  set_.temperature(QStringLiteral("outdoorDewPoint"), 20);
  EXPECT_EQ(reporter_.temperatureReport(set_.dictionary()), QString::fromUtf8(GetParam().paragraph));
}

// The advice has limits of its own. At 32 the phrase is still "below freezing at", but the warning
// about pets and plants needs a value under 32, as 31.9 shows. The hydration advice starts at
// exactly 84, in the middle of the "a quite warm" band.
INSTANTIATE_TEST_SUITE_P(
    Temperatures, OutdoorAdviceTest,
    ::testing::Values(
        OutdoorCase{
            31.9,
            "The outdoor temperature is below freezing at 31.9 Fahrenheit with a dew point of 20.0 Fahrenheit.  "
            "Since the outdoor temperature is below freezing, take precautions for your pets and plants."},
        OutdoorCase{32,
                    "The outdoor temperature is below freezing at 32.0 Fahrenheit with a dew point of 20.0 "
                    "Fahrenheit.  "},
        OutdoorCase{83.9,
                    "The outdoor temperature is a quite warm 83.9 Fahrenheit with a dew point of 20.0 "
                    "Fahrenheit.  "},
        OutdoorCase{84,
                    "The outdoor temperature is a quite warm 84.0 Fahrenheit with a dew point of 20.0 Fahrenheit.  "
                    "Be sure to remain hydrated if you work outside."}));

// With no outdoorTemperature or outdoorDewPoint in the set, the reporter takes the values from
// temperature1 and dewPoint.
TEST_F(WeatherReporterTest, OutdoorTemperatureFallsBackToOlderKeys) {
  set_.temperature(QStringLiteral("temperature1"), 70);
  set_.temperature(QStringLiteral("dewPoint"), 50);
  EXPECT_EQ(reporter_.temperatureReport(set_.dictionary()),
            QStringLiteral("The outdoor temperature is a comfortable 70.0 Fahrenheit with a dew point of 50.0 "
                           "Fahrenheit.  "));
  // The first key present counts, even without a value.
  set_.add(CXProperty::temperaturePropertyNamed(QStringLiteral("temperature"), QStringLiteral("Temperature")));
  // The new key "temperature" is tried before "temperature1" and hides its 70 although it has no
  // value itself. The dew point of 50 is still there but can't carry the paragraph alone.
  EXPECT_EQ(reporter_.temperatureReport(set_.dictionary()),
            QStringLiteral("There is no temperature information at this time.  "));
}

// Without an outdoor reading the sentence starts with the indoor one, and the dew point clause
// appears once that property exists. The two closing spaces remain in both cases.
TEST_F(WeatherReporterTest, IndoorOnlyTemperatures) {
  set_.temperature(QStringLiteral("indoorTemperature"), 70);
  EXPECT_EQ(reporter_.temperatureReport(set_.dictionary()),
            QStringLiteral("The indoor temperature is a comfortable 70.0 Fahrenheit.  "));
  set_.temperature(QStringLiteral("indoorDewPoint"), 45);
  EXPECT_EQ(reporter_.temperatureReport(set_.dictionary()),
            QStringLiteral("The indoor temperature is a comfortable 70.0 Fahrenheit with a dew point of 45.0 "
                           "Fahrenheit.  "));
}

// Goes through none, indoor only, both and outdoor only. The plain key "humidity" is reported as
// the outdoor one.
TEST_F(WeatherReporterTest, HumidityNamesWhatIsKnown) {
  EXPECT_EQ(reporter_.humidityReport(set_.dictionary()),
            QStringLiteral("There is no humidity information at this time."));
  CXProperty& indoor = set_.humidity(QStringLiteral("indoorHumidity"), 40);
  EXPECT_EQ(reporter_.humidityReport(set_.dictionary()), QStringLiteral("The indoor relative humidity is 40 Percent."));
  set_.humidity(QStringLiteral("humidity"), 62);
  EXPECT_EQ(
      reporter_.humidityReport(set_.dictionary()),
      QStringLiteral("The outdoor relative humidity is 62 Percent and the indoor relative humidity is 40 Percent."));
  // Takes away the value but leaves the key in the dictionary, so this also shows that a reading
  // without a value drops out of the sentence.
  indoor.invalidate();
  EXPECT_EQ(reporter_.humidityReport(set_.dictionary()),
            QStringLiteral("The outdoor relative humidity is 62 Percent."));
}

// One growing set of wind properties. The order of the steps matters, since each expected sentence
// depends on what the earlier ones added or invalidated.
TEST_F(WeatherReporterTest, WindSentences) {
  CXProperty& speed =
      set_.add(CXProperty::velocityPropertyNamed(QStringLiteral("windSpeed"), QStringLiteral("Wind")), 0);
  // Calm even without a direction.
  EXPECT_EQ(reporter_.windReport(set_.dictionary()), QStringLiteral("The winds are calm at the moment. "));

  // A speed above 0 needs a direction to be reported; without one the text is the same as for no
  // wind data.
  speed.setValue(5);
  EXPECT_EQ(reporter_.windReport(set_.dictionary()), QStringLiteral("No wind data is available at the moment. "));

  // 315 degrees is printed as the compass point NW.
  set_.add(CXProperty::directionPropertyNamed(QStringLiteral("windDirection"), QStringLiteral("Direction")), 315);
  // An average of 0 adds no clause, although the property has a value.
  CXProperty& average = set_.add(
      CXProperty::velocityPropertyNamed(QStringLiteral("tenMinuteAverageWindSpeed"), QStringLiteral("Average")), 0);
  EXPECT_EQ(reporter_.windReport(set_.dictionary()),
            QStringLiteral("The winds are out of the NW at 5.0 Miles Per Hour "));

  average.setValue(3);
  EXPECT_EQ(reporter_.windReport(set_.dictionary()),
            QStringLiteral("The winds are out of the NW at 5.0 Miles Per Hour, with a 10 minute average wind speed of "
                           "3.0 Miles Per Hour.  "));

  set_.temperature(QStringLiteral("windChill"), 28).setName(QStringLiteral("Wind Chill"));
  // The average clause disappears again, this time because the value is missing and not because it
  // is 0.
  average.invalidate();
  EXPECT_EQ(reporter_.windReport(set_.dictionary()),
            QStringLiteral("The winds are out of the NW at 5.0 Miles Per Hour The wind chill is at 28.0 Fahrenheit."));

  // With a direction present, a missing speed no longer leads to the "No wind data" sentence; only
  // the speed part of the text is replaced.
  speed.invalidate();
  EXPECT_EQ(reporter_.windReport(set_.dictionary()),
            QStringLiteral("The winds are out of the NW at an unknown speed The wind chill is at 28.0 Fahrenheit."));
}

// A trend without a pressure is ignored. With both, the trend is joined in lower case, and once it
// loses its value the sentence closes right after the unit.
TEST_F(WeatherReporterTest, PressureSentences) {
  CXProperty& trend = set_.text(QStringLiteral("barometricTrend"), QStringLiteral("Rising Slowly"));
  EXPECT_EQ(reporter_.pressureReport(set_.dictionary()),
            QStringLiteral("The barometric pressure is currently unavailable."));
  set_.add(CXProperty::pressurePropertyNamed(QStringLiteral("relativeBarometricPressure"), QStringLiteral("Pressure")),
           29.92);
  EXPECT_EQ(reporter_.pressureReport(set_.dictionary()),
            QStringLiteral("The barometric pressure is currently at 29.92 Inches Of Mercury, and rising slowly."));
  trend.invalidate();
  EXPECT_EQ(reporter_.pressureReport(set_.dictionary()),
            QStringLiteral("The barometric pressure is currently at 29.92 Inches Of Mercury."));
}

// A stored 0 gets a sentence of its own, while an amount whose key is absent is passed over.
TEST_F(WeatherReporterTest, RainWithoutAmountsSaysSo) {
  set_.rain(QStringLiteral("dayRain"), 0);
  set_.rain(QStringLiteral("monthRain"), 0);
  EXPECT_EQ(reporter_.rainReport(set_.dictionary()), QStringLiteral("No rain fell today. No rain fell this month. "));
  // Added after the day and month amounts but reported first, so the order of the sentences is the
  // reporter's own.
  set_.rain(QStringLiteral("rainRate"), 0);
  set_.rain(QStringLiteral("yearRain"), 0);
  EXPECT_EQ(
      reporter_.rainReport(set_.dictionary()),
      QStringLiteral("No rain is falling at the moment. No rain fell today. No rain fell this month. No rain fell "
                     "this year. "));
}

// The amounts are added in the reverse of the expected order, so a report that merely followed
// insertion would fail. They are printed with two decimals: 0.1 becomes 0.10 and 40.5 becomes
// 40.50.
TEST_F(WeatherReporterTest, RainAmountsAreJoinedInOrder) {
  set_.rain(QStringLiteral("totalRain"), 40.5);
  set_.rain(QStringLiteral("yearRain"), 12.34);
  set_.rain(QStringLiteral("monthRain"), 1.5);
  set_.rain(QStringLiteral("dayRain"), 0.25);
  set_.rain(QStringLiteral("rainRate"), 0.1);
  EXPECT_EQ(reporter_.rainReport(set_.dictionary()),
            QStringLiteral("The rain rate is currently 0.10 Inches per hour. 0.25 Inches of rain fell today. For the "
                           "month, 1.50 Inches of rain fell. The rainfall for this year is 12.34 Inches. The total "
                           "rainfall is 40.50 Inches."));
}

}  // namespace
