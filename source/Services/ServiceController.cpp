#include "ServiceController.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalBlocker>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <limits>

#include "Agents/WeatherAgent.h"
#include "CXProperty.h"
#include "Clock.h"
#include "CredentialStore.h"
#include "QVLog.h"
#include "ServiceRequestQueue.h"
#include "TextNumber.h"
#include "UserDefaults.h"

namespace {

const QString kLedGreen = QStringLiteral("LED-Green");
const QString kLedOrange = QStringLiteral("LED-Orange");
const QString kLedRed = QStringLiteral("LED-Red");

constexpr double kDefaultUpdateIntervalSeconds = 60.0;
// Weather Underground's rapid-fire uploads announce a frequency of 3.0 s; a service set to that
// interval runs a little faster, so that no gap between two uploads exceeds the announced one.
constexpr double kRapidFireIntervalSeconds = 3.0;
constexpr double kRapidFireRunIntervalSeconds = 2.5;
// A station whose data have not changed for this long is not uploaded.
constexpr qint64 kStaleDataSeconds = 3600;

}  // namespace

ServiceController::ServiceController() = default;

ServiceController::~ServiceController() {
  // Observers of a service that is going away are not told about its last state change.
  const QSignalBlocker blocker(this);
  stop();
  lastSuccessfulTransaction_.reset();
  lastFailedTransaction_.reset();
  agent_ = nullptr;
}

WeatherAgent* ServiceController::agent() const { return agent_.data(); }

void ServiceController::setAgent(WeatherAgent* agent) { agent_ = agent; }

void ServiceController::initWithAgent(WeatherAgent* agent) {
  agent_ = agent;
  initCommon();
  if (agent_ && !agent_->uuid().isEmpty()) setAccount(agent_->uuid());
}

void ServiceController::takeLegacyText(KeyedUnarchiver& agentCoder, const char* key,
                                       const std::function<void(const QString&)>& set,
                                       const std::function<QString()>& get) {
  const QString legacyKey = QString::fromLatin1(key);
  if (!agentCoder.containsKey(legacyKey)) return;
  set(agentCoder.decodeString(legacyKey));
  if (get().isNull()) set(QStringLiteral(""));
}

void ServiceController::takeLegacyInterval(KeyedUnarchiver& agentCoder, const char* key) {
  const QString legacyKey = QString::fromLatin1(key);
  if (!agentCoder.containsKey(legacyKey)) return;
  setUpdateInterval(static_cast<double>(agentCoder.decodeInt(legacyKey)));
}

void ServiceController::initCommon() {
  setUpdateInterval(kDefaultUpdateIntervalSeconds);
  setStatus(QString());
  setSuccessfulTransactions(0);
  setFailedTransactions(0);
  setLastSuccessfulTransaction(std::nullopt);
  setLastFailedTransaction(std::nullopt);
}

// ---- timer ---------------------------------------------------------------------------------------

void ServiceController::start() {
  double interval = updateInterval_;
  if (interval == kRapidFireIntervalSeconds) interval = kRapidFireRunIntervalSeconds;
  // NaN fails this test too, so an unreadable interval never starts a timer.
  if (!(interval > 0.0) || sendTimer_) return;

  requestQueue_ = std::make_unique<ServiceRequestQueue>();
  setLedStatus(kLedGreen);

  const double milliseconds = std::min(interval * 1000.0, static_cast<double>(std::numeric_limits<int>::max()));
  sendTimer_ = std::make_unique<ClockTimer>();
  sendTimer_->setSingleShot(false);
  sendTimer_->setInterval(std::max(1, static_cast<int>(std::llround(milliseconds))));
  connect(sendTimer_.get(), &ClockTimer::timeout, this, [this] { sendToService(); });
  sendTimer_->start();
  // The first cycle runs now, not one interval later.
  sendToService();
}

void ServiceController::stop() {
  // Both may be stopped from inside their own callbacks (a cycle that stops its service), so
  // they are deleted once those have returned.
  if (sendTimer_) {
    sendTimer_->stop();
    sendTimer_.release()->deleteLater();
  }
  setStatus(QStringLiteral("Service stopped."));
  setProgress(0.0);
  setLedStatus(kLedRed);
  // The request still out belongs to the stopped run: its outcome must not reach this service.
  if (const std::shared_ptr<HTTPOperation> request = currentRequest_.lock()) request->setDelegate(nullptr);
  currentRequest_.reset();
  if (requestQueue_) {
    requestQueue_->cancelAllOperations();
    requestQueue_.release()->deleteLater();
  }
}

