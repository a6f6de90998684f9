#include "FTPServiceController.h"

#include <QStringDecoder>
#include <iterator>
#include <memory>

#include "Agents/WeatherAgent.h"
#include "Clock.h"
#include "Documents/GCXWebDocuments.h"
#include "Documents/GCXWebText.h"
#include "QVLog.h"
#include "QuorvaneStringAdditions.h"
#include "ServiceRequestQueue.h"

namespace {

const QString kLedGreen = QStringLiteral("LED-Green");
const QString kLedOrange = QStringLiteral("LED-Orange");
const QString kTemplateMarker = QStringLiteral("%%");

constexpr double kProgressConnectionOpened = 0.33;
constexpr double kProgressDone = 1.0;

// The three choices by the agent's names, in the order the agent's archive holds them.
const UploadService::AgentProperty kChoices[] = {{"ftpSendInstruments", "sendInstruments", true},
                                                 {"ftpSendJSON", "sendJSON", true},
                                                 {"ftpSendXML", "sendXML", true}};

// The characters of a site dictionary key: its keys are words ("siteName", "cxVersion").
bool isKeyCharacter(QChar c) {
  return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

// `text` with every marker "%%key%%" replaced by the dictionary's text for the key, or removed
// when the dictionary has none. Only a key between the two marks makes a marker: a "%%" that
// opens none ("100%% sure", or one inside a reading or a site text that reaches the document) is
// text and stays, and so does all that follows it up to the next real marker. The texts put in
// are never searched for markers themselves.
QString filledMarkers(const QString& text, const QVariantMap& dictionary) {
  QString filled;
  filled.reserve(text.size());
  qsizetype position = 0;
  while (true) {
    const qsizetype open = text.indexOf(kTemplateMarker, position);
    if (open < 0) break;
    const qsizetype keyStart = open + kTemplateMarker.size();
    qsizetype keyEnd = keyStart;
    while (keyEnd < text.size() && isKeyCharacter(text.at(keyEnd))) ++keyEnd;
    if (keyEnd == keyStart || QStringView(text).mid(keyEnd, kTemplateMarker.size()) != kTemplateMarker) {
      // No marker here; the second "%" may still open one ("%%%siteName%%").
      filled += QStringView(text).mid(position, open + 1 - position);
      position = open + 1;
      continue;
    }
    filled += QStringView(text).mid(position, open - position);
    const auto entry = dictionary.constFind(text.mid(keyStart, keyEnd - keyStart));
    if (entry != dictionary.constEnd()) filled += entry.value().toString();
    position = keyEnd + kTemplateMarker.size();
  }
  filled += QStringView(text).mid(position);
  return filled;
}

}  // namespace

FTPServiceController::~FTPServiceController() {
  // The base's destructor cancels the queue; the operations finish after this object is gone and
  // must not call back into it.
  releaseUploads();
}

void FTPServiceController::setServer(const QString& server) {
  assign(server_, server, &FTPServiceController::serverChanged);
}
void FTPServiceController::setPath(const QString& path) {
  assign(path_, path, &FTPServiceController::pathChanged);
}
void FTPServiceController::setUsername(const QString& username) {
  assign(username_, username, &FTPServiceController::usernameChanged);
}
void FTPServiceController::setPassive(bool passive) {
  assign(passive_, passive, &FTPServiceController::passiveChanged);
}
void FTPServiceController::setRequiresTLS(bool required) {
  assign(requiresTLS_, required, &FTPServiceController::requiresTLSChanged);
}
void FTPServiceController::setSendInstruments(bool on) {
  assign(sendInstruments_, on, &FTPServiceController::sendInstrumentsChanged);
}
void FTPServiceController::setSendXML(bool on) {
  assign(sendXML_, on, &FTPServiceController::sendXMLChanged);
}
void FTPServiceController::setSendJSON(bool on) {
  assign(sendJSON_, on, &FTPServiceController::sendJSONChanged);
}

// ---- cycle ---------------------------------------------------------------------------------------

void FTPServiceController::start() {
  if (!isRunning()) instrumentsNoteLogged_ = false;
  PasswordServiceController::start();
}

void FTPServiceController::stop() {
  releaseUploads();
  PasswordServiceController::stop();
}

void FTPServiceController::releaseUploads() {
  if (ServiceRequestQueue* queue = requestQueue()) {
    for (const std::shared_ptr<RunLoopOperation>& request : queue->operations()) {
      auto* upload = qobject_cast<QFTPSendOperation*>(request.get());
      if (upload && upload->delegate() == this) upload->setDelegate(nullptr);
    }
  }
  uploads_.clear();
  ++run_;
}

std::optional<QDateTime> FTPServiceController::dataTimeOfLastSuccess() const {
  const std::optional<QDateTime> success = lastSuccessfulTransaction();
  if (!success) return std::nullopt;
  // A success records when its upload ended, but its document holds only the readings pushed
  // before it was built; a reading that arrived while the file was going out still has to go.
  if (lastUploadedData_ && lastUploadedData_->succeededAt == *success) return lastUploadedData_->dataTime;
  return success;
}

void FTPServiceController::sendToService() {
  ServiceRequestQueue* queue = requestQueue();
  if (!queue) return;  // stopped: there is nowhere to queue an upload
  if (queue->operationCount() > 0) {
    logMessage(QVLog::kDebug, QStringLiteral("There are already operations queued."));
    return;
  }
  const std::optional<QDateTime> uploadedData = dataTimeOfLastSuccess();
  const std::optional<QDateTime> lastPush = agentLastPushTime();
  if (uploadedData && lastPush && *lastPush < *uploadedData) {
    logMessage(QVLog::kDebug, QStringLiteral("Weather data hasn't changed since last upload -- not uploading."));
    return;
  }

  WeatherAgent* station = agent();
  if (!station) return;
  // Documents of no open site document: their addresses name the "httpPort" setting.
  const GCXWebDocuments documents;
  if (sendXML_)
    spinOffOperationForData(documents.xmlResponseDataForAgentV1(*station), kXMLFileName, Substitution::XMLText);
  if (sendJSON_)
    spinOffOperationForData(documents.jsonResponseDataForAgentV1(*station), kJSONFileName, Substitution::JSONText);
  if (sendInstruments_ && !instrumentsNoteLogged_) {
    // Once per run: the note would otherwise repeat with every cycle.
    instrumentsNoteLogged_ = true;
    logMessage(QVLog::kInfo, QStringLiteral("The instruments image is not uploaded: instrument window snapshots are "
                                            "not available in this version."));
  }
}

QString FTPServiceController::remotePathForFile(const QString& file) const {
  if (path_.isEmpty()) return file;
  return QStringLiteral("%1/%2").arg(path_, file);
}

std::optional<QByteArray> FTPServiceController::substitutedData(const QByteArray& data,
                                                                Substitution substitution) const {
  if (substitution == Substitution::None) return data;
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder(data);
  if (decoder.hasError()) return std::nullopt;

  QVariantMap dictionary;
  if (const WeatherAgent* station = agent()) {
    const QVariantMap site = station->siteDictionary();
    for (auto entry = site.cbegin(); entry != site.cend(); ++entry) {
      const QString value = QVString::textualDescription(entry.value());
      dictionary.insert(entry.key(),
                        substitution == Substitution::XMLText ? GCXWebText::xml(value) : GCXWebText::json(value));
    }
  }
  const QByteArray filled = filledMarkers(text, dictionary).toUtf8();
  if (filled.isEmpty()) return std::nullopt;
  return filled;
}

void FTPServiceController::spinOffOperationForData(const QByteArray& data, const QString& file,
                                                   Substitution substitution) {
  if (file.isEmpty() || data.isEmpty()) return;
  ServiceRequestQueue* queue = requestQueue();
  if (!queue) return;

  const std::optional<QByteArray> payload = substitutedData(data, substitution);
  if (!payload) {
    logMessage(QVLog::kDebug, QStringLiteral("%1 is not uploaded: filling in its markers left no text.").arg(file));
    return;
  }

  auto operation = std::make_shared<QFTPSendOperation>();
  operation->setServer(server_);
  operation->setUsername(username_);
  operation->setPassword(password());
  operation->setPassive(passive_);
  operation->setRequiresTLS(requiresTLS_);
  operation->setPath(remotePathForFile(file));
  operation->setInputData(*payload);
  operation->setDelegate(this);
  uploads_[operation.get()] = Upload{Clock::now(), false};
  queue->addOperation(operation);
}

// ---- the uploads' progress -----------------------------------------------------------------------

FTPServiceController::Upload* FTPServiceController::uploadFor(const QFTPSendOperation& operation) {
  // A cancelled upload's pieces may still be on their way; they no longer concern the service.
  if (operation.isCancelled()) return nullptr;
  const auto found = uploads_.find(&operation);
  return found == uploads_.end() ? nullptr : &found->second;
}

bool FTPServiceController::showStatus(const QString& status) {
  const quint64 run = run_;
  setStatus(status);
  return run == run_;
}

void FTPServiceController::connectionWillOpen(QFTPSendOperation& operation) {
  if (!uploadFor(operation)) return;
  const QString status = QStringLiteral("Opening connection to server %1").arg(operation.server());
  if (showStatus(status)) logMessage(QVLog::kInfo, status);
}

void FTPServiceController::connectionDidOpen(QFTPSendOperation& operation, const OptionalError& error) {
  if (!uploadFor(operation)) return;
  const QString status =
      error ? QStringLiteral("Connection failed to open") : QStringLiteral("Connection successfully opened");
  if (!showStatus(status)) return;
  if (error) {
    if (Upload* upload = uploadFor(operation)) upload->failureCounted = true;
    setFailedTransactions(failedTransactions() + 1);
    setProgress(kProgressDone);
    setLedStatus(kLedOrange);
  } else {
    setProgress(kProgressConnectionOpened);
    setLedStatus(kLedGreen);
  }
  logMessage(QVLog::kInfo, status);
}

void FTPServiceController::didSendBytes(QFTPSendOperation& operation, quint64 cumulativeSize) {
  if (!uploadFor(operation)) return;
  const QString status = QStringLiteral("Sent %1 bytes to server").arg(cumulativeSize);
  if (!showStatus(status)) return;
  setLedStatus(kLedGreen);
  logMessage(QVLog::kInfo, status);
}

void FTPServiceController::connectionDidClose(QFTPSendOperation& operation, const OptionalError& error) {
  const Upload* found = uploadFor(operation);
  const std::optional<Upload> upload = found ? std::optional<Upload>(*found) : std::nullopt;
  uploads_.erase(&operation);
  operation.setDelegate(nullptr);
  // A cancelled upload neither failed nor succeeded: the user stopped it.
  if (!upload || RunLoopOperation::isCancelledError(error)) return;

  // A failure names its reason: the server's reply where it refused something ("550 ..."), so the
  // user can tell a full disk from a refused rename or a host that wants TLS.
  QString status = QStringLiteral("Data successfully sent");
  if (error) {
    const QString reason = error->failureReason.isEmpty() ? error->description : error->failureReason;
    status = reason.isEmpty() ? QStringLiteral("Data not successfully sent")
                              : QStringLiteral("Data not successfully sent: %1").arg(reason);
  }
  if (!showStatus(status)) return;
  if (error) {
    if (!upload->failureCounted) setFailedTransactions(failedTransactions() + 1);
    setProgress(kProgressDone);
    setLedStatus(kLedOrange);
  } else {
    setSuccessfulTransactions(successfulTransactions() + 1);
    const QDateTime now = Clock::now();
    setLastSuccessfulTransaction(now);
    lastUploadedData_ = UploadedData{now, upload->dataTime};
    setProgress(kProgressDone);
    setLedStatus(kLedGreen);
  }
  logMessage(QVLog::kInfo, status);
}

// ---- archiving -----------------------------------------------------------------------------------

void FTPServiceController::encodeWithCoder(KeyedArchiver& coder) const {
  PasswordServiceController::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("server"), server_);
  coder.encodeString(QStringLiteral("path"), path_);
  coder.encodeString(QStringLiteral("username"), username_);
  coder.encodeBool(QStringLiteral("passive"), passive_);
  coder.encodeBool(QStringLiteral("requiresTLS"), requiresTLS_);
}

