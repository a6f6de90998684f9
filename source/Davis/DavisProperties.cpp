// The Davis agent's live properties and archived twins, made from one table.

#include "DavisProperties.h"

#include "Agents/WeatherAgent.h"
#include "CXProperty.h"

namespace {

// Selects the CXProperty factory in makeProperty(), and with it the unit a value is stored in.
// Some kinds share a factory, so a kind says what a reading is, not only how it is made. A new
// kind needs its own case there: without one makeProperty() returns nullptr, which makeLive()
// dereferences straight away.
enum class Kind {
  Temperature,
  Humidity,
  Pressure,
  Speed,
  Direction,
  Length,
  Radiation,
  Voltage,
  Text,
  UVIndex,        // unitless, 0 to 15
  BatteryBits,    // unitless, 0 to 255
  SoilMoisture,   // soil water tension, held in inHg and shown in centibars
  LeafWetness,    // the console's index 0 to 15, stored as received
};

// Which site-dictionary entries a property adds besides its "_Name" and "_Time".
using Entries = SiteEntries;

// One row of the table that drives this class. Row order is the order of the properties makeLive()
// returns. Keys must be unique: makeLive() moves a decoded object out at the first row that
// matches, so a second row with the same key would get a fresh property instead.
struct LiveProperty {
  // Plain ASCII, read as Latin-1. It is also the key a document's object is looked up by, so
  // renaming one makes makeLive() miss the saved property and create a new one in its place.
  const char* key;
  // UTF-8, and used only when a property is created; makeLive() does not apply it to a decoded
  // one.
  const char* name;
  Kind kind;
  // Visibility of a freshly made property only. A decoded one keeps its own, except for the keys
  // the solar switch covers.
  bool shown;
  // Chosen separately from `kind`: "thswIndex" is a Temperature but adds BareKey, and the soil
  // moistures add Pressure entries.
  Entries entries;
};

// In the order of `properties`.
constexpr LiveProperty kLiveProperties[] = {
    {"absoluteBarometricPressure", "Barometric Pressure (Absolute)", Kind::Pressure, true, Entries::Pressure},
    {"relativeBarometricPressure", "Barometric Pressure (Relative)", Kind::Pressure, true, Entries::Pressure},
    {"barometricTrend", "Barometric Trend", Kind::Text, true, Entries::BareKey},
    {"forecast", "Forecast", Kind::Text, true, Entries::BareKey},
    {"indoorTemperature", "Indoor Temperature", Kind::Temperature, true, Entries::Temperature},
    {"indoorHumidity", "Indoor Humidity", Kind::Humidity, true, Entries::Humidity},
    {"indoorDewPoint", "Indoor Dew Point", Kind::Temperature, true, Entries::Temperature},
    {"outdoorTemperature", "Outdoor Temperature", Kind::Temperature, true, Entries::Temperature},
    {"extraTemperature1", "Extra Temperature 1", Kind::Temperature, false, Entries::Temperature},
    {"extraTemperature2", "Extra Temperature 2", Kind::Temperature, false, Entries::Temperature},
    {"extraTemperature3", "Extra Temperature 3", Kind::Temperature, false, Entries::Temperature},
    {"extraTemperature4", "Extra Temperature 4", Kind::Temperature, false, Entries::Temperature},
    {"extraTemperature5", "Extra Temperature 5", Kind::Temperature, false, Entries::Temperature},
    {"extraTemperature6", "Extra Temperature 6", Kind::Temperature, false, Entries::Temperature},
    {"extraTemperature7", "Extra Temperature 7", Kind::Temperature, false, Entries::Temperature},
    {"outdoorHumidity", "Outdoor Humidity", Kind::Humidity, true, Entries::Humidity},
    {"extraHumidity1", "Extra Humidity 1", Kind::Humidity, false, Entries::Humidity},
    {"extraHumidity2", "Extra Humidity 2", Kind::Humidity, false, Entries::Humidity},
    {"extraHumidity3", "Extra Humidity 3", Kind::Humidity, false, Entries::Humidity},
    {"extraHumidity4", "Extra Humidity 4", Kind::Humidity, false, Entries::Humidity},
    {"extraHumidity5", "Extra Humidity 5", Kind::Humidity, false, Entries::Humidity},
    {"extraHumidity6", "Extra Humidity 6", Kind::Humidity, false, Entries::Humidity},
    {"extraHumidity7", "Extra Humidity 7", Kind::Humidity, false, Entries::Humidity},
    {"outdoorDewPoint", "Outdoor Dew Point", Kind::Temperature, true, Entries::Temperature},
    {"windSpeed", "Wind Speed", Kind::Speed, true, Entries::Speed},
    {"tenMinuteAverageWindSpeed", "10 Minute Average Wind Speed", Kind::Speed, true, Entries::Speed},
    {"twoMinuteAverageWindSpeed", "2 Minute Average Wind Speed", Kind::Speed, true, Entries::Speed},
    {"tenMinuteWindGust", "10 Minute Wind Gust", Kind::Speed, true, Entries::Speed},
    {"tenMinuteWindGustDirection", "10 Minute Wind Gust Direction", Kind::Direction, true, Entries::Direction},
    {"thswIndex", "THSW Index", Kind::Temperature, true, Entries::BareKey},
    {"emc", "Equilibrium Moisture Content Of Wood", Kind::Humidity, true, Entries::Humidity},
    {"windDirection", "Wind Direction", Kind::Direction, true, Entries::Direction},
    {"windChill", "Wind Chill", Kind::Temperature, true, Entries::Temperature},
    {"outdoorHeatIndex", "Outdoor Heat Index", Kind::Temperature, true, Entries::Temperature},
    {"indoorHeatIndex", "Indoor Heat Index", Kind::Temperature, true, Entries::Temperature},
    {"rainRate", "Rain Rate", Kind::Length, true, Entries::Length},
    {"dayRain", "Day Rain", Kind::Length, true, Entries::Length},
    {"monthRain", "Month Rain", Kind::Length, true, Entries::Length},
    {"yearRain", "Year Rain", Kind::Length, true, Entries::Length},
    // Evapotranspiration is a depth like rain and is given in the same units.
    {"dayEvapotranspiration", "Day Evapotranspiration", Kind::Length, false, Entries::Length},
    {"monthEvapotranspiration", "Month Evapotranspiration", Kind::Length, false, Entries::Length},
    {"yearEvapotranspiration", "Year Evapotranspiration", Kind::Length, false, Entries::Length},
    {"uvIndex", "UV Index", Kind::UVIndex, false, Entries::BareKey},
    {"solarRadiation", "Solar Radiation", Kind::Radiation, false, Entries::Radiation},
    {"soilTemperature1", "Soil Temperature 1", Kind::Temperature, false, Entries::Temperature},
    {"soilTemperature2", "Soil Temperature 2", Kind::Temperature, false, Entries::Temperature},
    {"soilTemperature3", "Soil Temperature 3", Kind::Temperature, false, Entries::Temperature},
    {"soilTemperature4", "Soil Temperature 4", Kind::Temperature, false, Entries::Temperature},
    {"leafTemperature1", "Leaf Temperature 1", Kind::Temperature, false, Entries::Temperature},
    {"leafTemperature2", "Leaf Temperature 2", Kind::Temperature, false, Entries::Temperature},
    {"leafTemperature3", "Leaf Temperature 3", Kind::Temperature, false, Entries::Temperature},
    {"leafTemperature4", "Leaf Temperature 4", Kind::Temperature, false, Entries::Temperature},
    {"soilMoisture1", "Soil Moisture 1", Kind::SoilMoisture, false, Entries::Pressure},
    {"soilMoisture2", "Soil Moisture 2", Kind::SoilMoisture, false, Entries::Pressure},
    {"soilMoisture3", "Soil Moisture 3", Kind::SoilMoisture, false, Entries::Pressure},
    {"soilMoisture4", "Soil Moisture 4", Kind::SoilMoisture, false, Entries::Pressure},
    {"leafWetness1", "Leaf Wetness 1", Kind::LeafWetness, false, Entries::BareKey},
    {"leafWetness2", "Leaf Wetness 2", Kind::LeafWetness, false, Entries::BareKey},
    {"leafWetness3", "Leaf Wetness 3", Kind::LeafWetness, false, Entries::BareKey},
    {"leafWetness4", "Leaf Wetness 4", Kind::LeafWetness, false, Entries::BareKey},
    {"transmitterBatteryStatus", "Transmitter Battery Status", Kind::BatteryBits, true, Entries::BareKey},
    {"consoleBatteryVoltage", "Console Battery Voltage", Kind::Voltage, true, Entries::Voltage},
};

// The live properties that have an archived twin, in the twins' declaration and archive order.
constexpr const char* kTwinnedKeys[] = {
    "relativeBarometricPressure", "outdoorTemperature", "outdoorHumidity", "outdoorDewPoint",
    "outdoorHeatIndex",           "indoorTemperature",  "indoorHumidity",  "indoorDewPoint",
    "indoorHeatIndex",            "windSpeed",          "windDirection",   "windChill",
    "extraTemperature1",          "extraTemperature2",  "extraTemperature3", "extraHumidity1",
    "extraHumidity2",             "rainRate",           "dayRain",         "monthRain",
    "yearRain",                   "uvIndex",            "solarRadiation",  "soilTemperature1",
    "soilTemperature2",           "soilTemperature3",   "soilTemperature4", "soilMoisture1",
    "soilMoisture2",              "soilMoisture3",      "soilMoisture4",   "leafWetness1",
    "leafWetness2",               "leafWetness3",       "leafWetness4",
};

// Filled only from LOOP2; shown once the firmware answers it.
constexpr const char* kLoop2OnlyKeys[] = {"absoluteBarometricPressure", "twoMinuteAverageWindSpeed",
                                          "tenMinuteWindGust", "tenMinuteWindGustDirection", "thswIndex"};
// Measured only by a station with the solar sensors.
constexpr const char* kSolarKeys[] = {"solarRadiation", "uvIndex", "dayEvapotranspiration", "monthEvapotranspiration",
                                      "yearEvapotranspiration"};
// These must match keys in kLiveProperties. A key the agent does not know is skipped without a
// message, so a misspelt one would simply keep its old unit.
constexpr const char* kSoilMoistureKeys[] = {"soilMoisture1", "soilMoisture2", "soilMoisture3", "soilMoisture4"};

const QString kCentibars = QStringLiteral("Centibars");

QString key(const char* text) { return QString::fromLatin1(text); }

// Makes a new property from its row and hands ownership to the caller. Visibility is not set here;
// makeLive() does that from `shown`.
std::unique_ptr<CXProperty> makeProperty(const LiveProperty& row) {
  const QString k = key(row.key);
  const QString name = QString::fromUtf8(row.name);
  switch (row.kind) {
    case Kind::Temperature:
      return CXProperty::temperaturePropertyNamed(k, name);
    case Kind::Humidity:
      return CXProperty::humidityPropertyNamed(k, name);
    case Kind::Pressure:
    // Soil water tension is a pressure, so it is stored like the barometers. The packet decoders
    // turn the console's centibars into inHg first: 10 centibars become about 2.95 inHg. The
    // display unit is a separate step, setSoilMoistureUnits().
    case Kind::SoilMoisture:
      return CXProperty::pressurePropertyNamed(k, name);
    case Kind::Speed:
      return CXProperty::velocityPropertyNamed(k, name);
    case Kind::Direction:
      return CXProperty::directionPropertyNamed(k, name);
    // Rain rate comes through here as well as the rain and evapotranspiration depths. Its number
    // is inches per hour, although the property itself is a plain length.
    case Kind::Length:
      return CXProperty::lengthPropertyNamed(k, name);
    case Kind::Radiation:
      return CXProperty::radiationPropertyNamed(k, name);
    case Kind::Voltage:
      return CXProperty::electromotiveForcePropertyNamed(k, name);
    case Kind::Text:
      return CXProperty::stringPropertyNamed(k, name);
    case Kind::UVIndex:
    // UV reaches the property already divided by ten, so a packet byte of 83 is stored as 8.3,
    // while a leaf wetness byte is stored unscaled.
    case Kind::LeafWetness:
      return CXProperty::propertyNamed(k, name, 0.0, 15.0);
    // The whole status byte is kept as one number, so the range must cover every byte value. A
    // value of 5 means bits 0 and 2 are set, the mark of a low battery for each.
    case Kind::BatteryBits:
      return CXProperty::propertyNamed(k, name, 0.0, 255.0);
  }
  // Reached only by a value without a case. Leaving out a default lets the compiler warn when a
  // new Kind is not handled.
  return nullptr;
}

}  // namespace

