#pragma once
// The plain-language weather summary that a driver regenerates after each live record and stores
// as its agent's report (the summary window shows and speaks it; the site dictionary carries it
// as "weatherReport"). The summary is a heading with the time followed by short sections; a
// driver whose station measures differently uses a subclass that replaces single sections.
//
// Every section reads the agent's properties dictionary; a key that is missing from it counts
// as a property without a valid value. Value texts are the properties' display-unit texts with
// the unit name; names are the display names in lower case.

#include <QHash>
#include <QString>
#include <optional>

class CXProperty;
class WeatherAgent;

class WeatherReporter {
 public:
  using Properties = QHash<QString, CXProperty*>;

  WeatherReporter() = default;
  virtual ~WeatherReporter() = default;

  // "Weather Summary as of h:mm AM." and then the sections, each followed by a blank line, in
  // the order forecast, temperature, humidity, wind, pressure, rain, solar and ionizing
  // radiation; a lightning section, when there is one, ends the text without line breaks.
  QString generateReport(const WeatherAgent& agent) const;
  QString generateReport(const Properties& properties) const;

  virtual std::optional<QString> forecastReport(const Properties& properties) const;
  virtual QString temperatureReport(const Properties& properties) const;
  virtual QString humidityReport(const Properties& properties) const;
  virtual QString windReport(const Properties& properties) const;
  virtual QString pressureReport(const Properties& properties) const;
  // Empty when no rain property holds a value.
  virtual QString rainReport(const Properties& properties) const;
  virtual std::optional<QString> solarRadiationReport(const Properties& properties) const;
  virtual std::optional<QString> ionizingRadiationReport(const Properties& properties) const;
  // None here; stations with a lightning detector supply a sentence in their subclass.
  virtual std::optional<QString> lightningReport(const Properties& properties) const;

  // The phrase that leads into a temperature in the temperature paragraph ("a comfortable").
  static QString temperatureDescription(double fahrenheit);

 protected:
  // The property under `key` when it holds a valid value, else nullptr.
  static const CXProperty* validProperty(const Properties& properties, const QString& key);
  // The property under the first of `keys` that the dictionary holds (valid or not).
  static const CXProperty* firstPresentProperty(const Properties& properties, std::initializer_list<const char*> keys);
  // The humidity text with its unit name ("45 Percent").
  static QString percentStringValueWithUnit(const CXProperty& property);
};
