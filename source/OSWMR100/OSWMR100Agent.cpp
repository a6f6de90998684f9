// The WMR100 agent: its 44 properties and archive keys, the start report, the packets and what
// each one sets, the site dictionary.

#include "OSWMR100Agent.h"

#include <QMetaObject>
#include <cmath>
#include <QPointer>
#include <map>

#include "Agents/StoredRainTotals.h"
#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "QVDateUtilities.h"
#include "QVLog.h"
#include "WeatherConverter.h"

using namespace OSWMR100Protocol;

namespace {

// The kind selects both the factory in makeProperty() and the entries in siteEntriesOf(), so a new
// kind has to be handled in both.
enum class Kind { Pressure, Text, Temperature, Humidity, State, Speed, Direction, Volts, Length, UVIndex };

struct LiveProperty {
  // Serves as archive key, as name for live() and as site-dictionary lookup. Renaming one means an
  // older archive no longer supplies that property, and setValue() calls with the old key no
  // longer find it.
  QString key;
  QString name;
  Kind kind;
  // Applies only to a property that is newly made; initializeProperties() does not touch the
  // visibility of one taken from an archive.
  bool shown;
};

// In the order of `properties`.
const QList<LiveProperty>& liveProperties() {
  // Built once, on the first call, and shared from then on. The first block has 12 rows, the two
  // loops add 10 each and the last block 12, which makes the 44 properties.
  static const QList<LiveProperty> list = [] {
    QList<LiveProperty> l{
        {"absoluteBarometricPressure", "Barometric Pressure (Absolute)", Kind::Pressure, true},
        {"relativeBarometricPressure", "Barometric Pressure (Relative)", Kind::Pressure, true},
        {"forecast", "Forecast", Kind::Text, true},
        {"indoorTemperature", "Indoor Temperature", Kind::Temperature, true},
        {"indoorHumidity", "Indoor Humidity", Kind::Humidity, true},
        {"indoorDewPoint", "Indoor Dew Point", Kind::Temperature, true},
        {"indoorHeatIndex", "Indoor Heat Index", Kind::Temperature, true},
        {"outdoorTemperature", "Outdoor Temperature", Kind::Temperature, true},
        {"outdoorHumidity", "Outdoor Humidity", Kind::Humidity, true},
        {"outdoorDewPoint", "Outdoor Dew Point", Kind::Temperature, true},
        {"outdoorHeatIndex", "Outdoor Heat Index", Kind::Temperature, true},
        {"temperatureSensorState", "Temperature Sensor State", Kind::State, true},
    };
    // The numbers run from 1 to 10 to match the keys setChannelReading() puts together for
    // channels 2 to 11.
    for (int i = 1; i <= 10; ++i)
      l.append({QStringLiteral("extraTemperature%1").arg(i), QStringLiteral("Extra Temperature %1").arg(i),
                Kind::Temperature, false});
    for (int i = 1; i <= 10; ++i)
      l.append({QStringLiteral("extraHumidity%1").arg(i), QStringLiteral("Extra Humidity %1").arg(i), Kind::Humidity,
                false});
    l.append({
        {"windSpeed", "Wind Speed", Kind::Speed, true},
        {"windGust", "Wind Gust", Kind::Speed, true},
        {"windDirection", "Wind Direction", Kind::Direction, true},
        {"windChill", "Wind Chill", Kind::Temperature, true},
        {"windSensorPower", "Wind Sensor Power", Kind::Volts, true},
        {"rainRate", "Rain Rate", Kind::Length, true},
        {"hourRain", "Hour Rain", Kind::Length, true},
        {"dayRain", "Day Rain", Kind::Length, true},
        {"totalRain", "Total Rain", Kind::Length, true},
        {"rainSensorState", "Rain Sensor State", Kind::State, true},
        {"rainSensorPower", "Rain Sensor Power", Kind::Volts, true},
        {"uvIndex", "UV Index", Kind::UVIndex, false},
    });
    return l;
  }();
  return list;
}

std::unique_ptr<CXProperty> makeProperty(const LiveProperty& row) {
  switch (row.kind) {
    case Kind::Pressure:
      return CXProperty::pressurePropertyNamed(row.key, row.name);
    case Kind::Text:
      return CXProperty::stringPropertyNamed(row.key, row.name);
    case Kind::Temperature:
      return CXProperty::temperaturePropertyNamed(row.key, row.name);
    case Kind::Humidity:
      return CXProperty::humidityPropertyNamed(row.key, row.name);
    case Kind::State:
      return CXProperty::propertyNamed(row.key, row.name, 0.0, 5.0);
    case Kind::Speed:
      return CXProperty::velocityPropertyNamed(row.key, row.name);
    case Kind::Direction:
      return CXProperty::directionPropertyNamed(row.key, row.name);
    case Kind::Volts:
      return CXProperty::electromotiveForcePropertyNamed(row.key, row.name);
    case Kind::Length:
      return CXProperty::lengthPropertyNamed(row.key, row.name);
    case Kind::UVIndex:
      return CXProperty::propertyNamed(row.key, row.name, 0.0, 15.0);
  }
  // Reached only by a kind without a case above. initializeProperties() uses the result unchecked,
  // so each kind in the table needs its case.
  return nullptr;
}

// The site-dictionary entries of a kind (text, state and UV index: the value's own text under
// the bare key).
SiteEntries siteEntriesOf(Kind kind) {
  switch (kind) {
    case Kind::Pressure:
      return SiteEntries::Pressure;
    case Kind::Temperature:
      return SiteEntries::Temperature;
    case Kind::Humidity:
      return SiteEntries::Humidity;
    case Kind::Speed:
      return SiteEntries::Speed;
    case Kind::Length:
      return SiteEntries::Length;
    case Kind::Direction:
      return SiteEntries::Direction;
    case Kind::Volts:
      return SiteEntries::Voltage;
    case Kind::Text:
    case Kind::State:
    case Kind::UVIndex:
      break;
  }
  return SiteEntries::BareKey;
}

// Two hex digits a byte with spaces between: the bytes 0x01 and 0xAB give "01 ab".
QString packetText(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ')); }

}  // namespace

OSWMR100Agent::OSWMR100Agent() = default;
OSWMR100Agent::~OSWMR100Agent() = default;

void OSWMR100Agent::initCommon() {
  USBAgent::initCommon();
  setVendorID(kVendorID);
  setProductID(kProductID);
  setStationName(agentName());
  setStationImage(agentImage());
}

bool OSWMR100Agent::initWithDB(DBManager* db) {
  if (!USBAgent::initWithDB(db)) return false;
  // No archive here, so the null coder is passed on. The properties have to be added before the
  // tables are created, since the tables are made from properties(). Without a database that step
  // is skipped and the agent is still set up.
  initializeProperties(nullptr);
  if (db) db->createDatabaseTables(properties());
  createPlugInManager();
  return true;
}

void OSWMR100Agent::initializeProperties(KeyedUnarchiver* coder) {
  for (const LiveProperty& row : liveProperties()) {
    // A key the archive does not supply falls through to a new property with the table's defaults,
    // so the agent ends up with the full set in table order either way.
    std::unique_ptr<CXProperty> property = archivedProperty(coder, row.key);
    if (!property) {
      property = makeProperty(row);
      property->setVisible(row.shown);
    }
    addProperty(std::move(property));
  }
  setupScripting();
}

void OSWMR100Agent::encodeWithCoder(KeyedArchiver& coder) const {
  USBAgent::encodeWithCoder(coder);
  encodeProperties(coder);
}

void OSWMR100Agent::initWithCoder(KeyedUnarchiver& coder) {
  USBAgent::initWithCoder(coder);
  // The archive's counterpart of initWithDB(): properties come from the coder where it has them,
  // and the plug-in manager is decoded instead of created. No tables are made on this path.
  initializeProperties(&coder);
  decodePlugInManager(coder);
}

OptionalError OSWMR100Agent::start() {
  OptionalError error = USBAgent::start();
  // The framer is reset only if the base started; otherwise its error goes back unchanged.
  if (!error) resetState();
  return error;
}

void OSWMR100Agent::resetState() { framer_.reset(); }

void OSWMR100Agent::openAndInitDevice(int result, HIDDeviceManager* sender, HIDDevice& device) {
  USBAgent::openAndInitDevice(result, sender, device);
  // The framer is reset before the start report goes out, so that what the console sends in answer
  // is not joined to bytes left from an earlier session. The named byte array keeps the data alive
  // while sendReport() reads it through the pointer.
  resetState();
  const QByteArray start = startReport();
  sendReport(reinterpret_cast<const quint8*>(start.constData()), start.size());
}

void OSWMR100Agent::incomingDataCallback(const QByteArray& report) {
  USBAgent::incomingDataCallback(report);
  // Reports and packets do not line up: one report may complete no packet, or several, which are
  // then handled in order.
  const QList<QByteArray> packets = framer_.feed(report);
  // Compares the framer's running count with the one last logged, so a report gives at most one
  // notice however many packets it cut.
  if (framer_.cutPackets() != cutPacketsLogged_) {
    cutPacketsLogged_ = framer_.cutPackets();
    logMessage(QVLog::kNotice, QStringLiteral("Packet cut short by the start of the next one... packet disregarded."));
  }
  for (const QByteArray& packet : packets) handlePacket(packet);
}

// Checks the packet, applies it to the live properties and, if applyPacket() says so, pushes the
// new values and makes a fresh report. Status, progress and transaction counts are not set here
// directly but queued to the agent's own event loop, in the order posted.
void OSWMR100Agent::handlePacket(const QByteArray& packet) {
  logMessage(QVLog::kDebug, QStringLiteral("Packet received: %1").arg(packetText(packet)));
  // The queued calls run later, when the agent may be gone; the guarded pointer is then null and
  // they do nothing.
  QPointer<OSWMR100Agent> self(this);
  if (!checksumMatches(packet)) {
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (!self) return;
          self->setFailedTransactions(self->failedTransactions() + 1);
          self->setLastFailedTransaction(Clock::now());
          self->setProgress(1.0);
          self->logMessage(QVLog::kError, QStringLiteral("Bad checksum... packet disregarded."));
        },
        Qt::QueuedConnection);
    return;
  }
  logMessage(QVLog::kInfo, QStringLiteral("Data received from %1").arg(stationName()));
  QString status;
  const bool pushed = applyPacket(packet, status);
  QMetaObject::invokeMethod(
      this,
      [self, status] {
        if (!self) return;
        self->setStatus(status);
        self->logMessage(QVLog::kInfo, status);
      },
      Qt::QueuedConnection);
  // Such a packet still shows its status but does not count as a successful transaction, and
  // nothing is pushed.
  if (!pushed) return;
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        self->setSuccessfulTransactions(self->successfulTransactions() + 1);
        self->setLastSuccessfulTransaction(Clock::now());
        self->setProgress(1.0);
      },
      Qt::QueuedConnection);
  // Runs at once, without waiting for the queued calls above, so the report may be generated
  // before the transaction count has gone up.
  push();
  setReport(reporter_.generateReport(*this));
}

