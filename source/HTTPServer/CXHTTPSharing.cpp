#include "CXHTTPSharing.h"

#include "GCXHTTPConnection.h"
#include "QVLog.h"
#include "UserDefaults.h"

namespace {

const char* const kLogComponent = "HTTP Server";

}  // namespace

const QString CXHTTPSharing::kShareViaHTTPKey = QStringLiteral("shareViaHTTP");
const QString CXHTTPSharing::kHTTPPortKey = QStringLiteral("httpPort");
const QString CXHTTPSharing::kServiceName = QStringLiteral("Cirrolux 3");
const QString CXHTTPSharing::kServiceType = QStringLiteral("_http._tcp.");

CXHTTPSharing::CXHTTPSharing(GCXSiteProvider sites, UserDefaults& defaults, QObject* parent)
    : QObject(parent), sites_(std::move(sites)), defaults_(defaults) {}

CXHTTPSharing::CXHTTPSharing(GCXSiteProvider sites, QObject* parent)
    : CXHTTPSharing(std::move(sites), UserDefaults::standard(), parent) {}

CXHTTPSharing::~CXHTTPSharing() { stopHTTPServer(); }

void CXHTTPSharing::registerDefaults(UserDefaults& defaults) {
  defaults.registerDefaults({{kShareViaHTTPKey, false}, {kHTTPPortKey, QStringLiteral("8000")}});
}

void CXHTTPSharing::startHTTPServer() {
  if (server_) return;
  server_ = std::make_unique<GCXHTTPServer>(sites_);
  server_->setName(kServiceName);
  server_->setType(kServiceType);
  server_->setConnectionClass(&GCXHTTPConnection::create);
  // The first notice comes at once, so sharing that was on at the last quit starts now.
  observation_ = defaults_.observe(kShareViaHTTPKey, this, [this](const QVariant&) { shareViaHTTPChanged(); }, true);
}

void CXHTTPSharing::stopHTTPServer() {
  if (!server_) return;
  QObject::disconnect(observation_);
  observation_ = {};
  server_->stop();
  server_.reset();
}

void CXHTTPSharing::shareViaHTTPChanged() {
  if (!server_) return;
  if (defaults_.boolForKey(kShareViaHTTPKey)) {
    // Switching on a running server again (the setting written twice) keeps it as it is.
    if (server_->isRunning()) {
      setHttpServerStatus(QStringLiteral("Server is running."));
      return;
    }
    server_->setPort(quint16(defaults_.integerForKey(kHTTPPortKey) & 0xFFFF));
    server_->setInterface(listenAddress_);
    if (const OptionalError error = server_->start()) {
      setHttpServerStatus(QStringLiteral("Error starting HTTP Server: %1").arg(error->localizedDescription()));
      QVLog::log(3, httpServerStatus_, kLogComponent);
      return;
    }
    setHttpServerStatus(QStringLiteral("Server is running."));
    QVLog::log(6, QStringLiteral("Serving the open sites on port %1.").arg(server_->listeningPort()), kLogComponent);
  } else {
    const bool wasRunning = server_->isRunning();
    server_->stop();
    setHttpServerStatus(QStringLiteral("Server is stopped."));
    if (wasRunning) QVLog::log(6, QStringLiteral("Stopped serving the open sites."), kLogComponent);
  }
}

void CXHTTPSharing::setHttpServerStatus(const QString& status) {
  if (status == httpServerStatus_) return;
  httpServerStatus_ = status;
  emit httpServerStatusChanged(status);
}
