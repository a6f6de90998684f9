/*
 * Serves requests on the event loop of the thread that owns the server: each connection gathers
 * bytes until takeHttpRequest finds a request, which is recorded, passed to respond and answered
 * through deliver, at once or from a timer. useTls swaps the plain listener for a TLS one through
 * the same listenOn, so everything from accept onwards is shared by both. Sockets and delay timers
 * are tied to server_, so replacing or destroying it ends them too.
 */
#include "LocalHTTPServer.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace testing_support {

LocalHTTPServer::LocalHTTPServer() : LocalHTTPServer(QStringLiteral("127.0.0.1")) {}

LocalHTTPServer::LocalHTTPServer(const QString& loopbackAddress) : host_(loopbackAddress) {
  listenOn(std::make_unique<QTcpServer>());
}

LocalHTTPServer::~LocalHTTPServer() {
  // The handlers of the sockets and timers capture this, so they go first, while the members they
  // use still exist.
  server_.reset();
  if (previousDefault_) QSslConfiguration::setDefaultConfiguration(*previousDefault_);
}

void LocalHTTPServer::listenOn(std::unique_ptr<QTcpServer> server) {
  // Assigning destroys any former listener together with its connections. The new one gets another
  // port, so addresses and URLs taken before useTls() no longer reach this server.
  server_ = std::move(server);
  // After the TLS handshake for a TLS server; at once for a plain one.
  QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, server_.get(), [this] {
    while (QTcpSocket* socket = server_->nextPendingConnection()) accept(socket);
  });
  server_->listen(QHostAddress(host_), 0);
}

QString LocalHTTPServer::useTls() {
  if (!QSslSocket::supportsSsl()) return QStringLiteral("Qt has no TLS backend");
  const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
  if (openssl.isEmpty()) return QStringLiteral("the openssl tool is not installed");
  keyDir_ = std::make_unique<QTemporaryDir>();
  const QString key = keyDir_->filePath(QStringLiteral("key.pem"));
  const QString cert = keyDir_->filePath(QStringLiteral("cert.pem"));
  QProcess tool;
  tool.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
  if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
    return QStringLiteral("openssl could not make a certificate: ") + QString::fromLocal8Bit(tool.readAllStandardError());
  QFile certFile(cert), keyFile(key);
  if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) return QStringLiteral("no key files");
  const QSslCertificate certificate(&certFile, QSsl::Pem);
  // The key type has to match the "ec" asked of openssl above; a key of another type would read as
  // null.
  const QSslKey privateKey(&keyFile, QSsl::Ec, QSsl::Pem);
  if (certificate.isNull() || privateKey.isNull()) return QStringLiteral("unreadable key files");
  return useTls(certificate, privateKey);
}

QString LocalHTTPServer::useTls(const QSslCertificate& certificate, const QSslKey& privateKey) {
  if (!QSslSocket::supportsSsl()) return QStringLiteral("Qt has no TLS backend");
  certificate_ = certificate;
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setLocalCertificate(certificate_);
  config.setPrivateKey(privateKey);
  // Clients are not asked for a certificate of their own; only the server shows one.
  config.setPeerVerifyMode(QSslSocket::VerifyNone);
  auto server = std::make_unique<QSslServer>();
  server->setSslConfiguration(config);
  QObject::connect(server.get(), &QSslServer::errorOccurred, server.get(),
                   [this](QSslSocket*, QAbstractSocket::SocketError) { ++refusedHandshakes; });
  tls_ = true;
  listenOn(std::move(server));
  if (!server_->isListening()) return QStringLiteral("cannot listen on 127.0.0.1");
  return {};
}

// Call it after useTls(), which sets the certificate added here. The change applies to the default
// configuration of the whole process.
void LocalHTTPServer::trustCertificate() {
  // Only the first call saves the default, so after a second call the destructor still restores
  // the configuration from before either.
  if (!previousDefault_) previousDefault_ = QSslConfiguration::defaultConfiguration();
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.addCaCertificate(certificate_);
  QSslConfiguration::setDefaultConfiguration(config);
}

bool LocalHTTPServer::isListening() const { return server_->isListening(); }

quint16 LocalHTTPServer::port() const { return server_->serverPort(); }

QString LocalHTTPServer::address() const { return QStringLiteral("%1:%2").arg(host_).arg(port()); }

QUrl LocalHTTPServer::url(const QString& pathAndQuery) const {
  // The path is filled in last, so a percent sequence in it, such as "%20", is not mistaken for a
  // place marker.
  return QUrl(QStringLiteral("%1://%2:%3%4")
                  .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"), host_)
                  .arg(port())
                  .arg(pathAndQuery));
}

void LocalHTTPServer::accept(QTcpSocket* socket) {
  socket->setParent(server_.get());
  // Each connection has its own buffer, kept alive by the handler that captures it and freed along
  // with the socket.
  auto received = std::make_shared<QByteArray>();
  QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
    received->append(socket->readAll());
    std::optional<Request> taken = takeHttpRequest(*received, requestBody);
    if (!taken) return;
    // Recorded before respond runs, so a respond that looks at requests finds the current one
    // already counted.
    requests.push_back(*taken);
    const Reply reply = respond(requests.back());
    // The socket stays open and no delivery is recorded; the client has to give up by itself.
    if (reply.action == Reply::Action::Hang) return;
    if (!reply.delayMs) {
      deliver(socket, reply);
      return;
    }
    // The client may disconnect during the delay, which deletes the socket; the QPointer is then
    // null and nothing is delivered. A delay of 0 still waits for a later turn of the event loop,
    // unlike no delay.
    QPointer<QTcpSocket> alive(socket);
    QTimer::singleShot(*reply.delayMs, server_.get(), [this, alive, reply] {
      if (alive) deliver(alive, reply);
    });
  });
}

void LocalHTTPServer::deliver(QTcpSocket* socket, const Reply& reply) {
  // The count is taken when the reply goes out: if a second request arrives while the first one's
  // reply is delayed, that delivery records 2.
  deliveries.push_back({reply.action, int(requests.size())});
  switch (reply.action) {
    case Reply::Action::Hang:
      return;
    case Reply::Action::Close:
      socket->abort();
      socket->deleteLater();
      return;
    case Reply::Action::Raw:
      socket->write(reply.raw);
      socket->disconnectFromHost();
      return;
    case Reply::Action::Answer:
    case Reply::Action::Truncate:
      break;
  }
  // A truncated answer announces more than it sends.
  const qsizetype announced = reply.body.size() + (reply.action == Reply::Action::Truncate ? 100 : 0);
  QByteArray answer = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
  if (!reply.contentType.isEmpty()) answer += "Content-Type: " + reply.contentType + "\r\n";
  answer += "Content-Length: " + QByteArray::number(announced) + "\r\n";
  // Appended as it is, so each header in it must bring its own "\r\n".
  answer += reply.extraHeaders;
  answer += "Connection: close\r\n\r\n";
  answer += reply.body;
  socket->write(answer);
  socket->flush();
  // Closes only after the pending bytes are written, unlike the abort() above, which drops the
  // connection at once.
  socket->disconnectFromHost();
}

}  // namespace testing_support