// Stores the reference and looks nothing up, so it can run before the agent has its properties.
// The agent must outlive this object.
DavisProperties::DavisProperties(const WeatherAgent& agent) : agent_(agent) {}

// Walks the same table as makeLive(), so position i here names the property at position i there.
QStringList DavisProperties::liveKeys() {
  QStringList keys;
  for (const LiveProperty& row : kLiveProperties) keys << key(row.key);
  return keys;
}

// This order is independent of liveKeys(): "outdoorTemperature" is second here but eighth among
// the live properties. makeTwins() passes the list on as it stands.
QStringList DavisProperties::twinnedKeys() {
  QStringList keys;
  for (const char* liveKey : kTwinnedKeys) keys << key(liveKey);
  return keys;
}

// Takes `decoded` by value because it empties it: matching objects move into the result, and
// objects under keys the table lacks are destroyed with the map. The result has one entry for each
// table row, whatever the document held.
std::vector<std::unique_ptr<CXProperty>> DavisProperties::makeLive(
    std::map<QString, std::unique_ptr<CXProperty>> decoded, bool haveSolarSensor) {
  // The solar switch of a document: the properties it holds follow it.
  for (const char* solarKey : kSolarKeys)
    if (auto found = decoded.find(key(solarKey)); found != decoded.end()) found->second->setVisible(haveSolarSensor);

  std::vector<std::unique_ptr<CXProperty>> properties;
  for (const LiveProperty& row : kLiveProperties) {
    const QString k = key(row.key);
    std::unique_ptr<CXProperty> property;
    if (auto found = decoded.find(k); found != decoded.end()) property = std::move(found->second);
    // Covers a document without this key. One lacking "thswIndex" gains a visible property, one
    // lacking "leafWetness1" a hidden one. The solar switch above touched decoded objects only, so
    // a fresh solar property takes its row's `shown`.
    if (!property) {
      property = makeProperty(row);
      property->setVisible(row.shown);
    }
    // Every time, also for a decoded property whose format differed.
    if (k == QLatin1String("emc")) property->setNumberFormat(QStringLiteral("%.1f"));
    properties.push_back(std::move(property));
  }
  return properties;
}

