// The tagged socket against real connections on 127.0.0.1: a QTcpServer plays the station or
// adapter, and a listening AsyncSocket accepts plain QTcpSocket clients.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "AsyncSocket.h"
#include "SaturatedListener.h"
#include "TestSupport.h"

using testing_support::spinFor;
using testing_support::waitForPostedWork;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

const QString kLoopback = QStringLiteral("127.0.0.1");

// Counts the bytes-arrived signals of the connection under an AsyncSocket, so that a test can wait
// until the socket has taken in what the far end sent: the signal came, and neither the system
// nor the connection holds a byte the socket has not taken.
class Intake {
 public:
  explicit Intake(AsyncSocket& socket) : wire_(socket.findChild<QTcpSocket*>()) {
    if (wire_) QObject::connect(wire_, &QTcpSocket::readyRead, [this] { ++arrivals_; });
  }
  int arrivals() const { return arrivals_; }
  bool holdsNothingUnread() const {
    int unread = -1;
    return wire_ && ::ioctl(int(wire_->socketDescriptor()), FIONREAD, &unread) == 0 && unread == 0 &&
           wire_->bytesAvailable() == 0;
  }
  bool tookInAfter(int arrivalsBefore) const { return arrivals_ > arrivalsBefore && holdsNothingUnread(); }

 private:
  QPointer<QTcpSocket> wire_;
  int arrivals_ = 0;
};

// Records every callback in arrival order and lets a test act inside any of them.
struct Recorder : AsyncSocketDelegate {
  QStringList events;
  std::vector<std::pair<long, QByteArray>> reads;
  std::vector<long> writes;
  std::vector<std::pair<long, qsizetype>> partialWrites;
  std::vector<Error> errors;
  int connects = 0;
  int disconnects = 0;
  QString connectedHost;
  quint16 connectedPort = 0;
  std::vector<std::tuple<long, double, qsizetype>> readTimeouts;
  std::vector<std::unique_ptr<AsyncSocket>> accepted;
  bool keepAccepted = true;

  std::function<double(long)> extendRead = [](long) { return 0.0; };
  // Runs after a callback has been recorded, with the callback's name.
  std::function<void(const QString&)> after = [](const QString&) {};

  void note(const QString& event) {
    events << event;
    after(event);
  }

  void didConnectToHost(AsyncSocket&, const QString& host, quint16 port) override {
    ++connects;
    connectedHost = host;
    connectedPort = port;
    note(QStringLiteral("didConnectToHost"));
  }
  void didReadData(AsyncSocket&, const QByteArray& data, long tag) override {
    reads.emplace_back(tag, data);
    note(QStringLiteral("didReadData"));
  }
  void didWriteData(AsyncSocket&, long tag) override {
    writes.push_back(tag);
    note(QStringLiteral("didWriteData"));
  }
  void didWritePartialDataOfLength(AsyncSocket&, qsizetype length, long tag) override {
    partialWrites.emplace_back(tag, length);
  }
  double shouldTimeoutReadWithTag(AsyncSocket&, long tag, double elapsed, qsizetype bytesDone) override {
    readTimeouts.emplace_back(tag, elapsed, bytesDone);
    const double extension = extendRead(tag);
    note(QStringLiteral("shouldTimeoutReadWithTag"));
    return extension;
  }
  void willDisconnectWithError(AsyncSocket&, const Error& error) override {
    errors.push_back(error);
    note(QStringLiteral("willDisconnectWithError"));
  }
  void didDisconnect(AsyncSocket&) override {
    ++disconnects;
    note(QStringLiteral("didDisconnect"));
  }
  void didAcceptNewSocket(AsyncSocket&, std::unique_ptr<AsyncSocket> newSocket) override {
    if (keepAccepted) accepted.push_back(std::move(newSocket));
    note(QStringLiteral("didAcceptNewSocket"));
  }
};

