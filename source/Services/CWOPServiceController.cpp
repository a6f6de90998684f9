#include "CWOPServiceController.h"

#include <QCoreApplication>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>

#include "APRSCallSign.h"
#include "Agents/WeatherAgent.h"
#include "CXProperty.h"
#include "Clock.h"
#include "QVLog.h"
#include "TextNumber.h"
#include "UserDefaults.h"

namespace {

const QString kServerDefaultsKey = QStringLiteral("CWOPServer");
const QString kLedGreen = QStringLiteral("LED-Green");
const QString kLedOrange = QStringLiteral("LED-Orange");
// The read after the report only keeps the connection attentive until we close it.
constexpr double kTrailingReadSeconds = 10.0;

struct ServerAddress {
  QString host;
  quint16 port = CWOPServiceController::kPort;
};

ServerAddress serverAddress(const QString& server) {
  ServerAddress address{server.trimmed()};
  const qsizetype colon = address.host.lastIndexOf(QLatin1Char(':'));
  // "host:port"; a text with more colons is an IPv6 address without a port.
  if (colon > 0 && address.host.indexOf(QLatin1Char(':')) == colon) {
    bool ok = false;
    const uint port = address.host.mid(colon + 1).toUInt(&ok);
    if (ok && port > 0 && port <= 65535) {
      address.port = static_cast<quint16>(port);
      address.host.truncate(colon);
    }
  }
  return address;
}

CXProperty* firstPresent(const QHash<QString, CXProperty*>& properties, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (CXProperty* property = properties.value(QString::fromLatin1(key))) return property;
  }
  return nullptr;
}

// The reading of the first key present, rounded to a whole number, when that property is valid.
std::optional<long> roundedReading(const QHash<QString, CXProperty*>& properties,
                                   std::initializer_list<const char*> keys, double (CXProperty::*reader)() const,
                                   double factor = 1.0) {
  const CXProperty* property = firstPresent(properties, keys);
  if (!property || !property->isValid() || property->isStringProperty()) return std::nullopt;
  const double reading = (property->*reader)() * factor;
  if (!std::isfinite(reading)) return std::nullopt;
  // Rounded first, limited after, so that a reading just below a limit that rounds onto it is
  // written as the limit's form (99.6 % humidity as 100 %, 999.6 W/m² as 1000 W/m²). Rounded as
  // the packet's "%03.0f" fields are by printf: an exact half goes to the even neighbour (a wind
  // from 202.5° is "202", not "203").
  return static_cast<long>(std::nearbyint(std::clamp(reading, -1.0e9, 1.0e9)));
}

// A position in the APRS form: degrees, minutes and hundredths of a minute, rounded to the
// nearest hundredth so that 45.3° reads 45°18.00' and not 45°17.99'. APRS parsers refuse 90° of
// latitude and 180° of longitude, so what rounds to them (or past) is kept at 89°59.99' and
// 179°59.99'.
QByteArray aprsCoordinate(double decimalDegrees, int degreeDigits, char positive, char negative) {
  if (!std::isfinite(decimalDegrees)) decimalDegrees = 0.0;
  const long long limitHundredths = (degreeDigits == 2 ? 90LL : 180LL) * 6000 - 1;
  decimalDegrees = std::clamp(decimalDegrees, -180.0, 180.0);
  const long long hundredths = std::min(std::llround(std::fabs(decimalDegrees) * 6000.0), limitHundredths);
  const long long degrees = hundredths / 6000;
  const long long minutes = (hundredths % 6000) / 100;
  const long long fraction = hundredths % 100;
  return QByteArray::number(degrees).rightJustified(degreeDigits, '0') +
         QByteArray::number(minutes).rightJustified(2, '0') + '.' +
         QByteArray::number(fraction).rightJustified(2, '0') + (decimalDegrees < 0.0 ? negative : positive);
}

// A whole number in a field of `digits` places, within the range the field can carry; a minus
// sign takes one of the places (-5 in three places is "-05").
QByteArray fixedField(long value, int digits, long minimum, long maximum) {
  value = std::clamp(value, minimum, maximum);
  if (value < 0) return '-' + QByteArray::number(-value).rightJustified(digits - 1, '0');
  return QByteArray::number(value).rightJustified(digits, '0');
}

}  // namespace

const QString CWOPServiceController::kDefaultServer = QStringLiteral("cwop.aprs.net");

