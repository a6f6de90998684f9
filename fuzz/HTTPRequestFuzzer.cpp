// Fuzz target of the embedded web server's request reading: every input is what one LAN client
// sends on a fresh connection to the real server on 127.0.0.1 (request lines, header fields,
// bodies, pipelined requests), after which the client closes its sending side. The server's own
// connection code parses and answers; this target only waits until the connection has ended.
// Built and run by scripts/fuzz.sh (clang, libFuzzer, AddressSanitizer and UBSan), never by CI.

#include <sys/socket.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "HTTPServer/EmbeddedHTTPConnection.h"
#include "HTTPServer/EmbeddedHTTPResponse.h"
#include "HTTPServer/EmbeddedHTTPServer.h"

namespace {

class PageResponse : public EmbeddedHTTPResponse {
 public:
  explicit PageResponse(QByteArray page) : page_(std::move(page)) {}
  quint64 contentLength() const override { return quint64(page_.size()); }
  quint64 offset() const override { return offset_; }
  void setOffset(quint64 offset) override { offset_ = std::min<quint64>(offset, page_.size()); }
  QByteArray readDataOfLength(quint64 length) override {
    const QByteArray piece = page_.mid(qsizetype(offset_), qsizetype(std::min<quint64>(length, page_.size())));
    offset_ += quint64(piece.size());
    return piece;
  }
  bool isDone() const override { return offset_ >= quint64(page_.size()); }

 private:
  QByteArray page_;
  quint64 offset_ = 0;
};

// Answers every request with its method and address, so each field the parser produced is used.
class EchoConnection : public EmbeddedHTTPConnection {
 public:
  using EmbeddedHTTPConnection::EmbeddedHTTPConnection;

 protected:
  std::unique_ptr<EmbeddedHTTPResponse> httpResponseForMethod(const QString& method, const QString& uri) override {
    return std::make_unique<PageResponse>((method + QLatin1Char(' ') + uri).toUtf8());
  }
};

EmbeddedHTTPServer* server = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication application(*argc, *argv);
  server = new EmbeddedHTTPServer;
  server->setInterface(QHostAddress::LocalHost);
  server->setType({});  // nothing published on the network
  server->setRequestTimeout(std::chrono::milliseconds(1000));
  server->setConnectionClass([](std::unique_ptr<QTcpSocket> socket, EmbeddedHTTPServer& owner) {
    return std::make_unique<EchoConnection>(std::move(socket), owner);
  });
  if (server->start()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, server->listeningPort());
  if (!client.waitForConnected(2000)) std::abort();
  client.write(reinterpret_cast<const char*>(data), qint64(size));
  while (client.bytesToWrite() > 0 && client.waitForBytesWritten(1000)) {
  }
  ::shutdown(int(client.socketDescriptor()), SHUT_WR);
  // Until the server has read everything, answered what it could and closed, or the request
  // deadline ended the connection.
  // (The client's side closes only once the server has closed its own, so an input is never cut
  // short before the server took it.)
  QElapsedTimer waiting;
  waiting.start();
  while (waiting.elapsed() < 3000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    client.readAll();
    if (client.state() == QAbstractSocket::UnconnectedState && server->numberOfHTTPConnections() == 0) break;
  }
  client.abort();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