void OSWMR100Agent::setValue(const char* key, const std::optional<double>& value) {
  // A reading the packet does not carry leaves the property at its last value instead of clearing
  // it.
  if (!value) return;
  if (CXProperty* property = live(QString::fromLatin1(key))) property->setValue(*value);
}

void OSWMR100Agent::computeDerived(const char* key, const char* temperatureKey, const char* otherKey,
                                   DerivedReading reading) {
  // Works from the live properties, not from the packet, so callers have to set the inputs first.
  // An input missing from the packet counts with its last value.
  setDerivedReading(live(QString::fromLatin1(key)), reading, live(QString::fromLatin1(temperatureKey)),
                    live(QString::fromLatin1(otherKey)));
}

// Channel 0 is the indoor sensor, 1 the outdoor one and 2 to 11 the extra sensors; higher channels
// are ignored. Only the first two have derived readings.
void OSWMR100Agent::setChannelReading(int channel, double temperature, const std::optional<double>& humidity) {
  if (channel == 0) {
    setValue("indoorTemperature", temperature);
    setValue("indoorHumidity", humidity);
    computeDerived("indoorDewPoint", "indoorTemperature", "indoorHumidity", DerivedReading::DewPoint);
    computeDerived("indoorHeatIndex", "indoorTemperature", "indoorHumidity", DerivedReading::HeatIndex);
  } else if (channel == 1) {
    setValue("outdoorTemperature", temperature);
    setValue("outdoorHumidity", humidity);
    computeDerived("outdoorDewPoint", "outdoorTemperature", "outdoorHumidity", DerivedReading::DewPoint);
    // Wind chill depends on two kinds of packet, so it is worked out here for a new temperature
    // and again in applyPacket() for a new wind speed.
    computeDerived("windChill", "outdoorTemperature", "windSpeed", DerivedReading::WindChill);
    computeDerived("outdoorHeatIndex", "outdoorTemperature", "outdoorHumidity", DerivedReading::HeatIndex);
  } else if (channel <= 11) {
    // Channel 2 sets extraTemperature1, channel 11 sets extraTemperature10.
    const int n = channel - 1;
    setValue(QStringLiteral("extraTemperature%1").arg(n).toLatin1().constData(), temperature);
    setValue(QStringLiteral("extraHumidity%1").arg(n).toLatin1().constData(), humidity);
  }
}