CWOPServiceController::CWOPServiceController() = default;

CWOPServiceController::~CWOPServiceController() {
  // The base's destructor stops only what the base owns; the socket goes here.
  const QSignalBlocker blocker(this);
  stop();
}

void CWOPServiceController::initWithAgent(WeatherAgent* agent) {
  ServiceController::initWithAgent(agent);
  setUpdateInterval(kUpdateIntervalSeconds);
}

void CWOPServiceController::initCommon() {
  const QString configured = UserDefaults::standard().stringForKey(kServerDefaultsKey).trimmed();
  setServer(configured.isEmpty() ? kDefaultServer : configured);
  setStatus(QString());
  setSuccessfulTransactions(0);
  setFailedTransactions(0);
}

void CWOPServiceController::setServer(const QString& server) {
  if (server_ == server) return;
  server_ = server;
  emit serverChanged(server_);
}

void CWOPServiceController::setNumber(const QString& number) {
  if (number_ == number) return;
  number_ = number;
  emit numberChanged(number_);
}

void CWOPServiceController::setStationCode(const QString& code) {
  if (stationCode_ == code) return;
  stationCode_ = code;
  emit stationCodeChanged(stationCode_);
}

void CWOPServiceController::start() {
  if (hasSocket()) return;
  createSocket();
  ServiceController::start();
  // A service that could not start (no interval) keeps no socket, so that a later start, once
  // an interval is set, is not taken for a second one.
  if (!isRunning()) releaseSocket();
}

void CWOPServiceController::stop() {
  // The stopped look first; the connection that ends with it changes nothing afterwards.
  ServiceController::stop();
  releaseSocket();
}

void CWOPServiceController::createSocket() {
  socket_ = std::make_unique<AsyncSocket>(this);
}

void CWOPServiceController::releaseSocket() {
  responseTimer_.stop();
  ++runGeneration_;
  connectionOpen_ = false;
  if (!socket_) return;
  // Whatever the connection was doing, its end is not an outcome of this service any more.
  socket_->setDelegate(nullptr);
  socket_->disconnect();
  // We may be inside one of the socket's own callbacks.
  socket_.release()->deleteLater();
}

void CWOPServiceController::sendToService() {
  if (!socket_ || !agent()) return;
  const std::optional<QDateTime> lastSuccess = lastSuccessfulTransaction();
  const std::optional<QDateTime> lastPush = agent()->lastPushTime();
  if (lastSuccess && lastPush && *lastPush < *lastSuccess) {
    logMessage(QVLog::kDebug,
               QStringLiteral("Weather data hasn't changed since last Transaction -- not Transactioning."));
    return;
  }
  // A connection of the previous cycle is still under way; it ends within seconds, and the next
  // tick reports the readings.
  if (connectionOpen_) return;
  // APRS-IS and the parsers of its feed drop a report whose source is no call sign: the user
  // learns why nothing arrives instead of a success for a report nobody keeps.
  if (const APRSCallSign::Check id = APRSCallSign::check(number_); id.form != APRSCallSign::Form::Valid) {
    setStatus(QStringLiteral("Not sent: %1").arg(id.reason));
    logMessage(QVLog::kError, status());
    setLedStatus(kLedOrange);
    setProgress(1.0);
    setFailedTransactions(failedTransactions() + 1);
    setLastFailedTransaction(Clock::now());
    return;
  }

  const ServerAddress address = serverAddress(server_);
  connectionFailed_ = false;
  reportWritten_ = false;
  if (const OptionalError refused = socket_->connectToHost(address.host, address.port, kConnectTimeoutSeconds)) {
    logMessage(QVLog::kDebug,
               QStringLiteral("Could not start connecting to %1: %2").arg(address.host, refused->description));
    return;
  }
  connectionOpen_ = true;
}

void CWOPServiceController::queueStatusStep(std::function<void()> step) {
  QMetaObject::invokeMethod(
      this,
      [this, generation = runGeneration_, step = std::move(step)] {
        if (generation == runGeneration_) step();
      },
      Qt::QueuedConnection);
}

void CWOPServiceController::startResponseTimer(void (CWOPServiceController::*action)()) {
  responseTimer_.stop();
  responseTimer_.disconnect();
  responseTimer_.setSingleShot(true);
  // A coarse timer may fire a little early; the server is owed its full pause.
  responseTimer_.setTimerType(Qt::PreciseTimer);
  connect(&responseTimer_, &ClockTimer::timeout, this, action);
  responseTimer_.start(static_cast<int>(responseSeconds_ * 1000.0));
}

