#include "HTTPStationAgent.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <cmath>

#include "CirroluxErrors.h"
#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "QVLog.h"
#include "SerialNetworkAgent.h"
#include "TimerClock.h"
#include "UserDefaults.h"

namespace {

// The entries a property of each kind adds besides "_Name" and "_Time": whether it has "_Unit",
// and the value entries (suffix, unit name; an empty unit is the value in the display unit).
struct TemplateEntry {
  const char* suffix;
  const char* unit;
};

struct TemplateEntries {
  bool hasUnit;
  std::vector<TemplateEntry> values;
};

TemplateEntries templateEntries(HTTPStationAgent::PropertyKind kind) {
  using Kind = HTTPStationAgent::PropertyKind;
  switch (kind) {
    case Kind::Temperature:
      return {true, {{"_Fahrenheit", "Fahrenheit"}, {"_Celsius", "Celsius"}}};
    case Kind::Humidity:
      return {true, {{"_Percent", ""}}};
    case Kind::Pressure:
      return {true, {{"_InchesOfMercury", "Inches Of Mercury"}, {"_Millibars", "Millibars"}}};
    case Kind::Speed:
      return {true,
              {{"_MilesPerHour", "Miles Per Hour"},
               {"_KilometersPerHour", "Kilometers Per Hour"},
               {"_MetersPerSecond", "Meters Per Second"},
               {"_Knots", "Knots"}}};
    case Kind::Direction:
      return {false, {{"_Degrees", ""}}};
    case Kind::Length:
      return {true,
              {{"_Inches", "Inches"},
               {"_Miles", "Miles"},
               {"_Millimeters", "Millimeters"},
               {"_Centimeters", "Centimeters"},
               {"_Kilometers", "Kilometers"}}};
    case Kind::Radiation:
      return {false, {{"_WattsPerSquareMeter", ""}}};
    case Kind::Voltage:
      return {false, {{"_Volts", ""}}};
    case Kind::Text:
    case Kind::Count:
      return {false, {{"", ""}}};
  }
  return {false, {}};
}

std::unique_ptr<CXProperty> makeProperty(const HTTPStationAgent::PropertyRow& row) {
  using Kind = HTTPStationAgent::PropertyKind;
  const QString key = QString::fromLatin1(row.key);
  const QString name = QString::fromUtf8(row.name);
  switch (row.kind) {
    case Kind::Temperature:
      return CXProperty::temperaturePropertyNamed(key, name);
    case Kind::Humidity:
      return CXProperty::humidityPropertyNamed(key, name);
    case Kind::Pressure:
      return CXProperty::pressurePropertyNamed(key, name);
    case Kind::Speed:
      return CXProperty::velocityPropertyNamed(key, name);
    case Kind::Direction:
      return CXProperty::directionPropertyNamed(key, name);
    case Kind::Length:
      return CXProperty::lengthPropertyNamed(key, name);
    case Kind::Radiation:
      return CXProperty::radiationPropertyNamed(key, name);
    case Kind::Voltage:
      return CXProperty::electromotiveForcePropertyNamed(key, name);
    case Kind::Text:
      return CXProperty::stringPropertyNamed(key, name);
    case Kind::Count:
      return CXProperty::propertyNamed(key, name, row.minimum, row.maximum);
  }
  return nullptr;
}

// The charset parameter of a Content-Type value, or empty.
QByteArray charsetOf(const QByteArray& contentType) {
  for (const QByteArray& part : contentType.split(';')) {
    const QByteArray trimmed = part.trimmed();
    if (!trimmed.toLower().startsWith("charset=")) continue;
    QByteArray name = trimmed.mid(8).trimmed();
    if (name.size() >= 2 && (name.startsWith('"') || name.startsWith('\''))) name = name.mid(1, name.size() - 2);
    return name;
  }
  return {};
}

// The encoding an XML document names in its declaration, or empty.
QByteArray declaredXmlEncoding(const QByteArray& body) {
  if (!body.startsWith("<?xml")) return {};
  const qsizetype end = body.indexOf("?>");
  if (end < 0) return {};
  static const QRegularExpression encoding(QStringLiteral("encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
  const QRegularExpressionMatch match = encoding.match(QString::fromLatin1(body.left(end)));
  return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

std::optional<QString> decodeWith(QStringDecoder& decoder, const QByteArray& body) {
  if (!decoder.isValid()) return std::nullopt;
  QString text = decoder.decode(body);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace

const QString HTTPStationAgent::kLedGreen = QStringLiteral("LED-Green");
const QString HTTPStationAgent::kLedOrange = QStringLiteral("LED-Orange");

HTTPStationAgent::HTTPStationAgent() = default;

HTTPStationAgent::~HTTPStationAgent() { clearOperation(true); }

// ---------------------------------------------------------------------------------------------
// Poll cycle

OptionalError HTTPStationAgent::start() {
  const bool wasRunning = isRunning();
  if (OptionalError error = WeatherAgent::start()) return error;
  // A running agent keeps its timer and its request.
  if (wasRunning && pollTimer_) return std::nullopt;
  pollCycleWillStart();
  delete pollTimer_;
  pollTimer_ = new ClockTimer(this);
  const double seconds = pollInterval() > 0.0 ? pollInterval() : 10.0;
  pollTimer_->setInterval(int(std::lround(seconds * 1000.0)));
  connect(pollTimer_, &ClockTimer::timeout, this, &HTTPStationAgent::poll);
  pollTimer_->start();
  poll();
  return std::nullopt;
}

OptionalError HTTPStationAgent::stop() {
  if (pollTimer_) {
    pollTimer_->stop();
    pollTimer_->deleteLater();
    pollTimer_ = nullptr;
  }
  clearOperation(true);
  return WeatherAgent::stop();
}

void HTTPStationAgent::poll() {
  // Skipped, never queued: one request at a time.
  if (operation_ || !isRunning()) return;
  QString problem;
  const std::optional<PollRequest> target = pollRequest(problem);
  pollWillStart();
  if (!target) {
    pollCannotBegin(problem);
    return;
  }
  QNetworkRequest request = target->request;
  request.setUrl(target->url);
  auto operation = std::make_shared<HTTPOperation>(request);
  operation->setEncodedURL(target->url.toEncoded());
  operation->setTimeoutInterval(requestTimeout_);
  operation->setMaximumResponseSize(maximumDocumentSize_);
  if (!target->loggableURL.isEmpty()) operation->setLoggableURL(target->loggableURL);
  operation->setDelegate(this);
  operation_ = operation;
  operation->start();
}

void HTTPStationAgent::pollCannotBegin(const QString& problem) {
  logMessage(QVLog::kError, problem);
  Error error = CirroluxErrors::badNetworkAddress();
  if (!problem.isEmpty()) error.failureReason = problem;
  pollDidFail(error);
}

void HTTPStationAgent::connectionDidComplete(HTTPOperation& operation, const OptionalError& error) {
  if (&operation != operation_.get()) return;
  // Held until the handling is done; the next tick may send a new request from now on.
  const std::shared_ptr<HTTPOperation> finished = std::move(operation_);
  finished->setDelegate(nullptr);
  if (error) {
    pollDidFail(*error);
    return;
  }
  handleReply(finished->responseBody(), finished->responseContentType());
}

void HTTPStationAgent::clearOperation(bool cancel) {
  if (!operation_) return;
  const std::shared_ptr<HTTPOperation> operation = std::move(operation_);
  operation->setDelegate(nullptr);
  if (cancel) operation->cancel();
}

// ---------------------------------------------------------------------------------------------
// Site set-up

void HTTPStationAgent::initStationIdentity() {
  setStationName(agentName());
  setStationImage(agentImage());
}

void HTTPStationAgent::initializeProperties(KeyedUnarchiver* coder) { createProperties(propertySpecs(), coder); }

void HTTPStationAgent::completeNewSite(DBManager* db) {
  initializeProperties(nullptr);
  if (db) db->createDatabaseTables(properties());
  createPlugInManager();
}

void HTTPStationAgent::completeDecodedSite(KeyedUnarchiver& coder) {
  initializeProperties(&coder);
  decodePlugInManager(coder);
}

QString HTTPStationAgent::configuredSetting(const QString& key, const QString& fallback) {
  const QString configured = UserDefaults::standard().stringForKey(key).trimmed();
  return configured.isEmpty() ? fallback : configured;
}

QVariantMap HTTPStationAgent::siteDictionary() const {
  QVariantMap dictionary = WeatherAgent::siteDictionary();
  addTemplateEntries(dictionary, propertySpecs());
  return dictionary;
}

// ---------------------------------------------------------------------------------------------
// Addresses and replies

std::optional<HTTPStationAgent::PollRequest> HTTPStationAgent::stationRequest(const QString& address,
                                                                              quint16 defaultPort,
                                                                              const QString& encodedPath,
                                                                              QString& problem,
                                                                              const QString& encodedQuery) {
  const std::optional<QUrl> url = stationURL(address, defaultPort, encodedPath, encodedQuery);
  if (!url) {
    problem = QStringLiteral("The station address \"%1\" is not a host name with an optional port.").arg(address);
    return std::nullopt;
  }
  return PollRequest{*url, QNetworkRequest(), QString()};
}

void HTTPStationAgent::logUnreadableDocument(const QString& document, const QString& reason,
                                             const QByteArray& body) const {
  logMessage(QVLog::kDebug, QStringLiteral("Unreadable %1 (%2): %3")
                                .arg(document, reason, QString::fromLatin1(body.left(256).toHex(' '))));
}

std::optional<std::pair<QString, quint16>> HTTPStationAgent::parseStationAddress(const QString& address,
                                                                                 quint16 defaultPort) {
  auto parsed = SerialNetworkAgent::parseNetworkAddress(address, defaultPort);
  if (!parsed || parsed->first.isEmpty()) return std::nullopt;
  // A host name or an address literal: nothing that would start a path, a query, user
  // information or a second address.
  static const QRegularExpression hostCharacters(QStringLiteral("^[A-Za-z0-9._:%-]+$"));
  if (!hostCharacters.match(parsed->first).hasMatch()) return std::nullopt;
  return parsed;
}

std::optional<QUrl> HTTPStationAgent::stationURL(const QString& address, quint16 defaultPort,
                                                 const QString& encodedPath, const QString& encodedQuery) {
  const auto parsed = parseStationAddress(address, defaultPort);
  if (!parsed) return std::nullopt;
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(parsed->first, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  if (parsed->second != 80) url.setPort(parsed->second);
  url.setPath(encodedPath, QUrl::StrictMode);
  if (!encodedQuery.isNull()) url.setQuery(encodedQuery, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

QString HTTPStationAgent::encodedComponent(const QString& text) {
  return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

std::optional<QString> HTTPStationAgent::replyText(const QByteArray& body, const QByteArray& contentType,
                                                   bool isXml) {
  const QByteArray charset = charsetOf(contentType);
  if (!charset.isEmpty()) {
    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    return decodeWith(decoder, body);
  }
  if (isXml) {
    if (const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(body, u'<')) {
      QStringDecoder decoder(*bom);
      return decodeWith(decoder, body);
    }
    const QByteArray declared = declaredXmlEncoding(body);
    if (!declared.isEmpty()) {
      QStringDecoder decoder(declared.constData());
      return decodeWith(decoder, body);
    }
  }
  QStringDecoder decoder(QStringDecoder::Utf8);
  return decodeWith(decoder, body);
}

// ---------------------------------------------------------------------------------------------
// Status steps

void HTTPStationAgent::performStep(const StatusStep& step) {
  if (!isRunning()) return;
  switch (step.count) {
    case Count::Success:
      setSuccessfulTransactions(successfulTransactions() + 1);
      setLastSuccessfulTransaction(Clock::now());
      break;
    case Count::Failure:
      setFailedTransactions(failedTransactions() + 1);
      break;
    case Count::None:
      break;
  }
  // The status last: whoever follows it finds the step's light and progress in place.
  if (step.led) setLedStatus(*step.led);
  setProgress(step.progress);
  setStatus(step.status);
  if (step.logLevel >= 0) logMessage(step.logLevel, step.logText.isEmpty() ? step.status : step.logText);
}

void HTTPStationAgent::queueStep(const StatusStep& step) {
  QMetaObject::invokeMethod(this, [this, step] { performStep(step); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Properties

void HTTPStationAgent::createProperties(std::span<const PropertyRow> rows, KeyedUnarchiver* coder) {
  for (const PropertyRow& row : rows) {
    if (propertyForKey(QString::fromLatin1(row.key))) continue;
    std::unique_ptr<CXProperty> fresh = makeProperty(row);
    fresh->setVisible(true);
    if (coder)
      decodeProperty(*coder, std::move(fresh));
    else
      addProperty(std::move(fresh));
  }
  setupScripting();
}

CXProperty* HTTPStationAgent::live(const char* key) const { return propertyForKey(QString::fromLatin1(key)); }

void HTTPStationAgent::setReading(CXProperty* property, double value, const std::optional<QDateTime>& time) {
  if (!property || !std::isfinite(value)) return;
  if (time)
    property->setValue(value, *time);
  else
    property->setValue(value);
}

void HTTPStationAgent::addTemplateEntries(QVariantMap& dictionary, std::span<const PropertyRow> rows) const {
  for (const PropertyRow& row : rows) {
    const CXProperty* property = live(row.key);
    if (!property) continue;
    const QString key = property->propertyName();
    const TemplateEntries entries = templateEntries(row.kind);
    dictionary.insert(key + QStringLiteral("_Name"), property->name());
    if (entries.hasUnit) dictionary.insert(key + QStringLiteral("_Unit"), property->unitCode());
    if (property->time()) dictionary.insert(key + QStringLiteral("_Time"), formattedTime(property->time()));
    if (!property->isValid()) continue;
    for (const TemplateEntry& entry : entries.values) {
      QString text;
      if (property->isStringProperty())
        text = property->stringValue();
      else if (*entry.unit == '\0')
        text = property->unitStringValue();
      else
        text = property->stringValueForUnit(QString::fromLatin1(entry.unit));
      dictionary.insert(key + QString::fromLatin1(entry.suffix), text);
    }
  }
}

void HTTPStationAgent::logDocument(const QString& text) const { logMessage(QVLog::kDebug, text); }