void DavisProperties::makeTwins(KeyedUnarchiver* coder) { twins_.make(twinnedKeys(), coder, agent_); }

void DavisProperties::encodeTwins(KeyedArchiver& coder) const {
  twins_.encode(coder);
}

// Asks the agent on every call instead of caching pointers, so the answer follows what the agent
// holds now. The agent keeps ownership. The parameter hides the helper key() inside this method.
CXProperty* DavisProperties::live(const QString& key) const {
  return agent_.propertyForKey(key);
}

// Uses the same key list as makeLive(), so loading a document and switching later affect the same
// properties. It overwrites any visibility set on them individually and leaves the twins alone.
void DavisProperties::showSolarProperties(bool on) const {
  for (const char* solarKey : kSolarKeys)
    if (CXProperty* property = live(key(solarKey))) property->setVisible(on);
}

// The 10-minute average wind speed is not in this group because a plain LOOP packet carries it
// too. By firmwareSupportsLoop2(), version 1.90 qualifies and 1.89 does not.
void DavisProperties::showLoop2Properties(bool on) const {
  for (const char* loop2Key : kLoop2OnlyKeys)
    if (CXProperty* property = live(key(loop2Key))) property->setVisible(on);
}

// The pressure factory is not told about centibars, so a newly made soil moisture property depends
// on this call for its display unit. Stored values stay in inHg, and the twins are not touched.
void DavisProperties::setSoilMoistureUnits() const {
  for (const char* moistureKey : kSoilMoistureKeys)
    if (CXProperty* property = live(key(moistureKey))) property->setUnit(kCentibars);
}