// ---- the connection ------------------------------------------------------------------------------

void CWOPServiceController::didConnectToHost(AsyncSocket& sock, const QString& host, quint16 port) {
  if (&sock != socket_.get()) return;
  queueStatusStep([this, host, port] {
    setStatus(QStringLiteral("Connected to the server %1:%2").arg(host, QString::number(port)));
    logMessage(QVLog::kInfo, status());
  });
  sendCredentialsToCWOP();
}

void CWOPServiceController::sendCredentialsToCWOP() {
  if (!socket_) return;
  const QByteArray line = loginLine();
  socket_->writeData(line, -1.0, kLoginWriteTag);
  queueStatusStep([this] {
    setStatus(QStringLiteral("Sending login string."));
    setProgress(0.33);
    logMessage(QVLog::kInfo, status());
  });
  logMessage(QVLog::kDebug, QStringLiteral("Sending login string: %1").arg(QString::fromLatin1(line.trimmed())));
}

void CWOPServiceController::didWriteData(AsyncSocket& sock, long tag) {
  if (&sock != socket_.get()) return;
  if (tag == kLoginWriteTag) {
    socket_->readDataWithTimeout(responseSeconds_, kLoginAnswerReadTag);
  } else if (tag == kWeatherDataWriteTag) {
    reportWritten_ = true;
    socket_->readDataWithTimeout(kTrailingReadSeconds, kTrailingReadTag);
    // The server gets its pause after the report before the hang-up.
    startResponseTimer(&CWOPServiceController::disconnectFromCWOP);
  }
}

void CWOPServiceController::didReadData(AsyncSocket& sock, const QByteArray&, long tag) {
  if (&sock != socket_.get()) return;
  // The server has taken the login; it wants a moment before the report.
  if (tag == kLoginAnswerReadTag) startResponseTimer(&CWOPServiceController::sendDataToCWOP);
}

void CWOPServiceController::sendDataToCWOP() {
  responseTimer_.stop();
  if (!socket_ || !socket_->isConnected()) return;
  const QByteArray packet = weatherPacket();
  logMessage(QVLog::kDebug, QStringLiteral("Sending data string: %1").arg(QString::fromLatin1(packet.trimmed())));
  // The hang-up waits for the report to be out; a server that never takes it ends the
  // connection with a write time-out instead.
  socket_->writeData(packet, kTrailingReadSeconds, kWeatherDataWriteTag);
  queueStatusStep([this] {
    setStatus(QStringLiteral("Sending weather data."));
    logMessage(QVLog::kInfo, status());
    setProgress(0.66);
  });
  // The pause before the hang-up starts once the report is out (didWriteData): counted from
  // here, a slow machine could hang up before the report had left, and lose it.
}

void CWOPServiceController::disconnectFromCWOP() {
  responseTimer_.stop();
  if (socket_) socket_->disconnect();
}

void CWOPServiceController::willDisconnectWithError(AsyncSocket& sock, const Error&) {
  if (&sock != socket_.get()) return;
  connectionFailed_ = true;
  queueStatusStep([this] { recordConnectionFailure(); });
}

void CWOPServiceController::didDisconnect(AsyncSocket& sock) {
  if (&sock != socket_.get()) return;
  responseTimer_.stop();
  connectionOpen_ = false;
  setProgress(1.0);
  if (connectionFailed_) return;
  if (!reportWritten_) {
    // The server let us go before the report was out: nothing reached CWOP.
    queueStatusStep([this] { recordConnectionFailure(); });
    return;
  }
  queueStatusStep([this] {
    setStatus(QStringLiteral("Disconnected from server."));
    logMessage(QVLog::kInfo, status());
    setSuccessfulTransactions(successfulTransactions() + 1);
    setLedStatus(kLedGreen);
    setLastSuccessfulTransaction(Clock::now());
  });
}

void CWOPServiceController::recordConnectionFailure() {
  setStatus(QStringLiteral("Disconnected from server with error."));
  logMessage(QVLog::kError, status());
  setLedStatus(kLedOrange);
  setFailedTransactions(failedTransactions() + 1);
  setLastFailedTransaction(Clock::now());
}

// ---- what is sent --------------------------------------------------------------------------------