bool ServiceController::isRunning() const {
  return sendTimer_ != nullptr;
}

void ServiceController::sendToService() {}

// ---- activity state and statistics -------------------------------------------------------------

void ServiceController::setUpdateInterval(double seconds) {
  if (updateInterval_ == seconds) return;
  updateInterval_ = seconds;
  emit updateIntervalChanged(seconds);
}

void ServiceController::setStatus(const QString& status) {
  const QString shown = maskedText(status);
  if (status_ == shown) return;
  status_ = shown;
  emit statusChanged(status_);
}

void ServiceController::setLedStatus(const QString& imageName) {
  if (ledStatus_ == imageName) return;
  ledStatus_ = imageName;
  emit ledStatusChanged(imageName);
}

void ServiceController::setProgress(double progress) {
  if (progress_ == progress) return;
  progress_ = progress;
  emit progressChanged(progress);
}

namespace {

double percentOf(quint64 part, quint64 total) {
  if (total == 0) return 0.0;
  return static_cast<double>(part) / static_cast<double>(total) * 100.0;
}

}  // namespace

void ServiceController::setSuccessfulTransactions(quint64 count) {
  updateCounts(count, failedTransactions_);
}

void ServiceController::setFailedTransactions(quint64 count) {
  updateCounts(successfulTransactions_, count);
}

void ServiceController::updateCounts(quint64 successes, quint64 failures) {
  const quint64 previousSuccesses = successfulTransactions_;
  const quint64 previousFailures = failedTransactions_;
  const quint64 previousTotal = totalTransactions_;
  const double previousPercent = percentSuccessfulTransactions_;
  // Everything is stored before anyone hears of it, so that an observer of one count reads the
  // others already up to date.
  successfulTransactions_ = successes;
  failedTransactions_ = failures;
  totalTransactions_ = successfulTransactions_ + failedTransactions_;
  percentSuccessfulTransactions_ = percentOf(successfulTransactions_, totalTransactions_);
  if (successfulTransactions_ != previousSuccesses) emit successfulTransactionsChanged(successfulTransactions_);
  if (failedTransactions_ != previousFailures) emit failedTransactionsChanged(failedTransactions_);
  if (totalTransactions_ != previousTotal) emit totalTransactionsChanged(totalTransactions_);
  if (percentSuccessfulTransactions_ != previousPercent)
    emit percentSuccessfulTransactionsChanged(percentSuccessfulTransactions_);
  emit transactionsChanged();
}

QString ServiceController::percentSuccessfulTransactionsFormatted() const {
  const double percent = percentSuccessfulTransactions_;
  if (std::ceil(percent) == percent) return printfFormatted("%.0f", percent);
  return printfFormatted("%.1f", percent);
}

void ServiceController::setLastSuccessfulTransaction(const std::optional<QDateTime>& when) {
  if (lastSuccessfulTransaction_ == when) return;
  lastSuccessfulTransaction_ = when;
  emit lastSuccessfulTransactionChanged(lastSuccessfulTransactionDate());
  emit lastTransactionDatesChanged();
}

void ServiceController::setLastFailedTransaction(const std::optional<QDateTime>& when) {
  if (lastFailedTransaction_ == when) return;
  lastFailedTransaction_ = when;
  emit lastFailedTransactionChanged(lastFailedTransactionDate());
  emit lastTransactionDatesChanged();
}

// ---- the common upload cycle ---------------------------------------------------------------------

std::optional<QDateTime> ServiceController::agentLastPushTime() const {
  if (!agent_) return std::nullopt;
  return agent_->lastPushTime();
}

bool ServiceController::shouldSkipHTTPCycle() {
  // The previous request is still out; the next tick tries again.
  if (requestQueue_ && requestQueue_->operationCount() > 0) return true;
  const std::optional<QDateTime> lastPush = agentLastPushTime();
  if (lastPush && lastPush->secsTo(Clock::now()) > kStaleDataSeconds) {
    logMessage(QVLog::kDebug,
               QStringLiteral("Station data hasn't changed for at least an hour.  Transactioning will be suspended "
                              "until a change in data is detected."));
    return true;
  }
  return false;
}

