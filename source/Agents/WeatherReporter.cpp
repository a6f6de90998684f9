/*
 * Builds an English weather summary by turning a dictionary of properties into sentences, one
 * section at a time. generateReport writes the heading, calls the section methods in a fixed order
 * and joins what they return; because those methods are virtual, a subclass can replace one
 * section and keep the rest. Sections look their values up through validProperty or
 * firstPresentProperty, pick a wording from what is present, and take number texts from the
 * properties themselves. No state is kept between calls: the result depends on the dictionary, the
 * clock and the properties' own formatting.
 */
#include "WeatherReporter.h"

#include <QDateTime>
#include <cmath>

#include "CXProperty.h"
#include "Clock.h"
#include "WeatherAgent.h"
#include "WeatherConverter.h"

namespace {

// The null test comes first, so a failed lookup can be passed straight in without a check by the
// caller.
bool isValid(const CXProperty* property) {
  return property && property->isValid();
}

QString textOf(const CXProperty& property) {
  return property.unitStringValueWithUnit();
}

// The name lands in the middle of a sentence, hence the lower case.
QString lowerNameOf(const CXProperty& property) {
  return property.name().toLower();
}

// "h:mm a" with the English markers whatever the user's locale: the summary is English text and
// is also spoken.
QString summaryTime(const QDateTime& now) {
  const QTime time = now.toLocalTime().time();
  // Hours 0 and 12 both leave remainder 0 and must read as 12. So 00:05 gives "12:05 AM", 12:30
  // gives "12:30 PM" and 15:07 gives "3:07 PM".
  const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
  return QStringLiteral("%1:%2 %3")
      .arg(hour12)
      .arg(time.minute(), 2, 10, QLatin1Char('0'))
      .arg(time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

// Works in Fahrenheit whatever unit is displayed, because the thresholds are Fahrenheit numbers.
// 31.9 gets the freezing advice and 84.0 the hydration advice; 32.0 up to just under 84 yields an
// empty string.
QString outdoorAdvice(const CXProperty& outdoorTemperature) {
  const double fahrenheit = outdoorTemperature.fahrenheitValue();
  if (fahrenheit < 32.0)
    return QStringLiteral(
        "Since the outdoor temperature is below freezing, take precautions for your pets and plants.");
  if (fahrenheit >= 84.0) return QStringLiteral("Be sure to remain hydrated if you work outside.");
  return {};
}

QString temperatureComparison(const CXProperty& outdoor, const CXProperty& indoor) {
  // unitValue is a bare number in the property's own unit, so subtracting is only meaningful when
  // both units match. With mixed units the comparison is left out.
  if (outdoor.unit() != indoor.unit()) return {};
  const double difference = outdoor.unitValue() - indoor.unitValue();
  if (difference == 0.0) return QStringLiteral("Both the indoor and outdoor temperatures are the same.");
  // The sign picks the wording and the printed number is always positive: 70.5 outside and 73.0
  // inside give -2.5, which reads "2.5 degrees warmer inside".
  if (difference > 0.0) return QString::asprintf("It is %.1f degrees warmer outside than it is inside.", difference);
  return QString::asprintf("It is %.1f degrees warmer inside than it is outside.", -difference);
}

}  // namespace

QString WeatherReporter::generateReport(const WeatherAgent& agent) const {
  return generateReport(agent.propertiesDictionary());
}

QString WeatherReporter::generateReport(const Properties& properties) const {
  QString report = QStringLiteral("Weather Summary as of %1.\n\n").arg(summaryTime(Clock::now()));
  // An absent optional adds nothing, not even a blank line. Sections that return a plain QString
  // convert to an optional that holds a value, so an empty string from them still adds the two
  // line breaks.
  const auto append = [&report](const std::optional<QString>& section) {
    if (section) report += *section + QStringLiteral("\n\n");
  };
  append(forecastReport(properties));
  append(temperatureReport(properties));
  append(humidityReport(properties));
  append(windReport(properties));
  append(pressureReport(properties));
  append(rainReport(properties));
  append(solarRadiationReport(properties));
  append(ionizingRadiationReport(properties));
  // Bypasses append because this text closes the report and takes no line breaks after it.
  if (const std::optional<QString> lightning = lightningReport(properties)) report += *lightning;
  return report;
}

// A missing key, a stored null and an invalid property all come back as nullptr, so callers need a
// single test. The pointer is borrowed from the dictionary and must not be deleted.
const CXProperty* WeatherReporter::validProperty(const Properties& properties, const QString& key) {
  const CXProperty* property = properties.value(key, nullptr);
  return isValid(property) ? property : nullptr;
}

// Order in the key list is priority. The search stops at the first non-null entry even if it is
// invalid, and later keys are then not tried, so callers must check validity themselves.
const CXProperty* WeatherReporter::firstPresentProperty(const Properties& properties,
                                                        std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto found = properties.constFind(QString::fromLatin1(key));
    if (found != properties.constEnd() && found.value()) return found.value();
  }
  return nullptr;
}

QString WeatherReporter::percentStringValueWithUnit(const CXProperty& property) {
  return property.percentStringValue() + QStringLiteral(" Percent");
}

QString WeatherReporter::temperatureDescription(double fahrenheit) {
  struct Band {
    double upToFahrenheit;
    const char* phrase;
  };
  // The bands must stay in ascending order, since the first upper limit that is not exceeded wins.
  // Limits are inclusive: 74.0 is "a comfortable", 74.1 is "a slightly warm", and anything above
  // 96.0 falls through to the final phrase.
  static constexpr Band kBands[] = {
      {32.0, "below freezing at"}, {37.0, "approaching freezing at"}, {54.0, "a cool"},
      {60.0, "a bit cool at"},     {74.0, "a comfortable"},           {82.0, "a slightly warm"},
      {92.0, "a quite warm"},      {96.0, "a significantly warm"},
  };
  for (const Band& band : kBands)
    if (fahrenheit <= band.upToFahrenheit) return QString::fromLatin1(band.phrase);
  return QStringLiteral("dangerously hot at");
}

std::optional<QString> WeatherReporter::forecastReport(const Properties& properties) const {
  const CXProperty* forecast = validProperty(properties, QStringLiteral("forecast"));
  // With no valid forecast the section vanishes from the summary instead of saying that data is
  // unavailable.
  if (!forecast) return std::nullopt;
  return QStringLiteral("The forecast is %1.").arg(textOf(*forecast).toLower());
}

QString WeatherReporter::temperatureReport(const Properties& properties) const {
  const CXProperty* indoor = validProperty(properties, QStringLiteral("indoorTemperature"));
  const CXProperty* indoorDewPoint = validProperty(properties, QStringLiteral("indoorDewPoint"));
  const CXProperty* outdoor = firstPresentProperty(properties, {"outdoorTemperature", "temperature", "temperature1"});
  // Treats an invalid reading as absent, so the branches below can test pointers alone.
  if (!isValid(outdoor)) outdoor = nullptr;
  const CXProperty* outdoorDewPoint = firstPresentProperty(properties, {"outdoorDewPoint", "dewPoint"});
  if (!isValid(outdoorDewPoint)) outdoorDewPoint = nullptr;

  QString first;
  QString second;
  QString third;
  // The branches run from the most data to the least, and the order matters: the later conditions
  // are also true when all four readings exist. The comparison needs both temperatures, so it is
  // made only here, while the advice depends on the outdoor one alone.
  if (indoor && indoorDewPoint && outdoor && outdoorDewPoint) {
    // Passing all the texts in one arg call fills the placeholders in a single pass, so a percent
    // sign inside a value text is not taken for a placeholder.
    first = QStringLiteral(
                "The outdoor temperature is %1 %2 with a dew point of %3, and the indoor temperature is "
                "%4 %5 with a dew point of %6.")
                .arg(temperatureDescription(outdoor->fahrenheitValue()), textOf(*outdoor), textOf(*outdoorDewPoint),
                     temperatureDescription(indoor->fahrenheitValue()), textOf(*indoor), textOf(*indoorDewPoint));
    second = temperatureComparison(*outdoor, *indoor);
    third = outdoorAdvice(*outdoor);
  } else if (outdoor && outdoorDewPoint) {
    first = QStringLiteral("The outdoor temperature is %1 %2 with a dew point of %3.")
                .arg(temperatureDescription(outdoor->fahrenheitValue()), textOf(*outdoor), textOf(*outdoorDewPoint));
    third = outdoorAdvice(*outdoor);
  } else if (indoor && indoorDewPoint) {
    first = QStringLiteral("The indoor temperature is %1 %2 with a dew point of %3.")
                .arg(temperatureDescription(indoor->fahrenheitValue()), textOf(*indoor), textOf(*indoorDewPoint));
  } else if (indoor) {
    first = QStringLiteral("The indoor temperature is %1 %2.")
                .arg(temperatureDescription(indoor->fahrenheitValue()), textOf(*indoor));
  } else {
    first = QStringLiteral("There is no temperature information at this time.");
  }
  // Both separating spaces are added even when the comparison or the advice is empty.
  return first + QLatin1Char(' ') + second + QLatin1Char(' ') + third;
}

QString WeatherReporter::humidityReport(const Properties& properties) const {
  const CXProperty* indoor = validProperty(properties, QStringLiteral("indoorHumidity"));
  const CXProperty* outdoor = firstPresentProperty(properties, {"outdoorHumidity", "humidity"});
  if (!isValid(outdoor)) outdoor = nullptr;
  if (outdoor && indoor)
    return QStringLiteral("The outdoor relative humidity is %1 and the indoor relative humidity is %2.")
        .arg(percentStringValueWithUnit(*outdoor), percentStringValueWithUnit(*indoor));
  if (outdoor) return QStringLiteral("The outdoor relative humidity is %1.").arg(percentStringValueWithUnit(*outdoor));
  if (indoor) return QStringLiteral("The indoor relative humidity is %1.").arg(percentStringValueWithUnit(*indoor));
  return QStringLiteral("There is no humidity information at this time.");
}

QString WeatherReporter::windReport(const Properties& properties) const {
  const CXProperty* speed = validProperty(properties, QStringLiteral("windSpeed"));
  const CXProperty* chill = validProperty(properties, QStringLiteral("windChill"));
  const CXProperty* average = validProperty(properties, QStringLiteral("tenMinuteAverageWindSpeed"));
  const CXProperty* direction = validProperty(properties, QStringLiteral("windDirection"));

  QString report;
  // Calm is tested before direction, so at zero speed the vane reading is ignored and no direction
  // is needed.
  if (speed && speed->milesPerHourValue() == 0.0) {
    report = QStringLiteral("The winds are calm at the moment. ");
  } else if (!direction) {
    report = QStringLiteral("No wind data is available at the moment. ");
  } else {
    // A vane without an anemometer reading still tells where the wind comes from.
    const QString speedText = speed ? textOf(*speed) : QStringLiteral("an unknown speed");
    // The average is mentioned only when it is above zero; otherwise this is an empty string and
    // %3 disappears from the sentence.
    const QString averageText =
        average && average->value() > 0.0
            ? QStringLiteral(", with a 10 minute average wind speed of %1. ").arg(textOf(*average))
            : QString();
    report = QStringLiteral("The winds are out of the %1 at %2%3 ")
                 .arg(WeatherConverter::directionString(direction->degreesValue()), speedText, averageText);
  }
  // Wind chill is independent of the branches above and can follow any of them, even the one
  // without wind data.
  if (chill) report += QStringLiteral("The %1 is at %2.").arg(lowerNameOf(*chill), textOf(*chill));
  return report;
}

QString WeatherReporter::pressureReport(const Properties& properties) const {
  const CXProperty* pressure = validProperty(properties, QStringLiteral("relativeBarometricPressure"));
  const CXProperty* trend = validProperty(properties, QStringLiteral("barometricTrend"));
  // The trend is worded as an addition to the pressure, so without a pressure it is dropped too.
  if (!pressure) return QStringLiteral("The barometric pressure is currently unavailable.");
  if (trend)
    return QStringLiteral("The barometric pressure is currently at %1, and %2.")
        .arg(textOf(*pressure), textOf(*trend).toLower());
  return QStringLiteral("The barometric pressure is currently at %1.").arg(textOf(*pressure));
}

QString WeatherReporter::rainReport(const Properties& properties) const {
  struct RainPart {
    const char* key;
    const char* someRain;
    const char* noRain;
  };
  // Table order is sentence order. Each phrase ends with a space because the parts are joined
  // directly, and each someRain text needs its %1 for the amount.
  static constexpr RainPart kParts[] = {
      {"rainRate", "The rain rate is currently %1 per hour. ", "No rain is falling at the moment. "},
      {"dayRain", "%1 of rain fell today. ", "No rain fell today. "},
      {"monthRain", "For the month, %1 of rain fell. ", "No rain fell this month. "},
      {"yearRain", "The rainfall for this year is %1. ", "No rain fell this year. "},
  };
  QString report;
  for (const RainPart& part : kParts) {
    const CXProperty* rain = validProperty(properties, QString::fromLatin1(part.key));
    // A missing amount is skipped silently, whereas a valid zero gets the noRain sentence, so "no
    // data" is never reported as "no rain".
    if (!rain) continue;
    // The amounts are held in inches; "above 0" is decided there, not in the display unit.
    report +=
        rain->value() > 0.0 ? QString::fromLatin1(part.someRain).arg(textOf(*rain)) : QString::fromLatin1(part.noRain);
  }
  // Kept out of the table because the total has one wording, used for zero as well. It comes last
  // and carries no trailing space.
  if (const CXProperty* total = validProperty(properties, QStringLiteral("totalRain")))
    report += QStringLiteral("The total rainfall is %1.").arg(textOf(*total));
  return report;
}

std::optional<QString> WeatherReporter::solarRadiationReport(const Properties& properties) const {
  const CXProperty* solar = validProperty(properties, QStringLiteral("solarRadiation"));
  if (!solar) return std::nullopt;
  // The label comes from the property's name, so renaming the property changes the sentence.
  return QStringLiteral("The current %1 is %2.").arg(lowerNameOf(*solar), textOf(*solar));
}

std::optional<QString> WeatherReporter::ionizingRadiationReport(const Properties& properties) const {
  const CXProperty* radiation = validProperty(properties, QStringLiteral("ionizingRadiation"));
  if (!radiation) return std::nullopt;
  return QStringLiteral("As of now, the %1 is %2.").arg(lowerNameOf(*radiation), textOf(*radiation));
}

// Returning nothing leaves the summary ending with the last section's blank line; an override's
// text is added as it stands.
std::optional<QString> WeatherReporter::lightningReport(const Properties&) const {
  return std::nullopt;
}