// The far end: accepts one client and gathers what it sends.
class LocalPeer {
 public:
  LocalPeer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      client_ = server_.nextPendingConnection();
      QObject::connect(client_, &QTcpSocket::readyRead, [this] { received += client_->readAll(); });
      QObject::connect(client_, &QTcpSocket::disconnected, [this] { closedByClient = true; });
    });
  }

  quint16 port() const { return server_.serverPort(); }
  bool hasClient() const { return client_ != nullptr; }
  QTcpSocket& client() { return *client_; }
  void send(const QByteArray& bytes) {
    client_->write(bytes);
    client_->flush();
  }

  QByteArray received;
  bool closedByClient = false;

 private:
  QTcpServer server_;
  QTcpSocket* client_ = nullptr;
};

class AsyncSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(peer_.port(), 0); }

  void connectSocket() {
    socket_ = std::make_unique<AsyncSocket>(&recorder_);
    ASSERT_FALSE(socket_->connectToHost(kLoopback, peer_.port(), 5.0));
    ASSERT_TRUE(waitUntil([&] { return recorder_.connects == 1 && peer_.hasClient(); }));
  }

  LocalPeer peer_;
  Recorder recorder_;
  std::unique_ptr<AsyncSocket> socket_;
};

TEST_F(AsyncSocketTest, ConnectReportsBothEndsAndRefusesASecondConnect) {
  connectSocket();
  EXPECT_TRUE(socket_->isConnected());
  EXPECT_EQ(recorder_.connectedHost, kLoopback);
  EXPECT_EQ(recorder_.connectedPort, peer_.port());
  EXPECT_EQ(socket_->connectedHost(), kLoopback);
  EXPECT_EQ(socket_->connectedPort(), peer_.port());
  // The serial bridge recognises its agent by the agent socket's local end.
  EXPECT_EQ(socket_->localHost(), kLoopback);
  EXPECT_EQ(socket_->localPort(), peer_.client().peerPort());

  const OptionalError again = socket_->connectToHost(kLoopback, peer_.port(), 5.0);
  ASSERT_TRUE(again);
  EXPECT_TRUE(AsyncSocket::isError(*again, AsyncSocket::AlreadyConnected));
}

TEST_F(AsyncSocketTest, ConnectRejectsAnEmptyHostOrPortZero) {
  AsyncSocket socket(&recorder_);
  for (const auto& [host, port] : {std::pair{QString(), peer_.port()}, std::pair{kLoopback, quint16(0)}}) {
    const OptionalError error = socket.connectToHost(host, port, 1.0);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, AsyncSocket::kErrorDomain);
    EXPECT_EQ(error->code, AsyncSocket::BadParameter);
  }
  // No event at all: whatever the refused connects posted has run by now.
  ASSERT_TRUE(waitForPostedWork());
  EXPECT_TRUE(recorder_.events.isEmpty());
}

// However the bytes are split on the wire, the queued reads take them in order.
class ChunkedReadTest : public AsyncSocketTest, public ::testing::WithParamInterface<int> {};