void ServiceController::recordFailedRequest(const QString& errorDescription) {
  setStatus(QStringLiteral("Error: %1").arg(errorDescription));
  logMessage(QVLog::kDebug, status());
  setFailedTransactions(failedTransactions_ + 1);
  setLastFailedTransaction(Clock::now());
  setProgress(1.0);
  setLedStatus(kLedOrange);
}

void ServiceController::recordRejectedReply(const QString& status) {
  setStatus(status);
  setFailedTransactions(failedTransactions_ + 1);
  setLastFailedTransaction(Clock::now());
  setLedStatus(kLedOrange);
  logMessage(QVLog::kInfo, status_);
  setProgress(1.0);
}

void ServiceController::recordSuccess(const QString& status) {
  setStatus(status);
  setSuccessfulTransactions(successfulTransactions_ + 1);
  setLastSuccessfulTransaction(Clock::now());
  setLedStatus(kLedGreen);
  logMessage(QVLog::kInfo, status_);
  setProgress(1.0);
}

// ---- HTTP requests ---------------------------------------------------------------------------

UploadAddress::UploadAddress(const QString& prefix) : sent_(prefix.toUtf8()), logged_(sent_) {}

QByteArray UploadAddress::percentEncoded(const QString& text) {
  return QUrl::toPercentEncoding(text);
}

QByteArray UploadAddress::encodedPathSegment(const QString& segment) {
  // Dots are unreserved, so they would otherwise go out as they are; "." and ".." alone are the
  // path's own steps, which clients and servers remove.
  if (segment == QLatin1String(".") || segment == QLatin1String("..")) return QByteArray("%2E").repeated(segment.size());
  return percentEncoded(segment);
}

void UploadAddress::appendQuerySeparator() {
  const char separator = hasQuery_ ? '&' : '?';
  sent_ += separator;
  logged_ += separator;
  hasQuery_ = true;
}

void UploadAddress::addQueryItem(const QString& name, const QString& value) {
  addEncodedQueryItem(name, percentEncoded(value));
}

void UploadAddress::addEncodedQueryItem(const QString& name, const QByteArray& encodedValue) {
  appendQuerySeparator();
  const QByteArray item = percentEncoded(name) + '=' + encodedValue;
  sent_ += item;
  logged_ += item;
}

void UploadAddress::addSecretQueryItem(const QString& name, const QString& secret, const QString& mask) {
  appendQuerySeparator();
  const QByteArray key = percentEncoded(name) + '=';
  sent_ += key + percentEncoded(secret);
  logged_ += key + percentEncoded(mask);
}

void UploadAddress::addPathSegment(const QString& segment) {
  const QByteArray encoded = '/' + encodedPathSegment(segment);
  sent_ += encoded;
  logged_ += encoded;
}

void UploadAddress::addSecretPathSegment(const QString& secret, const QString& mask) {
  sent_ += '/' + encodedPathSegment(secret);
  logged_ += '/' + encodedPathSegment(mask);
}

QUrl UploadAddress::url() const {
  // Strict parsing keeps our encoding as it is instead of "repairing" it.
  return QUrl::fromEncoded(sent_, QUrl::StrictMode);
}

bool ServiceController::mayRunHTTPCycle() {
  if (shouldSkipHTTPCycle()) return false;
  // A service that does not run has no queue to send through, and one without an agent has no
  // readings to send.
  return requestQueue_ && agent_;
}

void ServiceController::queueUploadRequest(const UploadAddress& address, const QString& sendingStatus) {
  if (!requestQueue_) return;
  setStatus(sendingStatus);
  setProgress(0.5);
  setLedStatus(kLedGreen);
  logMessage(QVLog::kInfo, status_);
  logMessage(QVLog::kDebug, address.loggable());

  auto request = std::make_shared<HTTPOperation>(address.url());
  // Byte for byte as built: QUrl would undo the escapes of dot segments.
  request->setEncodedURL(address.encoded());
  request->setTimeoutInterval(uploadTimeoutSeconds_);
  // Error texts of the network stack may quote the address; they quote this one instead.
  request->setLoggableURL(address.loggable());
  request->setDelegate(this);
  currentRequest_ = request;
  requestQueue_->addOperation(request);
}

