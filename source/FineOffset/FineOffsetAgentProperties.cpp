// The Fine Offset agent's data model: its 16 live properties and their archived twins, its
// settings and archive keys, the site dictionary, the property groups and the driver's row.

#include <QTimer>

#include "Agents/ReadingProperties.h"
#include "CXProperty.h"
#include "DBManager.h"
#include "FineOffsetAgent.h"

namespace {

using Kind = ReadingKind;

struct LiveProperty {
  const char* key;
  const char* name;
  Kind kind;
};

// In the order of `properties`.
constexpr LiveProperty kLiveProperties[] = {
    {"absoluteBarometricPressure", "Barometric Pressure (Absolute)", Kind::Pressure},
    {"relativeBarometricPressure", "Barometric Pressure (Relative)", Kind::Pressure},
    {"indoorTemperature", "Indoor Temperature", Kind::Temperature},
    {"indoorHumidity", "Indoor Humidity", Kind::Humidity},
    {"indoorDewPoint", "Indoor Dew Point", Kind::Temperature},
    {"indoorHeatIndex", "Indoor Heat Index", Kind::Temperature},
    {"outdoorTemperature", "Outdoor Temperature", Kind::Temperature},
    {"outdoorHumidity", "Outdoor Humidity", Kind::Humidity},
    {"outdoorDewPoint", "Outdoor Dew Point", Kind::Temperature},
    {"outdoorHeatIndex", "Outdoor Heat Index", Kind::Temperature},
    {"windSpeed", "Wind Speed", Kind::Speed},
    {"windGust", "Wind Gust", Kind::Speed},
    {"windDirection", "Wind Direction", Kind::Direction},
    {"windChill", "Wind Chill", Kind::Temperature},
    {"dayRain", "Day Rain", Kind::Length},
    {"totalRain", "Total Rain", Kind::Length},
};

QString key(const char* text) { return QString::fromLatin1(text); }

QStringList twinnedKeys() {
  QStringList keys;
  for (const LiveProperty& row : kLiveProperties) keys << key(row.key);
  return keys;
}

std::unique_ptr<CXProperty> makeProperty(const LiveProperty& row) {
  return makeReadingProperty(row.kind, key(row.key), QString::fromUtf8(row.name));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Initialisation

bool FineOffsetAgent::initWithDB(DBManager* db) {
  if (!USBAgent::initWithDB(db)) return false;
  recordingIntervalInMinutes_ = 1;
  initializeProperties(nullptr);
  if (db) db->createDatabaseTables(properties());
  createPlugInManager();
  return true;
}

void FineOffsetAgent::initializeProperties(KeyedUnarchiver* coder) {
  for (const LiveProperty& row : kLiveProperties) {
    std::unique_ptr<CXProperty> property = archivedProperty(coder, key(row.key));
    if (!property) property = makeProperty(row);
    property->setVisible(true);
    addProperty(std::move(property));
  }
  twins_.make(twinnedKeys(), coder, *this);
  setupScripting();
}

// ---------------------------------------------------------------------------------------------
// Archive

void FineOffsetAgent::encodeWithCoder(KeyedArchiver& coder) const {
  USBAgent::encodeWithCoder(coder);
  coder.encodeInt(QStringLiteral("recordingIntervalInMinutes"), recordingIntervalInMinutes_);
  coder.encodeBool(QStringLiteral("recordingIntervalChanged"), recordingIntervalChanged_);
  coder.encodeDouble(QStringLiteral("totalRainAtStartOfDay"), totalRainAtStartOfDay_);
  encodeProperties(coder);
  twins_.encode(coder);
}

void FineOffsetAgent::initWithCoder(KeyedUnarchiver& coder) {
  USBAgent::initWithCoder(coder);
  const qint64 interval = coder.decodeInt(QStringLiteral("recordingIntervalInMinutes"), 1);
  recordingIntervalInMinutes_ = interval == 0 ? 1 : interval;
  // A setting the console had not taken when the site was saved is still to be written.
  recordingIntervalChanged_ = coder.decodeBool(QStringLiteral("recordingIntervalChanged"), false);
  totalRainAtStartOfDay_ = coder.decodeDouble(QStringLiteral("totalRainAtStartOfDay"), 0.0);
  initializeProperties(&coder);
  decodePlugInManager(coder);
}

void FineOffsetAgent::setRecordingIntervalInMinutes(qint64 minutes) {
  if (minutes == recordingIntervalInMinutes_) return;
  recordingIntervalInMinutes_ = minutes;
  recordingIntervalChanged_ = true;
}

// ---------------------------------------------------------------------------------------------
// Twins

CXProperty* FineOffsetAgent::archivedTwin(const QString& liveKey) const { return twins_.twin(liveKey); }

QList<CXProperty*> FineOffsetAgent::archivedProperties() const { return twins_.list(); }

// ---------------------------------------------------------------------------------------------
// Groups

QList<CXProperty*> FineOffsetAgent::temperatureProperties() const {
  return {live(QStringLiteral("outdoorTemperature")), live(QStringLiteral("indoorTemperature"))};
}

QList<CXProperty*> FineOffsetAgent::windProperties() const {
  return {live(QStringLiteral("windSpeed")), live(QStringLiteral("windGust"))};
}

QList<CXProperty*> FineOffsetAgent::rainProperties() const {
  return {live(QStringLiteral("dayRain")), live(QStringLiteral("totalRain"))};
}

QList<CXProperty*> FineOffsetAgent::humidityProperties() const {
  return {live(QStringLiteral("outdoorHumidity")), live(QStringLiteral("indoorHumidity"))};
}

QVariantMap FineOffsetAgent::siteDictionary() const {
  QVariantMap dictionary = USBAgent::siteDictionary();
  for (const LiveProperty& row : kLiveProperties)
    if (const CXProperty* property = live(key(row.key)))
      addSiteEntries(dictionary, *property, siteEntriesOf(row.kind));
  return dictionary;
}
