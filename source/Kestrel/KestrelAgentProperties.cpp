// The Kestrel agent's data model: its 21 live properties and their 21 archived twins, its
// settings and their archive keys, the fixed transport settings, the property groups and the
// site dictionary.

#include <map>

#include "CXProperty.h"
#include "CXUnits.h"
#include "DBManager.h"
#include "KestrelAgent.h"
#include "KestrelSerialBridge.h"

namespace {

const ArchivableRegistration<KestrelAgent> kRegistration(QStringLiteral("KestrelAgent"));

enum class Kind { Speed, Flow, Direction, Temperature, Humidity, Evaporation, Pressure, Height, Density };

// Which site-dictionary entries a property adds besides "_Name" and "_Time".
enum class Entries {
  Speed,        // _Unit and the four speeds
  Flow,         // the two flows
  Degrees,      // _Degrees
  Temperature,  // _Unit, _Fahrenheit, _Celsius
  Humidity,     // _Unit, _Percent
  BareKey,      // the value under the key itself
  Pressure,     // _Unit, _InchesOfMercury, _Millibars
  Height,       // _Unit, _Inches, _Miles, _Millimeters, _Centimeters, _Kilometers
  Density,      // the two densities
};

struct PropertyRow {
  const char* key;
  const char* name;
  Kind kind;
  Entries entries;
};

// In the order of `properties`.
constexpr PropertyRow kProperties[] = {
    {"airVelocity", "Air Velocity", Kind::Speed, Entries::Speed},
    {"airFlow", "Air Flow", Kind::Flow, Entries::Flow},
    {"compassMagneticDirection", "Compass Direction (Magnetic)", Kind::Direction, Entries::Degrees},
    {"compassTrueDirection", "Compass Direction (True)", Kind::Direction, Entries::Degrees},
    {"windSpeed", "Wind Speed", Kind::Speed, Entries::Speed},
    {"crosswind", "Crosswind", Kind::Speed, Entries::Speed},
    {"headwind", "Headwind", Kind::Speed, Entries::Speed},
    {"temperature", "Temperature", Kind::Temperature, Entries::Temperature},
    {"windChill", "Wind Chill", Kind::Temperature, Entries::Temperature},
    {"humidity", "Humidity", Kind::Humidity, Entries::Humidity},
    {"evaporationRate", "Evaporation Rate", Kind::Evaporation, Entries::BareKey},
    {"concreteTemperature", "Concrete Temperature", Kind::Temperature, Entries::Temperature},
    {"heatIndex", "Heat Index", Kind::Temperature, Entries::Temperature},
    {"dewPoint", "Dew Point", Kind::Temperature, Entries::Temperature},
    {"wetBulb", "Wet Bulb", Kind::Temperature, Entries::Temperature},
    {"absoluteBarometricPressure", "Barometric Pressure (Absolute)", Kind::Pressure, Entries::Pressure},
    {"relativeBarometricPressure", "Barometric Pressure (Relative)", Kind::Pressure, Entries::Pressure},
    {"altitude", "Altitude", Kind::Height, Entries::Height},
    {"densityAltitude", "Density Altitude", Kind::Height, Entries::Height},
    {"airDensity", "Air Density", Kind::Density, Entries::Density},
    {"relativeAirDensity", "Air Density (Relative)", Kind::Density, Entries::Density},
};

QString key(const char* text) { return QString::fromLatin1(text); }

QString twinKey(const QString& liveKey) { return QStringLiteral("archived") + liveKey.left(1).toUpper() + liveKey.mid(1); }

std::unique_ptr<CXProperty> makeProperty(const PropertyRow& row) {
  const QString k = key(row.key);
  const QString name = QString::fromUtf8(row.name);
  switch (row.kind) {
    case Kind::Speed:
      return CXProperty::velocityPropertyNamed(k, name);
    case Kind::Flow:
      return CXProperty::volumetricFlowPropertyNamed(k, name);
    case Kind::Direction:
      return CXProperty::directionPropertyNamed(k, name);
    case Kind::Temperature:
      return CXProperty::temperaturePropertyNamed(k, name);
    case Kind::Humidity:
      return CXProperty::humidityPropertyNamed(k, name);
    case Kind::Evaporation:
      return CXProperty::propertyNamed(k, name, 0.0, 10000.0);
    case Kind::Pressure:
      return CXProperty::pressurePropertyNamed(k, name);
    case Kind::Height:
      // Altitudes are held in feet, as the meter's "m" and "ft" columns are read.
      return CXProperty::heightPropertyNamed(k, name);
    case Kind::Density:
      return CXProperty::densityPropertyNamed(k, name);
  }
  return nullptr;
}

struct Entry {
  const char* suffix;
  const char* unit;
};

QList<Entry> valueEntries(Entries entries) {
  switch (entries) {
    case Entries::Speed:
      return {{"_MilesPerHour", "Miles Per Hour"},
              {"_KilometersPerHour", "Kilometers Per Hour"},
              {"_MetersPerSecond", "Meters Per Second"},
              {"_Knots", "Knots"}};
    case Entries::Flow:
      return {{"_CubicFeetPerMinute", "Cubic Feet Per Minute"}, {"_CubicMetersPerHour", "Cubic Meters Per Hour"}};
    case Entries::Degrees:
      return {{"_Degrees", "Degrees"}};
    case Entries::Temperature:
      return {{"_Fahrenheit", "Fahrenheit"}, {"_Celsius", "Celsius"}};
    case Entries::Humidity:
      return {{"_Percent", "Percent"}};
    case Entries::BareKey:
      return {{"", ""}};
    case Entries::Pressure:
      return {{"_InchesOfMercury", "Inches Of Mercury"}, {"_Millibars", "Millibars"}};
    case Entries::Height:
      return {{"_Inches", "Inches"},
              {"_Miles", "Miles"},
              {"_Millimeters", "Millimeters"},
              {"_Centimeters", "Centimeters"},
              {"_Kilometers", "Kilometers"}};
    case Entries::Density:
      return {{"_PoundsPerCubicFoot", "Pounds Per Cubic Foot"}, {"_KilogramsPerCubicMeter", "Kilograms Per Cubic Meter"}};
  }
  return {};
}

bool hasUnitEntry(Entries entries) {
  switch (entries) {
    case Entries::Speed:
    case Entries::Temperature:
    case Entries::Humidity:
    case Entries::Pressure:
    case Entries::Height:
      return true;
    default:
      return false;
  }
}

// An altitude (feet) in one of the length units the templates name, written as a rain depth in
// that unit would be.
QString heightText(const CXProperty& property, const char* unitName) {
  const CXUnit* unit = CXUnits::unitNamed(CXPropertyKind::Length, QString::fromLatin1(unitName));
  if (!unit) return {};
  const double inches = property.value() * 12.0;
  return CXUnits::formatFixed(unit->fromStorage(inches), unit->decimals == CXUnit::kTrimmedDecimals ? 2 : unit->decimals);
}

}  // namespace

