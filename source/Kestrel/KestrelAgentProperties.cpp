// The Kestrel agent's data model: its 21 live properties and their 21 archived twins, its
// settings and their archive keys, the fixed transport settings, the property groups and the
// site dictionary.


#include "CXProperty.h"
#include "CXUnits.h"
#include "DBManager.h"
#include "KestrelAgent.h"
#include "KestrelSerialBridge.h"

namespace {

enum class Kind { Speed, Flow, Direction, Temperature, Humidity, Evaporation, Pressure, Height, Density };

// Which site-dictionary entries a property adds besides its "_Name" and "_Time"; an altitude's
// are those of a length.
using Entries = SiteEntries;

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
    {"compassMagneticDirection", "Compass Direction (Magnetic)", Kind::Direction, Entries::Direction},
    {"compassTrueDirection", "Compass Direction (True)", Kind::Direction, Entries::Direction},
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
    {"altitude", "Altitude", Kind::Height, Entries::Length},
    {"densityAltitude", "Density Altitude", Kind::Height, Entries::Length},
    {"airDensity", "Air Density", Kind::Density, Entries::Density},
    {"relativeAirDensity", "Air Density (Relative)", Kind::Density, Entries::Density},
};

QString key(const char* text) { return QString::fromLatin1(text); }

QStringList twinnedKeys() {
  QStringList keys;
  for (const PropertyRow& row : kProperties) keys << key(row.key);
  return keys;
}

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

// An altitude (feet) in one of the length units the templates name, written as a rain depth in
// that unit would be.
QString heightText(const CXProperty& property, const char* unitName) {
  const CXUnit* unit = CXUnits::unitNamed(CXPropertyKind::Length, QString::fromLatin1(unitName));
  if (!unit) return {};
  const double inches = property.value() * 12.0;
  return CXUnits::formatFixed(unit->fromStorage(inches), unit->decimals == CXUnit::kTrimmedDecimals ? 2 : unit->decimals);
}

}  // namespace

const QString KestrelAgent::kSerialName = QStringLiteral("Bluetooth Serial Port");

// ---------------------------------------------------------------------------------------------
// Initialisation and archive

void KestrelAgent::initCommon() {
  SerialNetworkAgent::initCommon();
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
  for (const PropertyRow& row : kProperties) {
    std::unique_ptr<CXProperty> property = archivedProperty(coder, key(row.key));
    if (!property) {
      property = makeProperty(row);
      property->setVisible(true);
    }
    addProperty(std::move(property));
  }
  twins_.make(twinnedKeys(), coder, *this);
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

QList<CXProperty*> KestrelAgent::archivedProperties() const { return twins_.list(); }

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

QList<CXProperty*> KestrelAgent::temperatureProperties() const { return {live(QStringLiteral("temperature"))}; }
QList<CXProperty*> KestrelAgent::windProperties() const { return {live(QStringLiteral("windSpeed"))}; }
QList<CXProperty*> KestrelAgent::rainProperties() const { return {}; }
QList<CXProperty*> KestrelAgent::humidityProperties() const { return {live(QStringLiteral("humidity"))}; }

QVariantMap KestrelAgent::siteDictionary() const {
  QVariantMap dictionary = SerialNetworkAgent::siteDictionary();
  for (const PropertyRow& row : kProperties)
    if (const CXProperty* property = live(key(row.key)))
      addSiteEntries(dictionary, *property, row.entries, row.kind == Kind::Height ? heightText : siteText);
  return dictionary;
}