QByteArray CWOPServiceController::callSign() const {
  QByteArray sign;
  for (const QChar c : number_) {
    if (c.unicode() > 0x20 && c.unicode() < 0x7f) sign += static_cast<char>(c.unicode());
  }
  // Call signs are upper case on the air; "cw1234" is the station CW1234.
  return sign.toUpper();
}

QByteArray CWOPServiceController::loginLine() const {
  return "user " + callSign() + " pass -1 vers cirrolux " + QCoreApplication::applicationVersion().toLatin1() + "\r\n";
}

QByteArray CWOPServiceController::weatherPacket() const {
  static const QHash<QString, CXProperty*> kNoProperties;
  const QHash<QString, CXProperty*>& properties = agent() ? agent()->propertiesDictionary() : kNoProperties;
  const double latitude = agent() ? leadingDouble(agent()->siteLatitude().value_or(QString())) : 0.0;
  const double longitude = agent() ? leadingDouble(agent()->siteLongitude().value_or(QString())) : 0.0;

  QByteArray packet = callSign() + ">APRS,TCPIP*:@" +
                      Clock::now().toUTC().toString(QStringLiteral("ddHHmm")).toLatin1() + 'z' +
                      aprsCoordinate(latitude, 2, 'N', 'S') + '/' + aprsCoordinate(longitude, 3, 'E', 'W');

  // Wind and temperature are always present in a weather report: zeros for a missing wind,
  // dots for an unknown temperature.
  const auto direction = roundedReading(properties, {"windDirection"}, &CXProperty::degreesValue);
  packet += '_' + (direction ? fixedField(*direction, 3, 0, 360) : QByteArray("000"));
  const auto speed = roundedReading(properties, {"windSpeed"}, &CXProperty::milesPerHourValue);
  packet += '/' + (speed ? fixedField(*speed, 3, 0, 999) : QByteArray("000"));
  const auto gust = roundedReading(properties, {"windGust", "tenMinuteWindGust"}, &CXProperty::milesPerHourValue);
  packet += 'g' + (gust ? fixedField(*gust, 3, 0, 999) : QByteArray("000"));
  const auto temperature =
      roundedReading(properties, {"outdoorTemperature", "temperature", "temperature1"}, &CXProperty::fahrenheitValue);
  packet += 't' + (temperature ? fixedField(*temperature, 3, -99, 999) : QByteArray("..."));

  if (const auto rain = roundedReading(properties, {"dayRain"}, &CXProperty::inchesValue, 100.0))
    packet += 'P' + fixedField(*rain, 3, 0, 999);
  if (const auto humidity = roundedReading(properties, {"outdoorHumidity", "humidity"}, &CXProperty::percentValue)) {
    // APRS writes 100 % as 00; a reading that rounds to 0 % is written as the lowest humidity
    // the field can carry, since 00 would claim saturation.
    const long percent = std::clamp(*humidity, 1L, 100L);
    packet += 'h' + (percent == 100 ? QByteArray("00") : fixedField(percent, 2, 1, 99));
  }
  if (const auto pressure =
          roundedReading(properties, {"relativeBarometricPressure"}, &CXProperty::millibarsValue, 10.0))
    packet += 'b' + fixedField(*pressure, 5, 0, 99999);
  if (const auto solar = roundedReading(properties, {"solarRadiation"}, &CXProperty::wattsPerSquareMeterValue)) {
    const long watts = std::clamp(*solar, 0L, 1999L);
    // Three digits carry up to 999 W/m²; "l" carries 1000 and more, less 1000.
    packet += watts < 1000 ? 'L' + fixedField(watts, 3, 0, 999) : 'l' + fixedField(watts - 1000, 3, 0, 999);
  }

  packet += "cx" + stationCode_.toLatin1() + "\r\n";
  return packet;
}

void CWOPServiceController::encodeWithCoder(KeyedArchiver& coder) const {
  ServiceController::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("number"), number_);
}

void CWOPServiceController::initWithCoder(KeyedUnarchiver& coder) {
  ServiceController::initWithCoder(coder);
  initCommon();
  setNumber(coder.decodeString(QStringLiteral("number")));
}

void CWOPServiceController::takeLegacySettings(KeyedUnarchiver& agentCoder) {
  takeLegacyText(agentCoder, "cwopNumber", [this](const QString& text) { setNumber(text); }, [this] { return number(); });
  takeLegacyInterval(agentCoder, "cwopInterval");
}