const QString KestrelAgent::kAgentName = QStringLiteral("Kestrel 4000 Family");
const QString KestrelAgent::kAgentDescription = QStringLiteral(
    "The Kestrel 4000 series is now available with Bluetooth Technology, which allows you to communicate with your "
    "Kestrel at a range of up to 30-feet, and maximize the battery life of your weather meter.");
const QString KestrelAgent::kAgentImage = QStringLiteral("Kestrel4500BT");
const QString KestrelAgent::kSerialName = QStringLiteral("Bluetooth Serial Port");

// ---------------------------------------------------------------------------------------------
// Initialisation and archive

void KestrelAgent::initCommon() {
  SerialNetworkAgent::initCommon();
  setCwopStationCode(QStringLiteral("??"));
  setStationName(agentName());
  setStationImage(agentImage());
  setBaudRate(KestrelProtocol::kBaudRate);
  setSerialConnectionName(kSerialName);
  // The meter pairs as a serial port only: no network adapter.
  setIpConnectionName(QString());
  setConnectTimeout(kConnectTimeoutSeconds);
}

bool KestrelAgent::initWithDB(DBManager* db) {
  if (!SerialNetworkAgent::initWithDB(db)) return false;
  setConnectionType(serialConnectionName());
  initializeProperties(nullptr);
  if (db) db->createDatabaseTables(properties());
  createPlugInManager();
  return true;
}

std::unique_ptr<SerialBridge> KestrelAgent::makeBridge() const { return std::make_unique<KestrelSerialBridge>(); }

