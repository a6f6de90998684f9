// The web server against clients on the LAN that hold on to it: a client that sends its request
// head a byte at a time, more connections than the server keeps, and a process that has run out
// of descriptors. Each runs against a real server on 127.0.0.1 with its limits made small.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <numeric>
#include <vector>

#include <QDateTime>
#include <QTimeZone>
#include <optional>

#include "ClientCrowd.h"
#include "Clock.h"
#include "TestSupport.h"
#include "WebServerFixture.h"

namespace {

using namespace std::chrono_literals;
using http_test::eventually;
using testing_support::spinFor;

class HTTPServerLimitsTest : public WebServerFixture {
 protected:
  // A client that has finished one request and now waits, keeping its connection.
  std::unique_ptr<HTTPTestClient> idleClient() {
    auto client = std::make_unique<HTTPTestClient>();
    EXPECT_TRUE(client->connectTo(port_));
    client->send("GET /sites.json HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(client->readReply().has_value());
    return client;
  }
  // A client in the middle of its request head.
  std::unique_ptr<HTTPTestClient> busyClient() {
    auto client = std::make_unique<HTTPTestClient>();
    EXPECT_TRUE(client->connectTo(port_));
    client->send("GET /sites.json HTT");
    return client;
  }
  void waitForConnections(qsizetype count) {
    EXPECT_TRUE(eventually([&] { return server_->numberOfHTTPConnections() == count; }))
        << server_->numberOfHTTPConnections() << " connections, expected " << count;
  }
};

// ---- The deadline of a request head ----

TEST_F(HTTPServerLimitsTest, AClientSendingItsHeadAByteAtATimeIsAnsweredAndDroppedAtTheDeadline) {
  // Far beyond the few bytes' time the test watches before it, however busy the machine; far
  // below the whole head's.
  server_->setRequestTimeout(3s);
  HTTPTestClient slow;
  ASSERT_TRUE(slow.connectTo(port_));
  // Each byte comes well within the idle time-out, so only a deadline for the whole head ends it.
  const QByteArray head = "GET /sites.json HTTP/1.1\r\nHost: x\r\nX-Filler: " + QByteArray(400, 'a');
  qsizetype sent = 0;
  QTimer drip;
  QObject::connect(&drip, &QTimer::timeout, [&] {
    if (sent < head.size()) slow.send(head.mid(sent++, 1));
  });
  drip.start(50);
  // While its bytes arrive, before the deadline, the connection stands: the server has begun
  // reading the request and a few bytes have followed.
  ASSERT_TRUE(eventually([&] {
    const EmbeddedHTTPConnection* connection = server_->newConnection();
    return sent >= 4 && connection && connection->requestArrivingSince().has_value();
  }));
  EXPECT_TRUE(slow.isConnected());
  EXPECT_TRUE(slow.unread().isEmpty());

  ASSERT_TRUE(slow.waitForDisconnect());
  drip.stop();
  EXPECT_LT(sent, head.size());
  EXPECT_TRUE(slow.unread().startsWith("HTTP/1.1 408 Request Timeout\r\n")) << slow.unread().constData();
  waitForConnections(0);
  EXPECT_EQ(get(QStringLiteral("/sites.json"))->status, 200);
}

TEST_F(HTTPServerLimitsTest, TheDeadlineCountsFromTheFirstByteOfARequestNotTheWaitBeforeIt) {
  server_->setRequestTimeout(800ms);
  HTTPTestClient client;
  ASSERT_TRUE(client.connectTo(port_));
  // Idle for longer than the request time-out before the first byte, which must not end the
  // connection: a bounded wait.
  spinFor(1200ms);
  client.send("GET /sites.json HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(client.readReply().has_value());
  // Idle for longer than the request time-out between two requests of a kept-alive connection,
  // which must not end it either: a bounded wait.
  spinFor(1200ms);
  client.send("GET /sites.xml HTTP/1.1\r\n");
  // The request's two parts apart: the server has begun reading the request before the rest goes out.
  ASSERT_TRUE(eventually([&] {
    const EmbeddedHTTPConnection* connection = server_->newConnection();
    return connection && connection->requestArrivingSince().has_value();
  })) << "the server never read the first part";
  client.send("Host: x\r\n\r\n");
  const std::optional<HTTPTestReply> reply = client.readReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(client.isConnected());
}

// A body sent slowly holds the connection as a slow head would; the deadline runs until the
// request has been read whole.
TEST_F(HTTPServerLimitsTest, TheDeadlineCoversARequestBodyThatTricklesIn) {
  server_->setRequestTimeout(400ms);
  HTTPTestClient slow;
  ASSERT_TRUE(slow.connectTo(port_));
  slow.send("POST /sites.json HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n");
  QTimer drip;
  QObject::connect(&drip, &QTimer::timeout, [&] { slow.send("b"); });
  drip.start(50);
  ASSERT_TRUE(slow.waitForDisconnect());
  drip.stop();
  EXPECT_TRUE(slow.unread().startsWith("HTTP/1.1 408 Request Timeout\r\n")) << slow.unread().constData();
}

// ---- The cap on open connections ----

TEST_F(HTTPServerLimitsTest, AtTheCapANewClientTakesTheSlotOfTheClientIdleLongest) {
  server_->setMaxConnectionsPerPeer(3);
  // Every waiting connection is past the grace at once.
  server_->setIdleGrace(0ms);
  auto first = idleClient();
  auto busy = busyClient();
  auto third = idleClient();
  waitForConnections(3);

  // The first client has waited longest.
  auto fourth = idleClient();
  EXPECT_TRUE(first->waitForDisconnect());
  waitForConnections(3);
  EXPECT_TRUE(busy->isConnected());
  EXPECT_TRUE(third->isConnected());

  // Now the third has; a client in the middle of a request is never taken, however old.
  HTTPTestClient fifth;
  ASSERT_TRUE(fifth.connectTo(port_));
  EXPECT_TRUE(third->waitForDisconnect());
  EXPECT_TRUE(busy->isConnected());
  EXPECT_TRUE(fourth->isConnected());
  fifth.send("GET /sites.xml HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(fifth.readReply().has_value());

  busy->send("P/1.1\r\nHost: x\r\n\r\n");
  const std::optional<HTTPTestReply> reply = busy->readReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(server_->numberOfHTTPConnections(), 3);
}

// A client between two requests keeps its connection: the newcomer waits until a connection has
// been idle for the grace, and takes the slot of the one idle longest. The test moves the grace
// itself: first far beyond the test, then to nothing.
TEST_F(HTTPServerLimitsTest, AtTheCapAConnectionIdleWithinTheGraceKeepsItsSlot) {
  server_->setMaxConnectionsPerPeer(2);
  server_->setIdleGrace(std::chrono::hours(1));
  auto first = idleClient();
  auto second = idleClient();
  waitForConnections(2);
  HTTPTestClient late;
  ASSERT_TRUE(late.connectTo(port_));
  late.send("GET /sites.xml HTTP/1.1\r\nHost: x\r\n\r\n");
  // The newcomer must not be answered while both connections are within the grace: a bounded
  // wait for what must not happen.
  spinFor(300ms);
  EXPECT_TRUE(late.unread().isEmpty());
  EXPECT_TRUE(first->isConnected());
  EXPECT_TRUE(second->isConnected());

  // Both are past the grace now; the first has been idle longer.
  server_->setIdleGrace(0ms);
  const std::optional<HTTPTestReply> reply = late.readReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(first->waitForDisconnect());
  EXPECT_TRUE(second->isConnected());
}

// Every connection busy: the newcomer is not turned away but waits in the listening queue; the
// next connection to answer tells its client it closes, and the newcomer takes the slot.
TEST_F(HTTPServerLimitsTest, WhenEveryConnectionIsBusyANewClientWaitsForTheNextSlot) {
  server_->setMaxConnectionsPerPeer(2);
  auto a = busyClient();
  auto b = busyClient();
  waitForConnections(2);
  HTTPTestClient late;
  ASSERT_TRUE(late.connectTo(port_));
  late.send("GET /sites.xml HTTP/1.1\r\nHost: x\r\n\r\n");
  // The newcomer must not be answered while the server is full: a bounded wait.
  spinFor(300ms);
  EXPECT_TRUE(late.unread().isEmpty());
  EXPECT_TRUE(late.isConnected());
  EXPECT_TRUE(a->isConnected());
  EXPECT_TRUE(b->isConnected());
  EXPECT_EQ(server_->numberOfHTTPConnections(), 2);

  a->send("P/1.1\r\nHost: x\r\n\r\n");
  const std::optional<HTTPTestReply> answered = a->readReply();
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->status, 200);
  EXPECT_EQ(answered->header("Connection"), "close");
  EXPECT_TRUE(a->waitForDisconnect());
  const std::optional<HTTPTestReply> reply = late.readReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(b->isConnected());
}

// More clients than connections, all keeping theirs alive and busy: none is closed between two
// of its requests, every one is served in turn, and a newcomer takes its turn too: it waits
// behind the clients waiting before it, so the load is answered fewer than three times per client
// before the newcomer is (without end if the newcomer never had a turn).
TEST_F(HTTPServerLimitsTest, AHundredKeepAliveClientsAreAllServedAndAFreshRequestIsAnsweredInItsTurn) {
  constexpr int kClients = 100;
  server_->setMaxConnectionsPerPeer(64);
  KeepAliveLoad load(port_, kClients);
  // The hundred clients at work before the fresh request: every one of them has been served.
  ASSERT_TRUE(eventually([&] { return load.clientsNeverAnswered() == 0; }))
      << load.clientsNeverAnswered() << " clients never answered";
  const int answersBefore = load.answers();

  HTTPTestClient fresh;
  ASSERT_TRUE(fresh.connectTo(port_));
  fresh.send("GET /sites.xml HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::optional<HTTPTestReply> reply = fresh.readReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_LT(load.answers() - answersBefore, 3 * kClients) << "the load was answered that often before the newcomer";

  // The load kept running while the newcomer was served: more than a hundred further answers
  // after it, and nothing of it lost.
  eventually([&] { return load.answers() > answersBefore + 100 || load.lost() > 0; });
  EXPECT_EQ(load.lost(), 0);
  EXPECT_EQ(load.clientsNeverAnswered(), 0);
  EXPECT_GT(load.answers(), answersBefore + 100) << load.answers() << " answers in all, " << answersBefore << " before";
  EXPECT_LE(server_->numberOfHTTPConnections(), server_->maxConnectionsPerPeer());
}

// ---- The process's descriptor limit ----

// Takes every free descriptor of the process (under a lowered soft limit, so that there are
// few) and gives them back, with the limit, when it goes.
class DescriptorExhaustion {
 public:
  explicit DescriptorExhaustion(int anyDescriptor) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int probe = ::fcntl(anyDescriptor, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) return;
    taken_.push_back(probe);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, rlim_t(probe) + 16);
    setrlimit(RLIMIT_NOFILE, &lowered);
    for (;;) {
      const int fd = ::fcntl(anyDescriptor, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) {
        exhausted_ = errno == EMFILE;
        break;
      }
      taken_.push_back(fd);
    }
  }
  ~DescriptorExhaustion() { release(); }
  bool exhausted() const { return exhausted_; }
  void release() {
    for (const int fd : taken_) ::close(fd);
    taken_.clear();
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
  bool exhausted_ = false;
};

// A plain client socket, so that its connection needs no descriptor once the process has none.
class RawClient {
 public:
  RawClient() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  bool connectAndSend(quint16 port, const QByteArray& request) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return ::send(fd_, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
  }
  // Reads what has arrived; true once the server has closed its side.
  bool readAvailable() {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n > 0) received_.append(chunk, n);
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }
  const QByteArray& received() const { return received_; }

 private:
  int fd_;
  QByteArray received_;
};

// Before and after the server has served a request (accepting until the queue is empty once
// must not change what running out of descriptors does).
TEST_F(HTTPServerLimitsTest, OutOfDescriptorsTheServerWaitsWithoutSpinningAndAcceptsOnceSomeAreFree) {
  for (const bool servedBefore : {false, true}) {
    SCOPED_TRACE(servedBefore ? "after a request" : "first request");
    // A listening socket of its own for each case.
    server_->stop();
    ASSERT_FALSE(server_->start());
    port_ = server_->listeningPort();
    if (servedBefore) {
      const std::optional<HTTPTestReply> served = get(QStringLiteral("/sites.json"));
      ASSERT_TRUE(served.has_value());
      EXPECT_EQ(served->status, 200);
      waitForConnections(0);
    }
    RawClient client;
    ASSERT_GE(client.fd(), 0);
    DescriptorExhaustion exhaustion(client.fd());
    ASSERT_TRUE(exhaustion.exhausted());
    // The connection waits in the listening socket's queue: the server cannot take it.
    ASSERT_TRUE(client.connectAndSend(port_, "GET /sites.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));

    // The event loop blocks in its wait when it has nothing to do, and wakes for the server's
    // retry timer a few times a second; a server that retries its accept at once wakes it
    // without end. A bounded wait, in which the wake-ups are counted.
    int wakeUps = 0;
    bool waited = false;
    QTimer::singleShot(1000, [&] { waited = true; });
    while (!waited) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      ++wakeUps;
    }
    EXPECT_LT(wakeUps, 100) << wakeUps << " wake-ups of the event loop in a second of waiting";
    EXPECT_EQ(server_->numberOfHTTPConnections(), 0);
    EXPECT_FALSE(client.readAvailable());
    EXPECT_TRUE(client.received().isEmpty());

    // Once descriptors are free, the server's next retry takes the client.
    exhaustion.release();
    ASSERT_TRUE(eventually([&] { return client.readAvailable(); }));
    EXPECT_TRUE(client.received().startsWith("HTTP/1.1 200 OK\r\n")) << client.received().constData();
    EXPECT_EQ(get(QStringLiteral("/sites.xml"))->status, 200);
  }
}

// ---- One peer holding many connections ----

// A client of another address (127.0.0.2) with one request.
constexpr in_addr_t kAnotherPeer = 0x7F000002;

// The crowd is accepted at once, every client of it: none is refused, and none stands in the
// listening queue before the other peer's client.
TEST_F(HTTPServerLimitsTest, AClientOfAnotherPeerIsAnsweredWhileOnePeerHoldsAThousandIdleConnections) {
  ClientCrowd crowd(port_, 1000, {.behaviour = ClientCrowd::Behaviour::Idle});
  ASSERT_TRUE(eventually([&] {
    return server_->numberOfHTTPConnections() + server_->numberOfWaitingClients() == 1000;
  })) << server_->numberOfHTTPConnections()
      << " at work, " << server_->numberOfWaitingClients() << " waiting";
  EXPECT_EQ(server_->numberOfHTTPConnections(), server_->maxConnectionsPerPeer());

  ClientCrowd other(port_, 1, {.from = kAnotherPeer});
  ASSERT_TRUE(eventually([&] { return other.answers() > 0; }));
  EXPECT_EQ(crowd.connectedClients(), 1000);
  EXPECT_EQ(crowd.reconnections(), 0);
  EXPECT_EQ(server_->numberOfHTTPConnections(), server_->maxConnectionsPerPeer() + 1);
}

// Clients sending their heads a byte at a time are answered (408) only at the request deadline;
// the other peer's client is answered before any of them.
TEST_F(HTTPServerLimitsTest, AClientOfAnotherPeerIsAnsweredBeforeAnyOfTwoHundredSlowClientsOfOnePeer) {
  ClientCrowd crowd(port_, 200, {.behaviour = ClientCrowd::Behaviour::Slow});
  ASSERT_TRUE(
      eventually([&] { return server_->numberOfHTTPConnections() + server_->numberOfWaitingClients() == 200; }));

  ClientCrowd other(port_, 1, {.from = kAnotherPeer});
  ASSERT_TRUE(eventually([&] { return other.answers() > 0 || crowd.clientsServed() > 0; }));
  EXPECT_GT(other.answers(), 0);
  EXPECT_EQ(crowd.clientsServed(), 0);
  EXPECT_EQ(crowd.reconnections(), 0);
}

// A peer's clients beyond its slots wait their turn: every one is answered, none loses a
// request, and the slots never exceed the peer's.
TEST_F(HTTPServerLimitsTest, ThePeersClientsBeyondItsSlotsAreServedInTurn) {
  server_->setMaxConnectionsPerPeer(8);
  ClientCrowd crowd(port_, 40, {});
  ClientCrowd other(port_, 4, {.from = kAnotherPeer});
  ASSERT_TRUE(eventually([&] { return crowd.clientsNeverAnswered() == 0 && other.clientsNeverAnswered() == 0; }))
      << crowd.clientsNeverAnswered() << " and " << other.clientsNeverAnswered() << " clients never answered";
  EXPECT_EQ(crowd.lost(), 0);
  EXPECT_EQ(other.lost(), 0);
  // The other peer's four keep theirs: nobody of theirs waits.
  EXPECT_EQ(other.reconnections(), 0);
  EXPECT_LE(server_->numberOfHTTPConnections(), 8 + 4);
}

// Two hundred peers (127.0.1.0 and on) hold idle connections until the server is out of
// descriptors, and so many more wait to connect that the listening queue overflows: a peer new to
// the server is answered all the same, from a connection that one of the largest holders gives up.
// No connection of the crowd ends by itself meanwhile (the grace and the request deadline are far
// beyond the test, and so are the idle time-out and the longest wait for a slot), so only that rule can give the fresh
// peer its slot: without it, the fresh peer waits unanswered for as long as the test looks, or is
// refused.
TEST_F(HTTPServerLimitsTest, AFreshPeerIsAnsweredWhileTwoHundredPeersHoldEveryConnectionAndOverfillTheQueue) {
  server_->setIdleGrace(std::chrono::hours(1));
  server_->setRequestTimeout(std::chrono::hours(1));
  server_->setMaxWaitForASlot(std::chrono::hours(1));
  server_->setIdleTimeout(std::chrono::hours(1));
  constexpr int kPeers = 200;
  // More than the listening queue holds (4096 at most) beyond what the server can take.
  ClientCrowd crowd(
      port_, kPeers * 24,
      {.behaviour = ClientCrowd::Behaviour::Idle, .from = 0x7F000100, .peers = kPeers, .lowestDescriptor = 2000});
  crowd.lowerDescriptorLimit(512);
  ASSERT_TRUE(eventually([&] { return server_->numberOfHTTPConnections() >= 250; }))
      << server_->numberOfHTTPConnections() << " connections";
  // Some of the crowd cannot even connect: the queue is full.
  ASSERT_TRUE(eventually([&] { return crowd.connectedClients() < kPeers * 24 - 100; }))
      << crowd.connectedClients() << " of the crowd connected";

  // The fresh peer's first attempt to connect is taken: the system sends its SYN once, not again
  // a second or more later after the full queue dropped it.
  const int fresh = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(fresh, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(kAnotherPeer);
  ASSERT_EQ(::bind(fresh, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fresh, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const QByteArray request = "GET /sites.xml HTTP/1.1\r\nHost: x\r\n\r\n";
  bool sent = false;
  QByteArray received;
  const bool answered = eventually([&] {
    pollfd ready{fresh, short(sent ? POLLIN : POLLOUT), 0};
    if (::poll(&ready, 1, 0) <= 0) return false;
    if (!sent) {
      sent = ::send(fresh, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
      return false;
    }
    char chunk[4096];
    const ssize_t n = ::recv(fresh, chunk, sizeof chunk, 0);
    if (n > 0) received.append(chunk, qsizetype(n));
    return n == 0 || (n < 0 && errno != EAGAIN) || received.contains("</sites>");
  });
  tcp_info info{};
  socklen_t size = sizeof info;
  ::getsockopt(fresh, IPPROTO_TCP, TCP_INFO, &info, &size);
  ::close(fresh);
  const qsizetype connections = server_->numberOfHTTPConnections();
  crowd.restoreDescriptorLimit();
  ASSERT_TRUE(answered) << "the fresh peer was not answered; the server holds " << connections << " connections";
  EXPECT_TRUE(received.startsWith("HTTP/1.1 200 OK\r\n")) << received.left(200).constData();
  EXPECT_EQ(info.tcpi_total_retrans, 0u) << "the fresh peer had to try again to connect";
  EXPECT_GE(connections, 250) << "the crowd lost its connections";
}

// Free descriptors below the part of `limit` the server keeps to itself: the connections it can
// take under that limit.
int freeSlotsUnder(rlim_t limit) {
  const int reserve = std::max<int>(EmbeddedHTTPServer::kMinReservedDescriptors,
                                    int(limit) / EmbeddedHTTPServer::kReservedDescriptorShare);
  std::vector<int> taken;
  for (;;) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    if (fd >= int(limit) - reserve) {
      ::close(fd);
      break;
    }
    taken.push_back(fd);
  }
  for (const int fd : taken) ::close(fd);
  return int(taken.size());
}

// Four peers (127.0.1.0 to 127.0.1.3) hold every connection of a server out of descriptors with
// request heads sent a byte at a time: a peer new to the server is answered. With more of their
// clients in the listening queue ahead of it, the queue is judged by peer (the crowd's clients
// refused or waiting, the fresh one taken in); with the queue empty and nothing idle, the fresh
// peer takes the slot of the request arriving longest at the largest holder. None of the crowd's
// connections ends by itself within the test, and no client accepted is let go (the grace, the
// request deadline, the idle time-out and the longest wait for a slot are far beyond it), so without these rules the
// fresh peer waits, unanswered, for as long as the test looks.
TEST_F(HTTPServerLimitsTest, AFreshPeerIsAnsweredWhileFourPeersHoldEveryConnectionWithHalfSentHeads) {
  server_->setIdleGrace(std::chrono::hours(1));
  server_->setRequestTimeout(std::chrono::hours(1));
  server_->setMaxWaitForASlot(std::chrono::hours(1));
  server_->setIdleTimeout(std::chrono::hours(1));
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "more of the crowd in the queue" : "the queue empty");
    // The last case's connections are gone, their sockets closed.
    ASSERT_TRUE(
        eventually([&] { return server_->numberOfHTTPConnections() + server_->numberOfWaitingClients() == 0; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A limit that leaves the server room for about 60 connections beside what the process holds.
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    const rlim_t limit = rlim_t(lowestFree) + 60 + EmbeddedHTTPServer::kMinReservedDescriptors;
    ASSERT_LT(limit / EmbeddedHTTPServer::kReservedDescriptorShare,
              rlim_t(EmbeddedHTTPServer::kMinReservedDescriptors));
    const int room = freeSlotsUnder(limit);
    ASSERT_GT(room, 20);
    const int clients = queued ? 4 * room : room;
    // The crowd's own sockets above the limit, so that the low descriptors are the server's.
    ClientCrowd crowd(
        port_, clients,
        {.behaviour = ClientCrowd::Behaviour::Slow, .from = 0x7F000100, .peers = 4, .lowestDescriptor = 2000});
    crowd.lowerDescriptorLimit(limit);
    // The server holds every slot, and the rest of the crowd (if any) stands in its queue.
    ASSERT_TRUE(eventually([&] {
      return crowd.connectedClients() == clients && server_->numberOfHTTPConnections() == room &&
             (!queued || server_->numberOfWaitingClients() > 0);
    })) << server_->numberOfHTTPConnections()
        << " connections of " << room << ", " << server_->numberOfWaitingClients() << " waiting, "
        << crowd.connectedClients() << " of the crowd connected";

    ASSERT_EQ(freeSlotsUnder(limit), 0) << "the server has room beside the crowd";
    FreshClient fresh(port_, kAnotherPeer + (queued ? 0 : 1), "/sites.xml", 2000);
    const bool done = eventually([&] { return fresh.step(); });
    const qsizetype connections = server_->numberOfHTTPConnections();
    const int crowdServed = crowd.clientsServed();
    crowd.restoreDescriptorLimit();
    ASSERT_TRUE(done) << "the fresh peer's request stands unanswered; the server holds " << connections
                      << " connections";
    EXPECT_EQ(fresh.status(), 200) << fresh.received().left(200).constData();
    EXPECT_TRUE(fresh.received().contains("</sites>"));
    EXPECT_EQ(fresh.retransmissions(), 0u) << "the fresh peer had to try again";
    // One of the crowd's room went to the fresh peer, not the crowd's all; with nothing queued,
    // nobody of the crowd was answered (refused) either.
    EXPECT_GE(connections, room - 1) << "the crowd lost its connections";
    if (!queued) { EXPECT_EQ(crowdServed, 0); }
  }
}

// At a descriptor limit of 64 a hundred clients are served in turn, each connection freed once
// after it has ended (under the sanitizers of the test build), and the server leaves the process
// a reserve of descriptors: a file can still be opened.
TEST_F(HTTPServerLimitsTest, AtADescriptorLimitOf64AHundredClientsAreServedInTurnAndTheProcessKeepsAReserve) {
  server_->setIdleGrace(100ms);
  // The crowd's own sockets above the limit, so that the low descriptors are the server's.
  ClientCrowd crowd(port_, 100, {.lowestDescriptor = 1000});
  ClientCrowd idle(port_, 20, {.behaviour = ClientCrowd::Behaviour::Idle, .lowestDescriptor = 1000});
  crowd.lowerDescriptorLimit(64);
  int reserveMissing = 0;
  const bool allServed = eventually([&] {
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0)
      ++reserveMissing;
    else
      ::close(probe);
    return crowd.clientsNeverAnswered() == 0 && crowd.reconnections() >= 200 && idle.reconnections() >= 20;
  });
  const int answers = crowd.answers();
  const int lost = crowd.lost();
  crowd.restoreDescriptorLimit();
  ASSERT_TRUE(allServed) << crowd.clientsNeverAnswered() << " never answered, " << crowd.reconnections()
                         << " connections passed on, " << idle.reconnections() << " idle ones let go";
  EXPECT_EQ(reserveMissing, 0);
  EXPECT_EQ(lost, 0);
  EXPECT_GT(answers, 100);
}

}  // namespace

// The process's soft descriptor limit lowered for the life of the object.
class LoweredDescriptorLimit {
 public:
  explicit LoweredDescriptorLimit(rlim_t limit) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(limit, saved_.rlim_cur);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~LoweredDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  LoweredDescriptorLimit(const LoweredDescriptorLimit&) = delete;
  LoweredDescriptorLimit& operator=(const LoweredDescriptorLimit&) = delete;

 private:
  rlimit saved_{};
};

// Peers (127.0.2.0 and on) hold every connection of a server out of descriptors with idle
// connections, as many each as the row gives; then the first peer's client sends its request.
// The share is what all hold divided among the peers: a peer below it takes a slot of the largest
// holder, but only of one holding at least two more than it, so that the swap leaves it no larger
// than the one that gave up the slot; a peer at its share takes nothing and its client waits (one
// at a time; a second is refused, 503, dated). Nothing of the crowd ends by itself within the test
// (the grace, the deadlines and the longest wait for a slot are far beyond it), so only these
// rules move a slot, and a shed client's system cannot connect again (the limit is lowered once
// the crowd is in), so each loss shows once.
TEST_F(HTTPServerLimitsTest, AtTheLimitAPeerBelowItsShareTakesASlotOfTheLargestHolderTwoAboveIt) {
  server_->setIdleGrace(std::chrono::hours(1));
  server_->setRequestTimeout(std::chrono::hours(1));
  server_->setMaxWaitForASlot(std::chrono::hours(1));
  server_->setIdleTimeout(std::chrono::hours(1));
  Clock::setFixed(QDateTime(QDate(2026, 3, 29), QTime(1, 0, 0), QTimeZone::utc()));
  struct Case {
    const char* name;
    // The connections each peer holds; the first is the taker's.
    std::vector<int> holders;
    // The peer that gives up a slot; none: the taker's client waits.
    std::optional<size_t> loser;
  };
  const Case cases[] = {
      {"a peer new to the server takes from the largest holder", {0, 12, 8}, 1},
      {"the largest holder gives, wherever it stands among the peers", {0, 8, 12}, 2},
      {"a holder two above the taker gives one up", {6, 8}, 1},
      {"a holder one above the taker keeps its connections", {6, 7}, std::nullopt},
      {"a peer at its share takes nothing", {6, 8, 4}, std::nullopt},
  };
  constexpr in_addr_t kFirstPeer = 0x7F000200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(
        eventually([&] { return server_->numberOfHTTPConnections() + server_->numberOfWaitingClients() == 0; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int total = 0;
    for (const int held : c.holders) total += held;
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    const rlim_t limit = rlim_t(lowestFree) + rlim_t(total) + EmbeddedHTTPServer::kMinReservedDescriptors;
    ASSERT_EQ(freeSlotsUnder(limit), total);
    // Every crowd's sockets are made at once, above the limit and before it is lowered.
    std::vector<std::unique_ptr<ClientCrowd>> crowds;
    for (size_t i = 0; i < c.holders.size(); ++i)
      crowds.push_back(c.holders[i] == 0 ? nullptr
                                         : std::make_unique<ClientCrowd>(
                                               port_, c.holders[i],
                                               ClientCrowd::Options{.behaviour = ClientCrowd::Behaviour::Idle,
                                                                    .from = kFirstPeer + in_addr_t(i),
                                                                    .lowestDescriptor = 2000}));
    const LoweredDescriptorLimit lowered(limit);
    ASSERT_TRUE(eventually([&] { return server_->numberOfHTTPConnections() == total; }))
        << server_->numberOfHTTPConnections() << " connections of " << total;
    ASSERT_EQ(freeSlotsUnder(limit), 0) << "the server has room beside the crowd";
    const auto losses = [&] {
      std::vector<int> lost;
      for (const auto& crowd : crowds) lost.push_back(crowd ? crowd->reconnections() : 0);
      return lost;
    };

    FreshClient fresh(port_, kFirstPeer, "/sites.xml", 2000);
    // Served at once, or waiting for a slot: either shows at once.
    ASSERT_TRUE(eventually([&] { return fresh.step() || server_->numberOfWaitingClients() > 0; }));
    if (c.loser) {
      ASSERT_TRUE(eventually([&] { return fresh.step(); })) << "the taker's client waits";
      EXPECT_EQ(fresh.status(), 200);
      // The crowd sees the end of the connection that went for it.
      ASSERT_TRUE(eventually([&] {
        const std::vector<int> lost = losses();
        return std::accumulate(lost.begin(), lost.end(), 0) > 0;
      })) << "no connection went for the taker";
      std::vector<int> expected(c.holders.size(), 0);
      expected[*c.loser] = 1;
      EXPECT_EQ(losses(), expected);
      continue;
    }
    EXPECT_EQ(server_->numberOfWaitingClients(), 1);
    // A bounded wait for what must not happen: the server looks again at the waiting client
    // several times a second.
    EXPECT_TRUE(testing_support::expectNothingWithin(1s, [&] {
      const std::vector<int> lost = losses();
      return fresh.step() || std::any_of(lost.begin(), lost.end(), [](int n) { return n > 0; });
    })) << "a slot was taken for the waiting client";
    // A second client of the peer, while one waits: refused, and told so.
    FreshClient second(port_, kFirstPeer, "/sites.xml", 2000);
    ASSERT_TRUE(eventually([&] { return second.step(); }));
    EXPECT_EQ(second.status(), 503) << second.received().left(200).constData();
    EXPECT_TRUE(second.received().contains("\r\nDate: Sun, 29 Mar 2026 01:00:00 GMT\r\n"))
        << second.received().left(200).constData();
    EXPECT_EQ(losses(), std::vector<int>(c.holders.size(), 0));
  }
}

// A client that sends nothing, of a peer new to a server out of descriptors, is let go once the
// system hands it over (a second after it connected): an idle client in the place of another
// would only go round, each taking the other's slot in turn. Nothing of the crowd goes for it.
TEST_F(HTTPServerLimitsTest, AtTheLimitAnIdleClientOfAPeerNewToTheServerTakesNoSlot) {
  server_->setIdleGrace(0ms);
  server_->setMaxWaitForASlot(std::chrono::hours(1));
  server_->setIdleTimeout(std::chrono::hours(1));
  constexpr in_addr_t kFirstPeer = 0x7F000210;
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  constexpr int kHeld = 12;
  const rlim_t limit = rlim_t(lowestFree) + 2 * kHeld + EmbeddedHTTPServer::kMinReservedDescriptors;
  ClientCrowd first(port_, kHeld,
                    {.behaviour = ClientCrowd::Behaviour::Idle, .from = kFirstPeer, .lowestDescriptor = 2000});
  ClientCrowd second(port_, kHeld,
                     {.behaviour = ClientCrowd::Behaviour::Idle, .from = kFirstPeer + 1, .lowestDescriptor = 2000});
  first.lowerDescriptorLimit(limit);
  ASSERT_TRUE(eventually([&] { return server_->numberOfHTTPConnections() == 2 * kHeld; }));
  ASSERT_EQ(freeSlotsUnder(limit), 0);
  // The newcomer's socket is made above the limit, lifted for that moment.
  first.restoreDescriptorLimit();
  ClientCrowd newcomer(port_, 1,
                       {.behaviour = ClientCrowd::Behaviour::Idle, .from = kFirstPeer + 2, .lowestDescriptor = 2000});
  first.lowerDescriptorLimit(limit);
  // Let go, or given a slot of the crowd's: either shows at once.
  ASSERT_TRUE(
      eventually([&] { return newcomer.reconnections() + first.reconnections() + second.reconnections() > 0; }));
  EXPECT_EQ(first.reconnections() + second.reconnections(), 0) << "a connection of the crowd went for the idle client";
  EXPECT_GT(newcomer.reconnections(), 0);
  EXPECT_EQ(server_->numberOfHTTPConnections(), 2 * kHeld);
}
