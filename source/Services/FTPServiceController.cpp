#include "FTPServiceController.h"

namespace {

const ArchivableRegistration<FTPServiceController> kRegistration(QStringLiteral("FTPServiceController"));

}  // namespace

FTPServiceController::FTPServiceController() {
  connect(this, &ServiceController::credentialChanged, this, &FTPServiceController::passwordChanged);
}

FTPServiceController::~FTPServiceController() = default;

void FTPServiceController::setServer(const QString& server) {
  if (server_ == server) return;
  server_ = server;
  emit serverChanged(server_);
}

void FTPServiceController::setPath(const QString& path) {
  if (path_ == path) return;
  path_ = path;
  emit pathChanged(path_);
}

void FTPServiceController::setUsername(const QString& username) {
  if (username_ == username) return;
  username_ = username;
  emit usernameChanged(username_);
}

void FTPServiceController::setPassive(bool passive) {
  if (passive_ == passive) return;
  passive_ = passive;
  emit passiveChanged(passive_);
}

void FTPServiceController::sendToService() {
  // TODO: queue the XML and JSON documents as uploads.
}

void FTPServiceController::encodeWithCoder(KeyedArchiver& coder) const {
  ServiceController::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("server"), server_);
  coder.encodeString(QStringLiteral("path"), path_);
  coder.encodeString(QStringLiteral("username"), username_);
  coder.encodeBool(QStringLiteral("passive"), passive_);
}

void FTPServiceController::initWithCoder(KeyedUnarchiver& coder) {
  ServiceController::initWithCoder(coder);
  setServer(coder.decodeString(QStringLiteral("server")));
  setPath(coder.decodeString(QStringLiteral("path")));
  setUsername(coder.decodeString(QStringLiteral("username")));
  setPassive(coder.decodeBool(QStringLiteral("passive"), false));
}