double OSWMR100Agent::dayRainFromTotal(double total, const QDateTime& time) {
  if (!rainContinued_) {
    // Set before the lookup, so the database is asked once at most. Stored totals from the same
    // day let the count go on after a restart: a total of 12.40 with 0.30 for the day puts the
    // start at 12.10. Totals of another day are not used.
    rainContinued_ = true;
    if (db()) {
      if (const std::optional<StoredRainTotals> stored = storedRainTotals(*db(), time); stored && stored->sameDay) {
        previousTotalRain_ = stored->total;
        previousTotalRainTime_ = stored->time;
        totalRainAtStartOfDay_ = stored->total - stored->dayRain;
      }
    }
  }
  // With nothing to go on from, or on the first packet of a new day, this total becomes the start
  // and the day's rain is 0. The day test has to come before the reset test, or a reset overnight
  // would carry yesterday's rain over.
  if (!previousTotalRain_ || !totalRainAtStartOfDay_ || !QVDate::isSameDayAsDate(previousTotalRainTime_, time)) {
    totalRainAtStartOfDay_ = total;
  } else if (total < *previousTotalRain_) {
    // The console's total was reset and counts again from 0: the day's rain so far stays.
    totalRainAtStartOfDay_ = -(*previousTotalRain_ - *totalRainAtStartOfDay_);
  }
  previousTotalRain_ = total;
  previousTotalRainTime_ = time;
  // In the console's hundredths of an inch.
  return std::max(0.0, std::round((total - *totalRainAtStartOfDay_) * 100.0) / 100.0);
}