void ServiceController::connectionDidComplete(HTTPOperation& operation, const OptionalError& error) {
  const std::shared_ptr<HTTPOperation> current = currentRequest_.lock();
  if (!isRunning() || current.get() != &operation) return;
  currentRequest_.reset();
  if (error)
    processFailedResponse(operation, *error);
  else
    processSuccessfulResponse(operation, operation.responseBody());
}

void ServiceController::processFailedResponse(HTTPOperation&, const Error& error) {
  recordFailedRequest(error.localizedDescription());
}

void ServiceController::processSuccessfulResponse(HTTPOperation&, const QByteArray&) {}

QString ServiceController::replyText(const QByteArray& response) {
  QString text = QString::fromLatin1(response);
  text.remove(QLatin1Char('\n'));
  return text;
}

QString ServiceController::fullDescription(const Error& error) {
  // One substitution: a text inserted first must not offer its own "%1" to the next.
  QString text = QStringLiteral("Error Domain=%1 Code=%2 \"%3\"")
                     .arg(error.domain, QString::number(error.code), error.description);
  if (!error.failureReason.isEmpty()) text += QStringLiteral(" (%1)").arg(error.failureReason);
  return text;
}

QString ServiceController::configuredHost(const QString& defaultsKey, const QString& fallback) {
  const QString configured = UserDefaults::standard().stringForKey(defaultsKey).trimmed();
  return configured.isEmpty() ? fallback : configured;
}

std::optional<QString> ServiceController::formattedField(const QHash<QString, CXProperty*>& properties,
                                                         const UploadField& field) {
  const CXProperty* property = nullptr;
  for (const QString& key : field.keys) {
    const auto found = properties.constFind(key);
    if (found != properties.constEnd() && found.value()) {
      property = found.value();
      break;
    }
  }
  if (property && property->isValid() && !property->isStringProperty()) {
    const double reading = field.reader(*property);
    // A reading that is no number would reach the service as "nan" or "inf".
    if (std::isfinite(reading)) return printfFormatted(field.format, reading);
  }
  if (field.alwaysSent) return printfFormatted(field.format, 0.0);
  return std::nullopt;
}

void ServiceController::addQueryFields(UploadAddress& address, const QHash<QString, CXProperty*>& properties,
                                       const std::vector<UploadField>& fields) {
  for (const UploadField& field : fields) {
    if (const std::optional<QString> text = formattedField(properties, field)) address.addQueryItem(field.name, *text);
  }
}

void ServiceController::addSoftwareTypeItem(UploadAddress& address) {
  address.addQueryItem(QStringLiteral("softwaretype"),
                       QStringLiteral("Cirrolux") + QCoreApplication::applicationVersion());
}

QByteArray ServiceController::plusSeparatedTimeStamp() {
  const QDateTime now = Clock::now().toUTC();
  return UploadAddress::percentEncoded(now.toString(QStringLiteral("yyyy-MM-dd"))) + '+' +
         UploadAddress::percentEncoded(now.toString(QStringLiteral("HH:mm:ss")));
}

// ---- archiving -----------------------------------------------------------------------------------

void ServiceController::encodeWithCoder(KeyedArchiver& coder) const {
  // The credential is never archived: it lives in the credential store.
  coder.encodeObject(QStringLiteral("agent"), agent_.data());
  coder.encodeDouble(QStringLiteral("updateInterval"), updateInterval_);
}

void ServiceController::initWithCoder(KeyedUnarchiver& coder) {
  initCommon();
  agent_ = coder.decodeReferencedObject<WeatherAgent>(QStringLiteral("agent"));
  // A document without an interval leaves the service unable to start until one is set.
  setUpdateInterval(coder.decodeDouble(QStringLiteral("updateInterval"), 0.0));

  // Older documents kept the credential in the clear; it moves into the credential store, and
  // the next save leaves it out.
  const QString legacyKey = credentialArchiveKey();
  if (!legacyKey.isEmpty()) {
    const QString legacy = coder.decodeString(legacyKey);
    if (!legacy.isEmpty()) setCredential(legacy);
  }
  if (agent_ && !agent_->uuid().isEmpty()) setAccount(agent_->uuid());
}

// ---- logging and credential ----------------------------------------------------------------------