// Keys the agent lacks are left out, so the list can be shorter than the table and must not be
// indexed by row. The pointers are borrowed from the agent. Hidden properties are included.
QList<std::pair<const CXProperty*, SiteEntries>> DavisProperties::siteEntries() const {
  QList<std::pair<const CXProperty*, SiteEntries>> entries;
  for (const LiveProperty& row : kLiveProperties)
    if (const CXProperty* property = live(key(row.key))) entries.append({property, row.entries});
  return entries;
}

// Unlike siteEntries(), this group and the three below do not filter: the length is fixed, and an
// entry is nullptr when the agent lacks that key.
QList<CXProperty*> DavisProperties::temperatureProperties() const {
  return {live(QStringLiteral("outdoorTemperature")), live(QStringLiteral("indoorTemperature"))};
}

// The last two are filled only from LOOP2 but are listed whether or not they are shown.
QList<CXProperty*> DavisProperties::windProperties() const {
  return {live(QStringLiteral("windSpeed")), live(QStringLiteral("tenMinuteAverageWindSpeed")),
          live(QStringLiteral("twoMinuteAverageWindSpeed")), live(QStringLiteral("tenMinuteWindGust"))};
}

// Evapotranspiration is left out although it shares the Length kind, so a change made through this
// group does not reach it.
QList<CXProperty*> DavisProperties::rainProperties() const {
  return {live(QStringLiteral("rainRate")), live(QStringLiteral("dayRain")), live(QStringLiteral("monthRain")),
          live(QStringLiteral("yearRain"))};
}

// Holds just the two main sensors; the extra humidities and "emc" have the same kind but are not
// included.
QList<CXProperty*> DavisProperties::humidityProperties() const {
  return {live(QStringLiteral("outdoorHumidity")), live(QStringLiteral("indoorHumidity"))};
}