void KestrelAgent::initializeProperties(KeyedUnarchiver* coder) {
  std::map<QString, std::unique_ptr<CXProperty>> decoded;
  std::map<QString, std::unique_ptr<CXProperty>> decodedTwins;
  if (coder) {
    for (const PropertyRow& row : kProperties) {
      const QString k = key(row.key);
      std::unique_ptr<CXProperty> property = coder->decodeOwnedObject<CXProperty>(k);
      if (property && property->propertyName() == k) decoded.emplace(k, std::move(property));
      std::unique_ptr<CXProperty> twin = coder->decodeOwnedObject<CXProperty>(twinKey(k));
      if (twin && twin->propertyName() == k) decodedTwins.emplace(k, std::move(twin));
    }
  }
  for (const PropertyRow& row : kProperties) {
    std::unique_ptr<CXProperty> property;
    if (auto found = decoded.find(key(row.key)); found != decoded.end()) property = std::move(found->second);
    if (!property) {
      property = makeProperty(row);
      property->setVisible(true);
    }
    addProperty(std::move(property));
  }
  twins_.clear();
  twinsByLiveKey_.clear();
  for (const PropertyRow& row : kProperties) {
    const QString k = key(row.key);
    std::unique_ptr<CXProperty> twin;
    if (auto found = decodedTwins.find(k); found != decodedTwins.end()) twin = std::move(found->second);
    if (!twin) twin = live(k)->copy();
    twinsByLiveKey_.insert(k, twin.get());
    twins_.push_back(std::move(twin));
  }
  setupScripting();
}

void KestrelAgent::encodeWithCoder(KeyedArchiver& coder) const {
  SerialNetworkAgent::encodeWithCoder(coder);
  coder.encodeBool(QStringLiteral("obtainArchive"), obtainArchive_);
  coder.encodeBool(QStringLiteral("clearArchive"), clearArchive_);
  coder.encodeBool(QStringLiteral("syncTimeToMac"), syncTimeToMac_);
  encodeProperties(coder);
}

void KestrelAgent::initWithCoder(KeyedUnarchiver& coder) {
  SerialNetworkAgent::initWithCoder(coder);
  obtainArchive_ = coder.decodeBool(QStringLiteral("obtainArchive"));
  clearArchive_ = coder.decodeBool(QStringLiteral("clearArchive"));
  syncTimeToMac_ = coder.decodeBool(QStringLiteral("syncTimeToMac"));
  initializeProperties(&coder);
  decodePlugInManager(coder);
}

QList<CXProperty*> KestrelAgent::archivedProperties() const {
  QList<CXProperty*> list;
  for (const auto& twin : twins_) list.append(twin.get());
  return list;
}

// ---------------------------------------------------------------------------------------------
// Settings

void KestrelAgent::setObtainArchive(bool on) {
  if (obtainArchive_ == on) return;
  obtainArchive_ = on;
  emit settingsChanged();
}

void KestrelAgent::setClearArchive(bool on) {
  if (clearArchive_ == on) return;
  clearArchive_ = on;
  emit settingsChanged();
}

void KestrelAgent::setSyncTimeToMac(bool on) {
  if (syncTimeToMac_ == on) return;
  syncTimeToMac_ = on;
  emit settingsChanged();
}

// ---------------------------------------------------------------------------------------------
// Driver contract

QStringList KestrelAgent::instrumentWindowClasses() const {
  return {QStringLiteral("KestrelInstrumentWindowController")};
}

QList<CXProperty*> KestrelAgent::temperatureProperties() const { return {live(QStringLiteral("temperature"))}; }
QList<CXProperty*> KestrelAgent::windProperties() const { return {live(QStringLiteral("windSpeed"))}; }
QList<CXProperty*> KestrelAgent::rainProperties() const { return {}; }
QList<CXProperty*> KestrelAgent::humidityProperties() const { return {live(QStringLiteral("humidity"))}; }

QVariantMap KestrelAgent::siteDictionary() const {
  QVariantMap dictionary = SerialNetworkAgent::siteDictionary();
  for (const PropertyRow& row : kProperties) {
    const CXProperty* property = live(key(row.key));
    if (!property) continue;
    const QString k = property->propertyName();
    dictionary.insert(k + QStringLiteral("_Name"), property->name());
    dictionary.insert(k + QStringLiteral("_Time"), formattedTime(property->time()));
    if (hasUnitEntry(row.entries)) dictionary.insert(k + QStringLiteral("_Unit"), property->unitCode());
    for (const Entry& entry : valueEntries(row.entries)) {
      // A property that never had a value gives empty texts, so a template still reads cleanly.
      QString text;
      if (property->isValid()) {
        if (row.entries == Entries::Height)
          text = heightText(*property, entry.unit);
        else if (*entry.unit == '\0')
          text = property->stringValueForUnit(property->units().value(0));
        else
          text = property->stringValueForUnit(QString::fromLatin1(entry.unit));
      }
      dictionary.insert(k + QString::fromLatin1(entry.suffix), text);
    }
  }
  return dictionary;
}