void FTPServiceController::initWithCoder(KeyedUnarchiver& coder) {
  PasswordServiceController::initWithCoder(coder);
  setServer(coder.decodeString(QStringLiteral("server")));
  setPath(coder.decodeString(QStringLiteral("path")));
  setUsername(coder.decodeString(QStringLiteral("username")));
  setPassive(coder.decodeBool(QStringLiteral("passive"), false));
  setRequiresTLS(coder.decodeBool(QStringLiteral("requiresTLS"), false));
}

void FTPServiceController::takeLegacySettings(KeyedUnarchiver& agentCoder) {
  takeLegacyText(agentCoder, "ftpServer", [this](const QString& text) { setServer(text); }, [this] { return server(); });
  takeLegacyText(agentCoder, "ftpUsername", [this](const QString& text) { setUsername(text); },
                 [this] { return username(); });
  takeLegacyText(agentCoder, "ftpPassword", [this](const QString& text) { setPassword(text); },
                 [this] { return password(); });
  takeLegacyText(agentCoder, "ftpPath", [this](const QString& text) { setPath(text); }, [this] { return path(); });
  if (agentCoder.containsKey(QStringLiteral("ftpPassive")))
    setPassive(agentCoder.decodeBool(QStringLiteral("ftpPassive"), false));
  takeLegacyInterval(agentCoder, "ftpUploadInterval");
}

QList<UploadService::AgentProperty> FTPServiceController::agentProperties() const {
  return {std::begin(kChoices), std::end(kChoices)};
}

void FTPServiceController::encodeAgentKeys(KeyedArchiver& agentCoder) const {
  for (const AgentProperty& choice : kChoices)
    agentCoder.encodeBool(QLatin1String(choice.agentName), property(choice.serviceName).toBool());
}

void FTPServiceController::decodeAgentKeys(KeyedUnarchiver& agentCoder) {
  for (const AgentProperty& choice : kChoices)
    setProperty(choice.serviceName, agentCoder.decodeBool(QLatin1String(choice.agentName), false));
}