// Sets the properties one packet carries and returns whether they should be pushed now. The status
// is filled in before decoding, so a known packet type reports itself even when its content is
// rejected.
bool OSWMR100Agent::applyPacket(const QByteArray& packet, QString& status) {
  const auto debug = [this](const char* text) { logMessage(QVLog::kDebug, QString::fromLatin1(text)); };
  // The second byte is the packet type. The cast is needed because char may be signed, and a type
  // of 0x80 or above would then match no case.
  switch (static_cast<std::uint8_t>(packet[1])) {
    case kRain: {
      debug("WMR100N_DATA_RAIN");
      status = QStringLiteral("Receiving RAIN data.");
      const std::optional<RainPacket> rain = decodeRain(packet);
      // Rejected before any property is set, so a bad total does not leave a new rate beside old
      // totals. Past this point totalRain is dereferenced, so decodeRain() has to have filled it.
      if (!rain || rain->totalTooLarge) return false;
      setValue("rainRate", rain->rate);
      setValue("hourRain", rain->hourRain);
      const QDateTime now = Clock::now();
      setValue("dayRain", dayRainFromTotal(*rain->totalRain, now));
      setValue("totalRain", rain->totalRain);
      return true;
    }
    case kTemperatureHumidity: {
      debug("WMR100N_DATA_TEMP_HUMIDITY");
      status = QStringLiteral("Receiving TEMPERATURE data.");
      const std::optional<TemperaturePacket> t = decodeTemperatureHumidity(packet);
      if (!t) return false;
      setChannelReading(t->channel, t->temperature, t->humidity);
      return true;
    }
    case kTemperatureWater: {
      debug("WMR100N_DATA_TEMP_WATER");
      status = QStringLiteral("Receiving TEMPERATURE/RAIN data.");
      const std::optional<TemperaturePacket> t = decodeTemperatureWater(packet);
      if (!t) return false;
      // This packet type has no humidity to pass on, so the channel's last humidity stays.
      setChannelReading(t->channel, t->temperature, std::nullopt);
      return true;
    }
    case kBarometer: {
      debug("WMR100N_DATA_BARO");
      status = QStringLiteral("Receiving BAROMETRIC data.");
      const std::optional<BarometerPacket> baro = decodeBarometer(packet);
      if (!baro) return false;
      // The first field is the pressure at the station, the second the one reduced to sea level;
      // without the second the relative pressure keeps the first.
      setValue("absoluteBarometricPressure", baro->firstPressure);
      // Written first as a fallback; the second pressure below replaces it if there is one, so the
      // order of these calls matters.
      setValue("relativeBarometricPressure", baro->firstPressure);
      if (CXProperty* forecast = live(QStringLiteral("forecast")))
        forecast->setStringValue(forecastString(baro->forecastCode));
      setValue("relativeBarometricPressure", baro->secondPressure);
      if (const CXProperty* relative = live(QStringLiteral("relativeBarometricPressure")))
        logMessage(QVLog::kDebug, QStringLiteral("barometricPressure = %1").arg(relative->unitStringValueWithUnit()));
      return true;
    }
    case kUV: {
      debug("WMR100N_DATA_MINUTE (ignored)");
      status = QStringLiteral("Receiving TIME/UV data.");
      const std::optional<int> uv = decodeUV(packet);
      if (!uv) return false;
      setValue("uvIndex", double(*uv));
      logMessage(QVLog::kDebug, QStringLiteral("uvIndex = %1").arg(*uv));
      // Goes out with the next push.
      return false;
    }
    case kWind: {
      debug("WMR100N_DATA_WIND");
      status = QStringLiteral("Receiving WIND data.");
      const std::optional<WindPacket> wind = decodeWind(packet);
      if (!wind) return false;
      setValue("windDirection", wind->direction);
      setValue("windGust", wind->gust);
      setValue("windSpeed", wind->average);
      // Has to follow the windSpeed line above, as the chill is computed from the property's
      // current value.
      computeDerived("windChill", "outdoorTemperature", "windSpeed", DerivedReading::WindChill);
      const auto text = [this](const char* key) { return live(QString::fromLatin1(key))->unitStringValueWithUnit(); };
      logMessage(QVLog::kDebug, QStringLiteral("windDirection = %1, windSpeed = %2, windGust = %3")
                                    .arg(text("windDirection"), text("windSpeed"), text("windGust")));
      return true;
    }
    case kClock:
      debug("WMR100N_DATA_CLOCK (ignored)");
      status = QStringLiteral("Receiving CLOCK data.");
      return false;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Groups, site dictionary

QList<CXProperty*> OSWMR100Agent::temperatureProperties() const {
  // Outdoor comes first here, the reverse of liveProperties(), and the extra channels are left
  // out.
  return {live(QStringLiteral("outdoorTemperature")), live(QStringLiteral("indoorTemperature"))};
}

QList<CXProperty*> OSWMR100Agent::windProperties() const {
  return {live(QStringLiteral("windSpeed")), live(QStringLiteral("windGust"))};
}

// Only the running total belongs to the group, not the rate or the hour and day amounts.
QList<CXProperty*> OSWMR100Agent::rainProperties() const { return {live(QStringLiteral("totalRain"))}; }

QList<CXProperty*> OSWMR100Agent::humidityProperties() const {
  return {live(QStringLiteral("outdoorHumidity")), live(QStringLiteral("indoorHumidity"))};
}

QVariantMap OSWMR100Agent::siteDictionary() const {
  // Starts from the base's entries and adds those of each property, in table order and in the form
  // its kind calls for.
  QVariantMap dictionary = USBAgent::siteDictionary();
  for (const LiveProperty& row : liveProperties())
    if (const CXProperty* property = live(row.key)) addSiteEntries(dictionary, *property, siteEntriesOf(row.kind));
  return dictionary;
}
