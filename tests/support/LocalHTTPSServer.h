#pragma once
// An HTTPS/1.1 server on 127.0.0.1 for the tests of clients that must check the server's
// certificate: a fresh self-signed certificate for 127.0.0.1 (made with the openssl tool), the
// requests it received, and one fixed answer. trustCertificate() adds the certificate to the
// process's trusted authorities for as long as the server lives; without it, a client that
// checks certificates must refuse the server.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>
#include <optional>
#include <vector>

#include "HttpRequestReader.h"

namespace testing_support {

class LocalHTTPSServer {
 public:
  using Request = HttpRequest;

  int status = 200;
  QByteArray answer = "OK";
  std::vector<Request> requests;
  // TLS connections that ended before a request came through (a refused certificate).
  int refusedHandshakes = 0;

  // An empty text when the server is ready, else why not (no openssl tool, no TLS backend).
  QString setUp() {
    if (!QSslSocket::supportsSsl()) return QStringLiteral("Qt has no TLS backend");
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) return QStringLiteral("the openssl tool is not installed");
    const QString key = dir_.filePath(QStringLiteral("key.pem"));
    const QString cert = dir_.filePath(QStringLiteral("cert.pem"));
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
    certificate_ = QSslCertificate(&certFile, QSsl::Pem);
    const QSslKey privateKey(&keyFile, QSsl::Ec, QSsl::Pem);
    if (certificate_.isNull() || privateKey.isNull()) return QStringLiteral("unreadable key files");

    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate_);
    config.setPrivateKey(privateKey);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(config);
    QObject::connect(&server_, &QSslServer::errorOccurred, &server_,
                     [this](QSslSocket*, QAbstractSocket::SocketError) { ++refusedHandshakes; });
    QObject::connect(&server_, &QSslServer::pendingConnectionAvailable, &server_, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) accept(socket);
    });
    if (!server_.listen(QHostAddress::LocalHost, 0)) return QStringLiteral("cannot listen on 127.0.0.1");
    return {};
  }

  ~LocalHTTPSServer() {
    if (previousDefault_) QSslConfiguration::setDefaultConfiguration(*previousDefault_);
  }

  void trustCertificate() {
    previousDefault_ = QSslConfiguration::defaultConfiguration();
    QSslConfiguration config = *previousDefault_;
    config.addCaCertificate(certificate_);
    QSslConfiguration::setDefaultConfiguration(config);
  }

  QUrl url(const QString& path) const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
  }

 private:
  void accept(QTcpSocket* socket) {
    socket->setParent(&server_);
    auto received = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
      received->append(socket->readAll());
      std::optional<Request> taken = takeHttpRequest(*received, HttpBody::Read);
      if (!taken) return;
      const Request request = *std::move(taken);
      requests.push_back(request);
      socket->write("HTTP/1.1 " + QByteArray::number(status) + " Answer\r\nContent-Type: text/plain\r\nContent-Length: " +
                    QByteArray::number(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer);
      socket->disconnectFromHost();
    });
  }

  QTemporaryDir dir_;
  QSslServer server_;
  QSslCertificate certificate_;
  std::optional<QSslConfiguration> previousDefault_;
};

}  // namespace testing_support