TEST_P(ChunkedReadTest, ReadsFillInTheOrderTheyWereQueued) {
  connectSocket();
  QByteArray buffer("XXXXXXXXXXXXXXXX");
  socket_->readDataToLength(3, 5.0, 1);
  socket_->readDataToData("\r\n", 5.0, 2, &buffer);
  socket_->readDataToLength(2, 5.0, 3);
  socket_->readDataToData("!", 5.0, 4);

  const QByteArray wire("123abc\r\nxyDONE!tail");
  const int chunk = GetParam() > 0 ? GetParam() : int(wire.size());
  const Intake intake(*socket_);
  for (qsizetype at = 0; at < wire.size(); at += chunk) {
    const int arrivals = intake.arrivals();
    peer_.send(wire.mid(at, chunk));
    // The socket takes in each chunk before the next is sent, so that it reads the wire in these chunks.
    ASSERT_TRUE(waitUntil([&] { return intake.tookInAfter(arrivals); })) << "chunk at " << at << " never taken in";
  }
  ASSERT_TRUE(waitUntil([&] { return recorder_.reads.size() == 4; }));
  const std::vector<std::pair<long, QByteArray>> expected{{1, "123"}, {2, "abc\r\n"}, {3, "xy"}, {4, "DONE!"}};
  EXPECT_EQ(recorder_.reads, expected);
  // The caller's buffer holds exactly the read, from offset 0.
  EXPECT_EQ(buffer, QByteArray("abc\r\n"));

  // "tail" stayed buffered; a read it already satisfies still completes on a later turn.
  socket_->readDataToLength(4, 5.0, 5);
  EXPECT_EQ(recorder_.reads.size(), 4u);
  ASSERT_TRUE(waitUntil([&] { return recorder_.reads.size() == 5; }));
  EXPECT_EQ(recorder_.reads.back(), (std::pair<long, QByteArray>{5, "tail"}));
  EXPECT_TRUE(recorder_.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Chunking, ChunkedReadTest, ::testing::Values(0, 1, 3, 7));

TEST_F(AsyncSocketTest, ReadWithTimeoutTakesWhateverArrives) {
  connectSocket();
  socket_->readDataWithTimeout(-1, 12);
  peer_.send("# aprsc 2.1");
  ASSERT_TRUE(waitUntil([&] { return !recorder_.reads.empty(); }));
  EXPECT_EQ(recorder_.reads.front().first, 12);
  EXPECT_TRUE(QByteArray("# aprsc 2.1").startsWith(recorder_.reads.front().second));
}

TEST_F(AsyncSocketTest, UnextendedReadTimeoutEndsTheConnectionWithReadTimeout) {
  connectSocket();
  // The socket takes the bytes in before the read and its time-out start: on a loaded machine
  // the time-out could otherwise come before the socket had looked at them.
  const Intake intake(*socket_);
  peer_.send("par");
  ASSERT_TRUE(waitUntil([&] { return intake.tookInAfter(0); }));
  socket_->readDataToData("\n", 0.2, 5);
  ASSERT_TRUE(waitUntil([&] { return recorder_.disconnects == 1; }));

  ASSERT_EQ(recorder_.readTimeouts.size(), 1u);
  const auto [tag, elapsed, bytesDone] = recorder_.readTimeouts.front();
  EXPECT_EQ(tag, 5);
  EXPECT_GE(elapsed, 0.19);
  EXPECT_EQ(bytesDone, 3);
  ASSERT_EQ(recorder_.errors.size(), 1u);
  EXPECT_TRUE(AsyncSocket::isError(recorder_.errors.front(), AsyncSocket::ReadTimeout));
  EXPECT_FALSE(AsyncSocket::isError(recorder_.errors.front(), AsyncSocket::ConnectTimeout));
  EXPECT_EQ(recorder_.events,
            QStringList({"didConnectToHost", "shouldTimeoutReadWithTag", "willDisconnectWithError", "didDisconnect"}));
  EXPECT_FALSE(socket_->isConnected());
  EXPECT_TRUE(waitUntil([&] { return peer_.closedByClient; }));
}

TEST_F(AsyncSocketTest, ExtendedReadTimeoutKeepsTheReadAlive) {
  connectSocket();
  peer_.send("par");
  // The station answers late: the rest comes while the extension runs.
  recorder_.extendRead = [&](long) {
    peer_.send("tial\n");
    return 5.0;
  };
  socket_->readDataToData("\n", 0.2, 6);
  ASSERT_TRUE(waitUntil([&] { return !recorder_.reads.empty(); }));
  EXPECT_EQ(recorder_.reads.front(), (std::pair<long, QByteArray>{6, "partial\n"}));
  EXPECT_EQ(recorder_.readTimeouts.size(), 1u);
  // No error or disconnect after the read: a later read on the same connection completes first.
  socket_->readDataToData("\n", 5.0, 7);
  peer_.send("next\n");
  ASSERT_TRUE(waitUntil([&] { return recorder_.reads.size() == 2; })) << "the connection took no later read";
  EXPECT_EQ(recorder_.reads.back(), (std::pair<long, QByteArray>{7, "next\n"}));
  EXPECT_EQ(recorder_.readTimeouts.size(), 1u);
  EXPECT_TRUE(recorder_.errors.empty());
  EXPECT_EQ(recorder_.disconnects, 0);
  EXPECT_TRUE(socket_->isConnected());
}

TEST_F(AsyncSocketTest, WritesCompleteInOrderWithTheirTags) {
  connectSocket();
  QByteArray image(1 << 20, '\0');
  for (qsizetype i = 0; i < image.size(); ++i) image[i] = char(i * 7);
  socket_->writeData("LOOP 1\n", 5.0, 15);
  socket_->writeData(QByteArray(), 5.0, 16);
  socket_->writeData(image, -1, 17);
  ASSERT_TRUE(waitUntil([&] { return recorder_.writes.size() == 3; }));
  EXPECT_EQ(recorder_.writes, (std::vector<long>{15, 16, 17}));
  ASSERT_TRUE(waitUntil([&] { return peer_.received.size() == 7 + image.size(); }));
  EXPECT_EQ(peer_.received, QByteArray("LOOP 1\n") + image);
  // Progress reports of the large write only ever grow and stop short of its end.
  qsizetype last = 0;
  for (const auto& [tag, length] : recorder_.partialWrites) {
    EXPECT_EQ(tag, 17);
    EXPECT_GT(length, last);
    EXPECT_LT(length, image.size());
    last = length;
  }
  EXPECT_TRUE(recorder_.errors.empty());
}

struct RemoteCloseCase {
  const char* name;
  QByteArray sentBeforeClose;
  bool readPending;
  std::vector<std::pair<long, QByteArray>> expectedReads;
  bool expectClosedError;
};

void PrintTo(const RemoteCloseCase& c, std::ostream* out) {
  *out << c.name;
}

class RemoteCloseTest : public AsyncSocketTest, public ::testing::WithParamInterface<RemoteCloseCase> {};

TEST_P(RemoteCloseTest, PeerClosingEndsTheConnection) {
  const RemoteCloseCase& c = GetParam();
  connectSocket();
  if (c.readPending) socket_->readDataToData("\n", -1, 3);
  // The socket's turn for the queued read has run before the peer's bytes and close.
  ASSERT_TRUE(waitForPostedWork());
  if (!c.sentBeforeClose.isEmpty()) peer_.send(c.sentBeforeClose);
  peer_.client().disconnectFromHost();
  ASSERT_TRUE(waitUntil([&] { return recorder_.disconnects == 1; }));
  EXPECT_EQ(recorder_.reads, c.expectedReads);
  if (c.expectClosedError) {
    ASSERT_EQ(recorder_.errors.size(), 1u);
    EXPECT_TRUE(AsyncSocket::isError(recorder_.errors.front(), AsyncSocket::Closed));
  } else {
    EXPECT_TRUE(recorder_.errors.empty());
  }
  EXPECT_FALSE(socket_->isConnected());
  // No second disconnect: the socket delivers it on a posted turn, and everything posted so far has run.
  ASSERT_TRUE(waitForPostedWork());
  EXPECT_EQ(recorder_.disconnects, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoteCloseTest,
                         ::testing::Values(RemoteCloseCase{"Idle", {}, false, {}, false},
                                           RemoteCloseCase{"AnswerThenClose", "OK\n", true, {{3, "OK\n"}}, false},
                                           RemoteCloseCase{"CloseWhileWaiting", {}, true, {}, true},
                                           RemoteCloseCase{"HalfAnswerThenClose", "O", true, {}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AsyncSocketTest, OwnDisconnectReportsNoErrorAndTheSocketCanConnectAgain) {
  connectSocket();
  socket_->readDataToData("\n", 5.0, 1);
  socket_->disconnect();
  EXPECT_FALSE(socket_->isConnected());
  EXPECT_EQ(recorder_.disconnects, 0) << "didDisconnect comes from the event loop, not from inside disconnect()";
  ASSERT_TRUE(waitUntil([&] { return recorder_.disconnects == 1; }));
  EXPECT_TRUE(recorder_.errors.empty());
  EXPECT_TRUE(waitUntil([&] { return peer_.closedByClient; }));
  peer_.send("late\n");
  // No read of the bytes sent after the disconnect: a bounded wait for one that must not come.
  spinFor(50ms);
  EXPECT_TRUE(recorder_.reads.empty());

  // The CWOP upload reuses one socket for every cycle.
  LocalPeer second;
  ASSERT_FALSE(socket_->connectToHost(kLoopback, second.port(), 5.0));
  ASSERT_TRUE(waitUntil([&] { return recorder_.connects == 2; }));
  EXPECT_EQ(recorder_.connectedPort, second.port());
}

TEST_F(AsyncSocketTest, DisconnectAfterWritingSendsEverythingFirst) {
  connectSocket();
  socket_->readDataToData("\n", -1, 1);
  socket_->writeData("In use\r\n", -1, 0);
  socket_->disconnectAfterWriting();
  socket_->writeData("ignored", -1, 9);
  ASSERT_TRUE(waitUntil([&] { return recorder_.disconnects == 1 && peer_.closedByClient; }));
  EXPECT_EQ(peer_.received, QByteArray("In use\r\n"));
  EXPECT_EQ(recorder_.writes, (std::vector<long>{0}));
  EXPECT_TRUE(recorder_.errors.empty());
  EXPECT_TRUE(recorder_.reads.empty());
}

TEST_F(AsyncSocketTest, ReleasingWithDeleteLaterStillDeliversDidDisconnect) {
  connectSocket();
  socket_->disconnect();
  QPointer<AsyncSocket> released = socket_.release();
  released->deleteLater();
  ASSERT_TRUE(waitUntil([&] { return recorder_.disconnects == 1; }));
  // A deleteLater() made outside any event loop waits for an explicit flush.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(released.isNull());
}

TEST_F(AsyncSocketTest, DeletingOrClearingTheDelegateSuppressesDidDisconnect) {
  connectSocket();
  socket_->disconnect();
  socket_.reset();
  auto other = std::make_unique<AsyncSocket>(&recorder_);
  ASSERT_FALSE(other->connectToHost(kLoopback, peer_.port(), 5.0));
  ASSERT_TRUE(waitUntil([&] { return recorder_.connects == 2; }));
  other->disconnect();
  other->setDelegate(nullptr);
  // No disconnect reaches a cleared delegate: the socket delivers it on a posted turn, and everything
  // posted so far has run.
  ASSERT_TRUE(waitForPostedWork());
  EXPECT_EQ(recorder_.disconnects, 0);
}

TEST_F(AsyncSocketTest, RefusedConnectionIsReportedAsRefused) {
  quint16 closedPort = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    closedPort = probe.serverPort();
  }
  AsyncSocket socket(&recorder_);
  ASSERT_FALSE(socket.connectToHost(kLoopback, closedPort, 5.0));
  ASSERT_TRUE(waitUntil([&] { return recorder_.disconnects == 1; }));
  EXPECT_EQ(recorder_.connects, 0);
  ASSERT_EQ(recorder_.errors.size(), 1u);
  EXPECT_TRUE(AsyncSocket::isError(recorder_.errors.front(), AsyncSocket::Refused));
  EXPECT_EQ(recorder_.events, QStringList({"willDisconnectWithError", "didDisconnect"}));
}

TEST_F(AsyncSocketTest, ConnectTimeoutIsReportedAsConnectTimeout) {
  SaturatedListener listener;
  if (listener.port() == 0) GTEST_SKIP() << "could not fill a loopback accept queue";
  AsyncSocket socket(&recorder_);
  ASSERT_FALSE(socket.connectToHost(kLoopback, listener.port(), 0.3));
  ASSERT_TRUE(waitUntil([&] { return recorder_.disconnects == 1; }));
  EXPECT_EQ(recorder_.connects, 0);
  ASSERT_EQ(recorder_.errors.size(), 1u);
  EXPECT_TRUE(AsyncSocket::isError(recorder_.errors.front(), AsyncSocket::ConnectTimeout));
  EXPECT_FALSE(AsyncSocket::isError(recorder_.errors.front(), AsyncSocket::ReadTimeout));
}

TEST_F(AsyncSocketTest, InputNobodyReadsIsCappedWithInputOverflow) {
  connectSocket();
  peer_.send(QByteArray(AsyncSocket::kMaxBufferedBytes + 4096, 'x'));
  ASSERT_TRUE(waitUntil([&] { return recorder_.disconnects == 1; }, 30s));
  ASSERT_EQ(recorder_.errors.size(), 1u);
  EXPECT_TRUE(AsyncSocket::isError(recorder_.errors.front(), AsyncSocket::InputOverflow));
}

TEST(AsyncSocketListenerTest, AcceptedSocketsKnowTheirPeerAndBufferEarlyBytes) {
  Recorder recorder;
  AsyncSocket listener(&recorder);
  ASSERT_FALSE(listener.acceptOnInterface(kLoopback, 0));
  EXPECT_TRUE(listener.isListening());
  ASSERT_NE(listener.localPort(), 0);
  EXPECT_EQ(listener.localHost(), kLoopback);

  QTcpSocket client;
  QByteArray fromServer;
  QObject::connect(&client, &QTcpSocket::readyRead, [&] { fromServer += client.readAll(); });
  client.connectToHost(QHostAddress::LocalHost, listener.localPort());
  ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
  client.write("ping");
  ASSERT_TRUE(waitUntil([&] { return recorder.accepted.size() == 1; }));

  AsyncSocket& accepted = *recorder.accepted.front();
  EXPECT_TRUE(accepted.isConnected());
  EXPECT_EQ(accepted.delegate(), &recorder);
  EXPECT_EQ(accepted.connectedHost(), kLoopback);
  EXPECT_EQ(accepted.connectedPort(), client.localPort());
  EXPECT_EQ(accepted.localPort(), listener.localPort());

  // The client's bytes arrive before the read is queued.
  const Intake intake(accepted);
  ASSERT_TRUE(waitUntil([&] { return client.bytesToWrite() == 0 && intake.holdsNothingUnread(); }))
      << "the accepted socket never took the bytes in";
  accepted.readDataToLength(4, 5.0, 0);
  ASSERT_TRUE(waitUntil([&] { return recorder.reads.size() == 1; }));
  EXPECT_EQ(recorder.reads.front().second, QByteArray("ping"));
  accepted.writeData("pong", -1, 0);
  ASSERT_TRUE(waitUntil([&] { return fromServer == "pong"; }));

  // A second listener on the same port cannot bind.
  AsyncSocket taken(&recorder);
  const OptionalError error = taken.acceptOnInterface(kLoopback, listener.localPort());
  ASSERT_TRUE(error);
  EXPECT_TRUE(AsyncSocket::isError(*error, AsyncSocket::ListenFailed));
}

// A socket that binds its own end first knows it before the connection is made, and the
// listener sees the connection come from exactly there; nobody else can bind that end meanwhile.
TEST(AsyncSocketListenerTest, ABoundClientKnowsItsEndBeforeConnecting) {
  Recorder listenerEvents;
  AsyncSocket listener(&listenerEvents);
  ASSERT_FALSE(listener.acceptOnInterface(kLoopback, 0));

  Recorder clientEvents;
  AsyncSocket client(&clientEvents);
  ASSERT_FALSE(client.connectToHost(kLoopback, listener.localPort(), 5.0, kLoopback));
  const quint16 end = client.localPort();
  ASSERT_NE(end, 0);
  EXPECT_EQ(client.localHost(), kLoopback);

  QTcpSocket squatter;
  EXPECT_FALSE(squatter.bind(QHostAddress::LocalHost, end, QAbstractSocket::ReuseAddressHint));

  ASSERT_TRUE(waitUntil([&] { return clientEvents.connects == 1 && listenerEvents.accepted.size() == 1; }));
  EXPECT_EQ(client.localPort(), end);
  EXPECT_EQ(listenerEvents.accepted.front()->connectedPort(), end);

  AsyncSocket unbound(&clientEvents);
  const OptionalError error = unbound.connectToHost(kLoopback, listener.localPort(), 5.0, QStringLiteral("localhost"));
  ASSERT_TRUE(error);
  EXPECT_TRUE(AsyncSocket::isError(*error, AsyncSocket::BadParameter));
}

TEST(AsyncSocketListenerTest, AnAcceptedSocketNobodyKeepsIsClosed) {
  Recorder recorder;
  recorder.keepAccepted = false;
  AsyncSocket listener(&recorder);
  ASSERT_FALSE(listener.acceptOnInterface(QStringLiteral("localhost"), 0));
  QTcpSocket client;
  bool closed = false;
  QObject::connect(&client, &QTcpSocket::disconnected, [&] { closed = true; });
  client.connectToHost(QHostAddress::LocalHost, listener.localPort());
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  EXPECT_EQ(recorder.events, QStringList({"didAcceptNewSocket"}));
}

// Each callback in turn deletes the socket, disconnects it or releases it with deleteLater();
// nothing of the connection may be delivered after a deletion, and a disconnect yields exactly
// one didDisconnect.
enum class Action { Delete, Disconnect, DeleteLater };

struct CallbackCase {
  const char* callback;
  Action action;
};

void PrintTo(const CallbackCase& c, std::ostream* out) {
  *out << c.callback << '/' << int(c.action);
}

class CallbackActionTest : public AsyncSocketTest, public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(CallbackActionTest, SocketSurvivesWhatTheDelegateDoesToIt) {
  const CallbackCase& c = GetParam();
  bool acted = false;
  qsizetype actedAt = -1;
  recorder_.after = [&](const QString& event) {
    if (acted || event != QLatin1String(c.callback)) return;
    acted = true;
    actedAt = recorder_.events.size();
    switch (c.action) {
      case Action::Delete:
        socket_.reset();
        break;
      case Action::Disconnect:
        socket_->disconnect();
        break;
      case Action::DeleteLater:
        socket_->disconnect();
        socket_.release()->deleteLater();
        break;
    }
  };

  socket_ = std::make_unique<AsyncSocket>(&recorder_);
  ASSERT_FALSE(socket_->connectToHost(kLoopback, peer_.port(), 5.0));
  ASSERT_TRUE(waitUntil([&] { return acted || (recorder_.connects == 1 && peer_.hasClient()); }));
  // From the connection, or from the reads once they are queued: the read time-out counts from there.
  QElapsedTimer sinceReads;
  sinceReads.start();
  if (socket_ && socket_->isConnected()) {
    socket_->writeData("w1", 5.0, 1);
    socket_->writeData("w2", 5.0, 2);
    socket_->readDataToLength(2, 5.0, 1);
    socket_->readDataToLength(2, 5.0, 2);
    socket_->readDataToData("never", 0.2, 3);
    sinceReads.restart();
    ASSERT_TRUE(waitUntil([&] { return peer_.hasClient(); }));
    peer_.send("r1r2");
  }
  ASSERT_TRUE(waitUntil([&] { return acted; }));
  const bool disconnectExpected =
      c.action != Action::Delete && QLatin1String(c.callback) != QLatin1String("didDisconnect");
  if (disconnectExpected) {
    ASSERT_TRUE(waitUntil([&] { return recorder_.events.mid(actedAt).contains(QStringLiteral("didDisconnect")); }))
        << recorder_.events.join(' ').toStdString();
  }
  // Twice the 0.2 s read time-out past the reads: a bounded wait for events that must not come.
  spinFor(std::max(0ms, 400ms - std::chrono::milliseconds(sinceReads.elapsed())));

  const QStringList after = recorder_.events.mid(actedAt);
  if (!disconnectExpected) {
    EXPECT_TRUE(after.isEmpty()) << after.join(' ').toStdString();
  } else {
    EXPECT_EQ(after, QStringList({"didDisconnect"}));
  }
  EXPECT_LE(recorder_.disconnects, 1);
}

std::vector<CallbackCase> everyCallbackAndAction() {
  std::vector<CallbackCase> cases;
  for (const char* callback : {"didConnectToHost", "didReadData", "didWriteData", "shouldTimeoutReadWithTag",
                               "willDisconnectWithError", "didDisconnect"})
    for (Action action : {Action::Delete, Action::Disconnect, Action::DeleteLater}) cases.push_back({callback, action});
  return cases;
}

std::string callbackCaseName(const ::testing::TestParamInfo<CallbackCase>& info) {
  static const char* const names[] = {"Delete", "Disconnect", "DeleteLater"};
  return std::string(info.param.callback) + names[int(info.param.action)];
}

INSTANTIATE_TEST_SUITE_P(Callbacks, CallbackActionTest, ::testing::ValuesIn(everyCallbackAndAction()),
                         callbackCaseName);

}  // namespace
