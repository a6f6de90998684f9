#include "TWIWeatherReporter.h"

#include "CXProperty.h"

QString TWIWeatherReporter::temperatureReport(const Properties& properties) const {
  QString report;
  for (const char* key : {"temperature1", "temperature2", "temperature3"}) {
    const CXProperty* temperature = validProperty(properties, QString::fromLatin1(key));
    if (!temperature) continue;
    report += QStringLiteral("The %1 is %2 %3. ")
                  .arg(temperature->name().toLower(), temperatureDescription(temperature->fahrenheitValue()),
                       temperature->unitStringValueWithUnit());
  }
  for (const char* key : {"dewPoint", "heatIndex"}) {
    const CXProperty* derived = validProperty(properties, QString::fromLatin1(key));
    if (!derived) continue;
    report += QStringLiteral("The %1 is %2. ").arg(derived->name().toLower(), derived->unitStringValueWithUnit());
  }
  return report;
}

QString TWIWeatherReporter::humidityReport(const Properties& properties) const {
  const CXProperty* humidity = validProperty(properties, QStringLiteral("humidity"));
  if (!humidity) return QStringLiteral("There is no humidity information at this time.");
  return QStringLiteral("The %1 is %2.").arg(humidity->name().toLower(), humidity->unitStringValueWithUnit());
}

QString TWIWeatherReporter::pressureReport(const Properties& properties) const {
  const CXProperty* pressure = validProperty(properties, QStringLiteral("relativeBarometricPressure"));
  if (!pressure) return QStringLiteral("The barometric pressure is currently unavailable.");
  const CXProperty* direction = validProperty(properties, QStringLiteral("relativeBarometricPressureDirection"));
  if (direction)
    return QStringLiteral("The %1 is currently at %2, and %3.")
        .arg(pressure->name().toLower(), pressure->unitStringValueWithUnit(), direction->stringValue().toLower());
  return QStringLiteral("The %1 is currently at %2.").arg(pressure->name().toLower(), pressure->unitStringValueWithUnit());
}

std::optional<QString> TWIWeatherReporter::lightningReport(const Properties& properties) const {
  const CXProperty* lightning = validProperty(properties, QStringLiteral("lightning"));
  if (!lightning) return std::nullopt;
  return QStringLiteral("The number of detected lightning events over the last minute is %1.")
      .arg(lightning->unitStringValue());
}