void ServiceController::logMessage(int level, const QString& message) const {
  QVLog::log(level, maskedText(message), logTag().toUtf8().constData());
}

namespace {

// Whether `c` can continue a percent-encoded query value or path segment: a character the
// encoding leaves as it is, or the start of an escape.
bool continuesEncodedText(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
         (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('.') ||
         c == QLatin1Char('_') || c == QLatin1Char('~') || c == QLatin1Char('%');
}

}  // namespace

QString ServiceController::maskedText(const QString& text) const {
  const CredentialPlacement placement = credentialPlacement();
  if (credential_.isEmpty() || placement.kind == CredentialPlacement::Kind::None) return text;
  const bool inQuery = placement.kind == CredentialPlacement::Kind::QueryValue;
  const QString name = QString::fromLatin1(UploadAddress::percentEncoded(placement.name));
  const QString lead = inQuery ? name + QLatin1Char('=') : QLatin1Char('/') + name + QLatin1Char('/');
  const QString maskedField = lead + QString::fromLatin1(inQuery ? UploadAddress::percentEncoded(credentialMask())
                                                                 : UploadAddress::encodedPathSegment(credentialMask()));
  // As the address carries it, and as a text that decoded the address would show it.
  QStringList spellings = {QString::fromLatin1(inQuery ? UploadAddress::percentEncoded(credential_)
                                                       : UploadAddress::encodedPathSegment(credential_)),
                           credential_};
  spellings.removeDuplicates();
  std::sort(spellings.begin(), spellings.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });

  QString masked = text;
  for (const QString& spelling : std::as_const(spellings)) {
    const QString field = lead + spelling;
    qsizetype from = 0;
    while ((from = masked.indexOf(field, from)) >= 0) {
      const qsizetype end = from + field.size();
      // The whole field and nothing but it: a query item starts after "?" or "&", and the value
      // ends where the encoding could not go on.
      const bool starts = !inQuery || from == 0 || masked.at(from - 1) == QLatin1Char('?') ||
                          masked.at(from - 1) == QLatin1Char('&');
      const bool ends = end == masked.size() || !continuesEncodedText(masked.at(end));
      if (starts && ends) {
        masked.replace(from, field.size(), maskedField);
        from += maskedField.size();
      } else {
        from += 1;
      }
    }
  }
  return masked;
}

void ServiceController::setAccount(const QString& account) {
  if (account == account_) return;
  account_ = account;
  // A read still under way for the previous account no longer applies.
  ++credentialGeneration_;
  if (account_.isEmpty() || credentialArchiveKey().isEmpty()) return;
  // The credential the user sees follows the service to its new account; otherwise the stored
  // one is read.
  if (credentialUnstored_ || !credential_.isEmpty())
    storeCredential();
  else
    readCredential();
}

void ServiceController::setCredential(const QString& secret) {
  if (secret == credential_) return;
  credential_ = secret;
  ++credentialGeneration_;
  emit credentialChanged();
  if (account_.isEmpty() && agent_ && !agent_->uuid().isEmpty()) account_ = agent_->uuid();
  if (account_.isEmpty()) {
    // Stored once the agent hands over its uuid.
    credentialUnstored_ = true;
    return;
  }
  storeCredential();
}

void ServiceController::storeCredential() {
  credentialUnstored_ = false;
  const QString service = logTag();
  QPointer<ServiceController> self(this);
  auto done = [self, service](bool stored) {
    if (!stored && self)
      self->logMessage(QVLog::kError, QStringLiteral("The credential of %1 could not be stored").arg(service));
  };
  if (credential_.isEmpty())
    CredentialStore::shared().remove(service, account_, done);
  else
    CredentialStore::shared().write(service, account_, credential_, done);
}

void ServiceController::readCredential() {
  const quint64 generation = credentialGeneration_;
  ++credentialReadsPending_;
  QPointer<ServiceController> self(this);
  CredentialStore::shared().read(logTag(), account_, [self, generation](const std::optional<QString>& secret) {
    if (!self) return;
    --self->credentialReadsPending_;
    // A credential set while the read was under way wins over the stored one.
    if (generation != self->credentialGeneration_ || !secret || *secret == self->credential_) return;
    self->credential_ = *secret;
    emit self->credentialChanged();
  });
}
