#include "CWOPServiceController.h"

#include <QSignalBlocker>

#include "UserDefaults.h"

namespace {

const ArchivableRegistration<CWOPServiceController> kRegistration(QStringLiteral("CWOPServiceController"));

const QString kServerDefaultsKey = QStringLiteral("CWOPServer");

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
  ServiceController::stop();
  releaseSocket();
}

void CWOPServiceController::createSocket() {
  hasSocket_ = true;
}

void CWOPServiceController::releaseSocket() {
  hasSocket_ = false;
}

void CWOPServiceController::sendToService() {
  // TODO: skip when nothing was pushed since the last success; otherwise connect to the server.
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
