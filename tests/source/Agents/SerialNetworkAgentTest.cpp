// The network-serial transport with a small driver on top: against a local QTcpServer playing
// the network-to-serial adapter, and through the real bridge to a pseudo-terminal station.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "Agents/SerialNetworkAgent.h"
#include "Agents/CirroluxErrors.h"
#include "QVLog.h"
#include "QVSerialPort.h"
#include "QuorvaneErrors.h"
#include "SerialTestSupport.h"
#include "Services/CredentialStore.h"
#include "TestSupport.h"
#include "TimerClock.h"

using testing_support::expectNothingWithin;
using testing_support::waitForPostedWork;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

const QString kStationName = QStringLiteral("Test Serial Station");

// A driver with no protocol: it records what the transport hands it and lets a test act when
// the link comes up.
class TestSerialDriver : public SerialNetworkAgent {
 public:
  QString archiveClassName() const override { return QStringLiteral("TestSerialDriver"); }

  void initCommon() override {
    SerialNetworkAgent::initCommon();
    setBaudRate(19200);
    setStationName(kStationName);
  }

  std::unique_ptr<SerialBridge> makeBridge() const override {
    ++bridgesMade;
    return std::make_unique<SerialBridge>();
  }

  QStringList instrumentWindowClasses() const override { return {}; }
  QString agentName() const override { return kStationName; }
  QString agentDescription() const override { return QStringLiteral("A serial station that exists only in tests."); }
  QString agentImage() const override { return QStringLiteral("TestStation"); }
  QString viewControllerClass() const override { return QStringLiteral("TestViewController"); }
  QList<CXProperty*> temperatureProperties() const override { return {}; }
  QList<CXProperty*> rainProperties() const override { return {}; }
  QList<CXProperty*> windProperties() const override { return {}; }
  QList<CXProperty*> humidityProperties() const override { return {}; }

  void didConnectToHost(AsyncSocket& sock, const QString&, quint16) override {
    ++connects;
    if (onConnect) onConnect(sock);
  }
  void didReadData(AsyncSocket& sock, const QByteArray& data, long tag) override {
    SerialNetworkAgent::didReadData(sock, data, tag);
    reads.emplace_back(tag, data);
  }
  void willDisconnectWithError(AsyncSocket& sock, const Error& error) override {
    SerialNetworkAgent::willDisconnectWithError(sock, error);
    errors.push_back(error);
  }
  void didDisconnect(AsyncSocket& sock) override {
    ++disconnects;
    SerialNetworkAgent::didDisconnect(sock);
  }

  std::function<void(AsyncSocket&)> onConnect;
  mutable int bridgesMade = 0;
  int connects = 0;
  int disconnects = 0;
  std::vector<std::pair<long, QByteArray>> reads;
  std::vector<Error> errors;
};

const ArchivableRegistration<TestSerialDriver> kRegistration(QStringLiteral("TestSerialDriver"));

class SerialNetworkAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    CredentialStore::setShared(std::make_unique<FileCredentialStore>(dir_.filePath(QStringLiteral("credentials.json"))));
    agent_ = makeAgent();
  }

  void TearDown() override {
    agent_.reset();
    // The sockets the agent let go are deleted now, after what they still had queued.
    waitForPostedWork();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CredentialStore::setShared(nullptr);
  }

  static std::unique_ptr<TestSerialDriver> makeAgent() {
    auto agent = std::make_unique<TestSerialDriver>();
    agent->initWithDB(nullptr);
    return agent;
  }

  // The agent on a network-to-serial adapter at `address`.
  void useAdapter(const QString& address) {
    agent_->setConnectionType(agent_->ipConnectionName());
    agent_->setNetworkAddress(address);
  }

  // The agent on a local serial port, its bridge on a port that is free now.
  void useSerialPort(const QString& portName) {
    agent_->setConnectionType(agent_->serialConnectionName());
    agent_->setPortName(portName);
    agent_->setBridgeIPPort(testing_support::freeTcpPort());
  }

  QTemporaryDir dir_;
  std::unique_ptr<TestSerialDriver> agent_;
};

// ---------------------------------------------------------------------------------------------
// The address rule (parsed only; nothing is connected)

struct AddressCase {
  const char* name;
  const char* address;
  bool wellFormed;
  const char* host;
  quint16 port;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class SerialNetworkAgentAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(SerialNetworkAgentAddressTest, SplitsHostAndPort) {
  const auto parsed = SerialNetworkAgent::parseNetworkAddress(QString::fromLatin1(GetParam().address), 10000);
  ASSERT_EQ(parsed.has_value(), GetParam().wellFormed);
  if (!parsed) return;
  EXPECT_EQ(parsed->first, QString::fromLatin1(GetParam().host));
  EXPECT_EQ(parsed->second, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Addresses, SerialNetworkAgentAddressTest,
                         ::testing::Values(AddressCase{"HostAndPort", "10.0.0.5:4001", true, "10.0.0.5", 4001},
                                           AddressCase{"BareHost", "weather-adapter", true, "weather-adapter", 10000},
                                           AddressCase{"Blanks", "  adapter.lan:23 ", true, "adapter.lan", 23},
                                           AddressCase{"Empty", "", true, "", 10000},
                                           AddressCase{"BracketedIPv6WithPort", "[fe80::1]:4001", true, "fe80::1", 4001},
                                           AddressCase{"BracketedIPv6", "[::1]", true, "::1", 10000},
                                           AddressCase{"ThreeParts", "a:b:c", false, "", 0},
                                           AddressCase{"BareIPv6", "fe80::1", false, "", 0},
                                           AddressCase{"EmptyPort", "host:", false, "", 0},
                                           AddressCase{"PortZero", "host:0", false, "", 0},
                                           AddressCase{"PortTooLarge", "host:65536", false, "", 0},
                                           AddressCase{"PortWithLetters", "host:40x", false, "", 0},
                                           AddressCase{"NegativePort", "host:-1", false, "", 0},
                                           AddressCase{"UnclosedBracket", "[fe80::1", false, "", 0},
                                           AddressCase{"BracketedName", "[adapter]:23", false, "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A malformed address fails every connection type: the address is read first.
TEST_F(SerialNetworkAgentTest, MalformedAddressFailsWithoutConnecting) {
  // A good address is read before the refused port name ends the attempt: nothing connects.
  agent_->setConnectionType(agent_->serialConnectionName());
  agent_->setPortName(QStringLiteral("/refused"));
  agent_->setNetworkAddress(QStringLiteral("10.0.0.5:4001"));
  ASSERT_TRUE(agent_->startUsingConnection());
  ASSERT_EQ(agent_->ipAddress(), QStringLiteral("10.0.0.5"));
  ASSERT_EQ(agent_->ipPort(), 4001u);

  for (const QString& type : {agent_->ipConnectionName(), agent_->serialConnectionName()}) {
    SCOPED_TRACE(type.toStdString());
    agent_->setConnectionType(type);
    agent_->setNetworkAddress(QStringLiteral("a:b:c"));
    const OptionalError error = agent_->startUsingConnection();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -101);
    EXPECT_EQ(error->domain, kCirroluxErrorDomain);
    EXPECT_FALSE(agent_->isUsingConnection());
    // The last good address stays.
    EXPECT_EQ(agent_->ipAddress(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(agent_->ipPort(), 4001u);
  }
  EXPECT_EQ(agent_->bridgesMade, 0);
  ASSERT_TRUE(waitUntil([&] { return agent_->ledStatus() == QStringLiteral("LED-Orange"); }));
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
}

TEST_F(SerialNetworkAgentTest, NetworkConnectionWithoutHostIsABadAddress) {
  useAdapter(QStringLiteral(":4001"));
  const OptionalError error = agent_->startUsingConnection();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -101);
  EXPECT_FALSE(agent_->isUsingConnection());
}

// ---------------------------------------------------------------------------------------------
// Initialisation and archive

TEST_F(SerialNetworkAgentTest, NewAgentHasTheTransportDefaults) {
  EXPECT_EQ(agent_->connectionTypes(),
            QStringList({QStringLiteral("USB-to-Serial Adapter"), QStringLiteral("Network-to-Serial Adapter")}));
  EXPECT_EQ(agent_->connectionType(), QStringLiteral("USB-to-Serial Adapter"));
  EXPECT_EQ(agent_->usbConnectionName(), QStringLiteral("USB device"));
  EXPECT_EQ(agent_->defaultIPPort(), 10000u);
  EXPECT_EQ(agent_->bridgeIPAddress(), QStringLiteral("127.0.0.1"));
  EXPECT_DOUBLE_EQ(agent_->readTimeout(), 10.0);
  EXPECT_DOUBLE_EQ(agent_->writeTimeout(), 10.0);
  EXPECT_DOUBLE_EQ(agent_->connectTimeout(), 5.0);
  EXPECT_FALSE(agent_->portName().isEmpty());
  EXPECT_FALSE(agent_->networkAddress().isEmpty());

  // A driver without an adapter offers the serial type alone.
  agent_->setIpConnectionName(QString());
  EXPECT_EQ(agent_->connectionTypes(), QStringList({QStringLiteral("USB-to-Serial Adapter")}));
}

TEST_F(SerialNetworkAgentTest, EveryInitialisationTakesTheNextBridgePort) {
  auto second = makeAgent();
  EXPECT_GE(agent_->bridgeIPPort(), SerialNetworkAgent::kFirstBridgePort);
  EXPECT_EQ(second->bridgeIPPort(), agent_->bridgeIPPort() + 1);

  KeyedUnarchiver unarchiver(KeyedArchiver::archivedData(*agent_));
  auto reopened = unarchiver.decodeRoot<TestSerialDriver>();
  ASSERT_NE(reopened, nullptr);
  EXPECT_GT(reopened->bridgeIPPort(), second->bridgeIPPort());
}

TEST_F(SerialNetworkAgentTest, ArchiveKeepsTheConnectionAndDefaultsWhatIsMissing) {
  useAdapter(QStringLiteral("10.0.0.5:4001"));
  agent_->setPortName(QStringLiteral("ttyUSB7"));
  const QByteArray data = KeyedArchiver::archivedData(*agent_);
  {
    KeyedUnarchiver unarchiver(data);
    auto decoded = unarchiver.decodeRoot<TestSerialDriver>();
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->connectionType(), QStringLiteral("Network-to-Serial Adapter"));
    EXPECT_EQ(decoded->portName(), QStringLiteral("ttyUSB7"));
    EXPECT_EQ(decoded->networkAddress(), QStringLiteral("10.0.0.5:4001"));
  }

  QJsonObject document = QJsonDocument::fromJson(data).object();
  QJsonArray objects = document.value(QStringLiteral("$objects")).toArray();
  for (qsizetype i = 0; i < objects.size(); ++i) {
    QJsonObject object = objects.at(i).toObject();
    if (object.value(QStringLiteral("$class")).toString() != QStringLiteral("TestSerialDriver")) continue;
    object.remove(QStringLiteral("connectionType"));
    object.remove(QStringLiteral("networkAddress"));
    objects.replace(i, object);
  }
  document.insert(QStringLiteral("$objects"), objects);
  KeyedUnarchiver unarchiver(QJsonDocument(document).toJson());
  auto decoded = unarchiver.decodeRoot<TestSerialDriver>();
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->connectionType(), QStringLiteral("USB-to-Serial Adapter"));
  EXPECT_EQ(decoded->networkAddress(), SerialNetworkAgent::kDefaultAdapterHostName);
  EXPECT_EQ(decoded->portName(), QStringLiteral("ttyUSB7"));
}

// ---------------------------------------------------------------------------------------------
// The link to an adapter

class SerialNetworkAgentAdapterTest : public SerialNetworkAgentTest {
 protected:
  void SetUp() override {
    SerialNetworkAgentTest::SetUp();
    ASSERT_TRUE(adapter_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&adapter_, &QTcpServer::newConnection, &adapter_, [this] {
      while (QTcpSocket* peer = adapter_.nextPendingConnection()) peers_.push_back(peer);
    });
    useAdapter(QStringLiteral("127.0.0.1:%1").arg(adapter_.serverPort()));
    ASSERT_FALSE(agent_->start());
  }

  QTcpServer adapter_;
  std::vector<QPointer<QTcpSocket>> peers_;
};

TEST_F(SerialNetworkAgentAdapterTest, SecondStartWhileInUseIsSocketAlreadyOpenAndLeavesTheLinkAlone) {
  ASSERT_FALSE(agent_->startUsingConnection());
  AsyncSocket* first = agent_->socket();
  ASSERT_NE(first, nullptr);

  const OptionalError error = agent_->startUsingConnection();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, CirroluxErrors::kSocketAlreadyOpenCode);
  EXPECT_EQ(agent_->socket(), first);

  ASSERT_TRUE(waitUntil([&] { return agent_->connects == 1 && peers_.size() == 1; }));
  agent_->writeData("ping", agent_->writeTimeout(), 1);
  ASSERT_TRUE(waitUntil([&] { return peers_.front() && peers_.front()->bytesAvailable() >= 4; }));
  EXPECT_EQ(peers_.front()->readAll(), QByteArray("ping"));
  EXPECT_EQ(agent_->ipAddress(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(agent_->ipPort(), adapter_.serverPort());
  // A connection is not yet data from the station: the light turns green with the data only.
  EXPECT_NE(agent_->ledStatus(), QStringLiteral("LED-Green"));
}

TEST_F(SerialNetworkAgentAdapterTest, WritesAreLoggedInHex) {
  LogLines log;
  ASSERT_FALSE(agent_->startUsingConnection());
  ASSERT_TRUE(waitUntil([&] { return agent_->connects == 1; }));
  agent_->writeData(QByteArray("LOOP 1\n"), agent_->writeTimeout(), 1);
  EXPECT_TRUE(log.contains(QStringLiteral("Bytes written: <4c4f4f50 20310a> #SerialNetworkAgent")));
  // A high byte as it is (the log's byte dumps are tested with the log).
  agent_->writeData(QByteArray("\x01\x02\x03\x04\xa5"), agent_->writeTimeout(), 1);
  EXPECT_TRUE(log.contains(QStringLiteral("Bytes written: <01020304 a5> #SerialNetworkAgent")));
}

// How a link ends, and what the agent then shows.
enum class LinkEnd { PeerClosesDuringRead, ReadTimesOut, Refused, AgentCloses };

struct LinkEndCase {
  const char* name;
  LinkEnd end;
  std::optional<AsyncSocket::ErrorCode> error;
};

void PrintTo(const LinkEndCase& c, std::ostream* os) { *os << c.name; }

class SerialNetworkAgentLinkEndTest : public SerialNetworkAgentAdapterTest, public ::testing::WithParamInterface<LinkEndCase> {};

TEST_P(SerialNetworkAgentLinkEndTest, FailureIsCountedAndShownOnlyWhenTheLinkEndsWithAnError) {
  const LinkEnd end = GetParam().end;
  if (end == LinkEnd::Refused) useAdapter(QStringLiteral("127.0.0.1:%1").arg(testing_support::freeTcpPort()));
  agent_->onConnect = [&](AsyncSocket& sock) {
    sock.readDataToLength(10, end == LinkEnd::ReadTimesOut ? 0.2 : 10.0, 7);
    if (end == LinkEnd::AgentCloses) agent_->stopUsingConnection();
  };
  const QString statusBefore = agent_->status();

  ASSERT_FALSE(agent_->startUsingConnection());
  if (end == LinkEnd::PeerClosesDuringRead) {
    ASSERT_TRUE(waitUntil([&] { return agent_->connects == 1 && !peers_.empty(); }));
    ASSERT_TRUE(waitForPostedWork());  // the read is queued by now
    peers_.front()->close();
  }
  ASSERT_TRUE(waitUntil([&] { return agent_->disconnects == 1; }));
  ASSERT_TRUE(waitForPostedWork());  // the report is queued to the main loop

  EXPECT_FALSE(agent_->isUsingConnection());
  if (GetParam().error) {
    ASSERT_EQ(agent_->errors.size(), 1u);
    EXPECT_TRUE(AsyncSocket::isError(agent_->errors.front(), *GetParam().error));
    EXPECT_EQ(agent_->failedTransactions(), 1u);
    EXPECT_FALSE(agent_->errors.front().localizedDescription().isEmpty());
    EXPECT_EQ(agent_->status(), agent_->errors.front().localizedDescription());
    EXPECT_DOUBLE_EQ(agent_->progress(), 1.0);
    EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  } else {
    EXPECT_TRUE(agent_->errors.empty());
    EXPECT_EQ(agent_->failedTransactions(), 0u);
    EXPECT_EQ(agent_->status(), statusBefore);
    EXPECT_NE(agent_->ledStatus(), QStringLiteral("LED-Green"));
  }
  EXPECT_FALSE(agent_->disconnectError());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SerialNetworkAgentLinkEndTest,
    ::testing::Values(LinkEndCase{"PeerClosesDuringRead", LinkEnd::PeerClosesDuringRead, AsyncSocket::Closed},
                      LinkEndCase{"ReadTimesOut", LinkEnd::ReadTimesOut, AsyncSocket::ReadTimeout},
                      LinkEndCase{"Refused", LinkEnd::Refused, AsyncSocket::Refused},
                      LinkEndCase{"AgentCloses", LinkEnd::AgentCloses, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialNetworkAgentTest, ConnectTimeoutNamesTheStation) {
  SaturatedListener listener;
  if (listener.port() == 0) GTEST_SKIP() << "could not fill a loopback accept queue";
  useAdapter(QStringLiteral("127.0.0.1:%1").arg(listener.port()));
  agent_->setConnectTimeout(0.3);
  ASSERT_FALSE(agent_->start());

  ASSERT_FALSE(agent_->startUsingConnection());
  ASSERT_TRUE(waitUntil([&] { return agent_->failedTransactions() == 1; }));
  ASSERT_EQ(agent_->errors.size(), 1u);
  EXPECT_TRUE(AsyncSocket::isError(agent_->errors.front(), AsyncSocket::ConnectTimeout));
  EXPECT_EQ(agent_->status(), QStringLiteral("Timeout waiting on response from Test Serial Station."));
  EXPECT_DOUBLE_EQ(agent_->progress(), 1.0);
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  EXPECT_EQ(agent_->connects, 0);
  EXPECT_FALSE(agent_->isUsingConnection());
}

TEST_F(SerialNetworkAgentAdapterTest, StopDuringAConnectionLeavesTheIndicatorRed) {
  ASSERT_FALSE(agent_->startUsingConnection());
  ASSERT_FALSE(agent_->stop());
  // The indicator must stay red and no connection be made: a bounded wait.
  EXPECT_TRUE(expectNothingWithin(100ms, [&] {
    return agent_->ledStatus() != QStringLiteral("LED-Red") || agent_->connects > 0 || agent_->disconnects > 0;
  }));
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Red"));
  EXPECT_EQ(agent_->connects, 0);
  EXPECT_EQ(agent_->disconnects, 0);
  EXPECT_FALSE(agent_->isUsingConnection());
}

// ---------------------------------------------------------------------------------------------
// The link through the bridge

TEST_F(SerialNetworkAgentTest, SerialConnectionRelaysThroughTheBridgeAndRefusesStrangers) {
  PtyStation station;
  ASSERT_TRUE(station.isOpen());
  useSerialPort(station.name());
  agent_->onConnect = [&](AsyncSocket& sock) {
    agent_->writeData("LOOP 1\n", agent_->writeTimeout(), 1);
    sock.readDataToLength(4, agent_->readTimeout(), 2, &agent_->incomingData());
  };
  ASSERT_FALSE(agent_->start());

  for (int exchange = 1; exchange <= 2; ++exchange) {
    SCOPED_TRACE(exchange);
    station.clearReceived();
    ASSERT_FALSE(agent_->startUsingConnection());
    ASSERT_TRUE(station.waitForReceived(7));
    EXPECT_EQ(station.received(), QByteArray("LOOP 1\n"));
    EXPECT_EQ(station.lineSpeed(), speed_t(B19200));

    LoopbackClient stranger;
    ASSERT_TRUE(stranger.connectTo(quint16(agent_->bridgeIPPort())));
    ASSERT_TRUE(stranger.waitForClosed());
    EXPECT_EQ(stranger.received(), QByteArray("In use\r\n"));

    ASSERT_TRUE(station.send(QByteArray("\x06\x00\xff\n", 4)));
    ASSERT_TRUE(waitUntil([&] { return agent_->reads.size() == std::size_t(exchange); }));
    EXPECT_EQ(agent_->reads.back(), std::make_pair(2L, QByteArray("\x06\x00\xff\n", 4)));
    EXPECT_EQ(agent_->incomingData(), QByteArray("\x06\x00\xff\n", 4));

    // The next exchange starts at once, before the end of this one has been reported: that
    // late report must not take the bridge away from the new link.
    agent_->stopUsingConnection();
    ASSERT_NE(agent_->bridge(), nullptr);
    // The line stays the agent's between exchanges.
    EXPECT_TRUE(agent_->bridge()->serialPort()->isAcquired());
  }
  ASSERT_TRUE(waitUntil([&] { return agent_->disconnects == 2; }));
  EXPECT_EQ(agent_->bridgesMade, 1);
  EXPECT_EQ(agent_->failedTransactions(), 0u);

  ASSERT_FALSE(agent_->stop());
  EXPECT_EQ(agent_->bridge(), nullptr);
  QVSerialPort next(station.devicePath());
  EXPECT_TRUE(next.openPort(this)) << "a stopped agent holds no port";
}

TEST_F(SerialNetworkAgentTest, PortNameWithSlashIsRefusedBeforeAnyBridge) {
  LogLines log;
  useSerialPort(QStringLiteral("../../dev/ttyS0"));
  ASSERT_FALSE(agent_->start());
  const OptionalError error = agent_->startUsingConnection();
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, QuorvaneErrors::serialPortNonExistent());
  EXPECT_FALSE(agent_->isUsingConnection());
  EXPECT_EQ(agent_->bridgesMade, 0);
  EXPECT_TRUE(log.contains(QStringLiteral("Refusing serial port \"../../dev/ttyS0\"")));
  ASSERT_TRUE(waitUntil([&] { return agent_->status().contains(QStringLiteral("Refusing serial port")); }));
  EXPECT_TRUE(agent_->status().contains(QStringLiteral("Refusing serial port")));
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
}

// A port that cannot be opened, polled as a driver does every 2.5 s: it is tried less and less
// often (the wait doubling up to five minutes), its failure is logged once when it starts and
// once when it ends, and the status keeps saying why meanwhile. The device appears after a while.
TEST_F(SerialNetworkAgentTest, APortThatDoesNotOpenIsTriedLessOftenAndItsFailureLoggedOnceWhenItStartsAndEnds) {
  TimerClock::setManual();
  struct Reset {
    ~Reset() { TimerClock::reset(); }
  } reset;
  PtyStation station;
  ASSERT_TRUE(station.isOpen());
  // Listed, but no device behind the name yet.
  station.unplug();
  const struct {
    const char* name;
    QString portName;
  } ports[] = {{"a port that is not there", QStringLiteral("cxnosuchport")}, {"a device that appears later", station.name()}};
  for (const auto& port : ports) {
    SCOPED_TRACE(port.name);
    agent_ = makeAgent();
    useSerialPort(port.portName);
    LogLines log;
    ASSERT_FALSE(agent_->start());
    constexpr int kPollMs = 2500;
    QList<int> attemptPolls;  // the polls whose attempt reached the port
    QStringList statuses;
    qsizetype errorsAtStart = 0;
    for (int poll = 0; poll < 20 * 60 * 1000 / kPollMs; ++poll) {
      quint64 failedBefore = agent_->failedTransactions();
      (void)agent_->startUsingConnection();
      ASSERT_TRUE(waitUntil([&] { return !agent_->isUsingConnection(); }));
      waitForPostedWork();
      if (agent_->failedTransactions() > failedBefore) attemptPolls.append(poll);
      statuses.append(agent_->status());
      if (poll == 0) errorsAtStart = log.messagesAtLeast(QVLog::kError).size();
      // An attempt made when a wait ends, before the next poll, counts as that poll's.
      failedBefore = agent_->failedTransactions();
      testing_support::moveTimersBy(std::chrono::milliseconds(kPollMs));
      ASSERT_TRUE(waitUntil([&] { return !agent_->isUsingConnection(); }));
      waitForPostedWork();
      if (agent_->failedTransactions() > failedBefore) attemptPolls.append(poll + 1);
    }
    // Tried at once, then after waits that double up to five minutes: about ten times in twenty
    // minutes, not 480.
    ASSERT_GE(attemptPolls.size(), 8);
    EXPECT_LE(attemptPolls.size(), 12);
    for (qsizetype i = 2; i < attemptPolls.size(); ++i) {
      const int gap = attemptPolls[i] - attemptPolls[i - 1];
      const int before = attemptPolls[i - 1] - attemptPolls[i - 2];
      EXPECT_GE(gap, std::min(2 * before - 1, 300 * 1000 / kPollMs)) << i;
      EXPECT_LE(gap * kPollMs, 300 * 1000 + kPollMs) << i;
    }
    // The status says why all along; the log says it when it starts (the device's own reason,
    // where the device was there to be opened, and what the agent does about it), then no more.
    for (const QString& status : statuses) EXPECT_FALSE(status.isEmpty());
    EXPECT_EQ(statuses.last(), statuses.first());
    const QStringList errors = log.messagesAtLeast(QVLog::kError);
    EXPECT_GE(errorsAtStart, 1);
    EXPECT_LE(errorsAtStart, 2);
    EXPECT_EQ(errors.size(), errorsAtStart) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));

    if (port.portName == station.name()) {
      // The device appears: the next attempt opens it, which the log says once, and the port is
      // tried at every poll again.
      ASSERT_TRUE(station.plugIn());
      const int before = int(log.messages().size());
      bool opened = false;
      for (int poll = 0; poll < 300 * 1000 / kPollMs + 2 && !opened; ++poll) {
        // Opened at a poll, or by the attempt at the end of a wait.
        if (!agent_->startUsingConnection() || agent_->isUsingConnection()) opened = true;
        ASSERT_TRUE(waitUntil([&] { return !opened || agent_->bridge()->serialPort(); }));
        waitForPostedWork();
        if (!opened) testing_support::moveTimersBy(std::chrono::milliseconds(kPollMs));
      }
      ASSERT_TRUE(opened);
      ASSERT_TRUE(waitUntil([&] { return agent_->bridge()->serialPort() && agent_->bridge()->serialPort()->isAcquired(); }));
      waitForPostedWork();
      const QStringList after = log.messages().mid(before);
      EXPECT_EQ(std::count_if(after.begin(), after.end(),
                              [](const QString& m) { return m.contains(QStringLiteral("opened again")); }),
                1)
          << after.join(QLatin1Char('\n')).toStdString();
      agent_->stopUsingConnection();
      ASSERT_TRUE(waitUntil([&] { return !agent_->isUsingConnection(); }));
      EXPECT_FALSE(agent_->startUsingConnection());
      agent_->stopUsingConnection();
    }
    ASSERT_FALSE(agent_->stop());
  }
}

// The waits between attempts at a port that does not open, on the timers' clock, polled every
// half second: the first is 5 s, each next one twice the last, up to five minutes; the log names
// the first wait when the failure starts and each later one as it begins.
TEST_F(SerialNetworkAgentTest, TheWaitsBeforeAnotherAttemptAtAPortStartAtFiveSecondsAndDouble) {
  TimerClock::setManual();
  struct Reset {
    ~Reset() { TimerClock::reset(); }
  } reset;
  EXPECT_EQ(SerialNetworkAgent::kFirstPortRetryMs, 5000);
  agent_ = makeAgent();
  useSerialPort(QStringLiteral("cxnosuchport"));
  LogLines log;
  ASSERT_FALSE(agent_->start());
  constexpr int kPollMs = 500;
  QList<qint64> attemptsAtMs;
  for (qint64 at = 0; at <= 12 * 60 * 1000; at += kPollMs) {
    quint64 failedBefore = agent_->failedTransactions();
    (void)agent_->startUsingConnection();
    ASSERT_TRUE(waitUntil([&] { return !agent_->isUsingConnection(); }));
    waitForPostedWork();
    if (agent_->failedTransactions() > failedBefore) attemptsAtMs.append(at);
    // The waits are whole polls long: an attempt made while the clock moves is made at its end.
    failedBefore = agent_->failedTransactions();
    testing_support::moveTimersBy(std::chrono::milliseconds(kPollMs));
    ASSERT_TRUE(waitUntil([&] { return !agent_->isUsingConnection(); }));
    waitForPostedWork();
    if (agent_->failedTransactions() > failedBefore) attemptsAtMs.append(at + kPollMs);
  }
  QList<qint64> waits;
  for (qsizetype i = 1; i < attemptsAtMs.size(); ++i) waits.append(attemptsAtMs[i] - attemptsAtMs[i - 1]);
  const QList<qint64> expected = {5000, 10000, 20000, 40000, 80000, 160000, 300000};
  EXPECT_EQ(waits.mid(0, expected.size()), expected);
  QStringList named;
  for (const QString& message : log.messages()) {
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("(?:again in|next attempt in) (\\d+) s")).match(message);
    if (match.hasMatch()) named.append(match.captured(1));
  }
  EXPECT_EQ(named.mid(0, 4), (QStringList{"5", "10", "20", "40"})) << log.messages().join('\n').toStdString();
  ASSERT_FALSE(agent_->stop());
}

// The attempt after each wait is made when the wait ends, whatever the driver's poll interval: a
// poll that falls on the wait's end (5 s), one that falls between (7 s) and one longer than the
// first waits (1 min). The times are those of the timers' clock, moved from timer to timer.
TEST_F(SerialNetworkAgentTest, APortThatDoesNotOpenIsTriedAgainWhenEachWaitEndsWhateverThePoll) {
  TimerClock::setManual();
  struct Reset {
    ~Reset() { TimerClock::reset(); }
  } reset;
  const QList<qint64> expected = {0, 5000, 15000, 35000, 75000, 155000, 315000};
  for (const int pollMs : {5000, 7000, 60000}) {
    SCOPED_TRACE(pollMs);
    agent_ = makeAgent();
    useSerialPort(QStringLiteral("cxnosuchport"));
    agent_->setSiteName(QStringLiteral("North <i>Field</i>"));
    LogLines log;
    ASSERT_FALSE(agent_->start());
    ClockTimer pollTimer;
    QObject::connect(&pollTimer, &ClockTimer::timeout, agent_.get(), [&] { (void)agent_->startUsingConnection(); });
    pollTimer.start(pollMs);
    QList<qint64> attemptsAtMs;
    qint64 nowMs = 0;
    const auto settle = [&] {
      const quint64 failedBefore = agent_->failedTransactions();
      ASSERT_TRUE(waitUntil([&] { return !agent_->isUsingConnection(); }));
      ASSERT_TRUE(waitForPostedWork());
      if (agent_->failedTransactions() > failedBefore) attemptsAtMs.append(nowMs);
    };
    (void)agent_->startUsingConnection();
    ASSERT_NO_FATAL_FAILURE(settle());
    while (nowMs < 330000) {
      const std::optional<std::chrono::milliseconds> next = TimerClock::untilNextTimer();
      ASSERT_TRUE(next);
      nowMs += next->count();
      ASSERT_TRUE(TimerClock::advanceToNextTimer());
      ASSERT_NO_FATAL_FAILURE(settle());
    }
    EXPECT_EQ(attemptsAtMs, expected);
    pollTimer.stop();
    ASSERT_FALSE(agent_->stop());
    // The transport's and the bridge's lines name the site, as the agent's do.
    const QStringList transport =
        log.messages().filter(QRegularExpression(QStringLiteral(" #Serial(NetworkAgent|Bridge)")));
    EXPECT_FALSE(transport.filter(QStringLiteral(" #SerialBridge")).isEmpty());
    for (const QString& line : transport)
      EXPECT_TRUE(line.endsWith(QStringLiteral(" [North <i>Field</i>]"))) << line.toStdString();
  }
}

// A driver whose every exchange writes one command and waits for a four-byte answer.
class SerialNetworkAgentBridgeTest : public SerialNetworkAgentTest {
 protected:
  void SetUp() override {
    SerialNetworkAgentTest::SetUp();
    ASSERT_TRUE(station_.isOpen());
    useSerialPort(station_.name());
    agent_->onConnect = [this](AsyncSocket& sock) {
      agent_->writeData("LOOP 1\n", agent_->writeTimeout(), 1);
      sock.readDataToLength(4, agent_->readTimeout(), 2);
    };
    ASSERT_FALSE(agent_->start());
  }

  // One exchange: the command reaches the station and its answer reaches the driver.
  void exchange() {
    const std::size_t readsBefore = agent_->reads.size();
    station_.clearReceived();
    ASSERT_FALSE(agent_->startUsingConnection());
    ASSERT_TRUE(station_.waitForReceived(7));
    EXPECT_EQ(station_.received(), QByteArray("LOOP 1\n"));
    ASSERT_TRUE(station_.send("ACK\n"));
    ASSERT_TRUE(waitUntil([&] { return agent_->reads.size() == readsBefore + 1; }));
    EXPECT_EQ(agent_->reads.back().second, QByteArray("ACK\n"));
  }

  PtyStation station_;
};

TEST_F(SerialNetworkAgentBridgeTest, AProgramOnIPv6LoopbackAtTheBridgePortGetsNothing) {
  // What "localhost" finds first on many hosts; the bridge itself listens on 127.0.0.1 only.
  QTcpServer impostor;
  quint16 port = 0;
  for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
    const quint16 candidate = testing_support::freeTcpPort();
    if (impostor.listen(QHostAddress::LocalHostIPv6, candidate)) port = candidate;
  }
  if (port == 0) GTEST_SKIP() << "no IPv6 loopback to listen on";
  agent_->setBridgeIPPort(port);

  // Numeric, so that no resolver decides where the agent's commands go.
  EXPECT_EQ(agent_->bridgeIPAddress(), QStringLiteral("127.0.0.1"));
  ASSERT_NO_FATAL_FAILURE(exchange());
  ASSERT_NE(agent_->socket(), nullptr);
  EXPECT_EQ(agent_->socket()->connectedHost(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(agent_->socket()->connectedPort(), port);
  // No connection to the impostor: a bounded wait for one that must not come.
  EXPECT_TRUE(expectNothingWithin(50ms, [&] { return impostor.hasPendingConnections(); }));
  EXPECT_FALSE(impostor.hasPendingConnections());
  agent_->stopUsingConnection();
}

TEST_F(SerialNetworkAgentBridgeTest, IdleStrangersBetweenExchangesDoNotLockTheAgentOut) {
  ASSERT_NO_FATAL_FAILURE(exchange());
  agent_->stopUsingConnection();
  ASSERT_TRUE(waitUntil([&] { return agent_->disconnects == 1; }));

  // More strangers than any waiting room would hold; none of them sends or leaves.
  std::vector<std::unique_ptr<LoopbackClient>> strangers;
  for (int i = 0; i < 6; ++i) {
    strangers.push_back(std::make_unique<LoopbackClient>());
    ASSERT_TRUE(strangers.back()->connectTo(quint16(agent_->bridgeIPPort())));
  }
  for (auto& stranger : strangers) {
    ASSERT_TRUE(stranger->waitForClosed());
    EXPECT_EQ(stranger->received(), QByteArray("In use\r\n"));
  }

  ASSERT_NO_FATAL_FAILURE(exchange());
  EXPECT_EQ(agent_->failedTransactions(), 0u);
  agent_->stopUsingConnection();
}

TEST_F(SerialNetworkAgentBridgeTest, TakenBridgePortIsReportedOnceAndTheBridgeMovesToAFreePort) {
  QTcpServer other;
  ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
  const quint16 taken = other.serverPort();
  agent_->setBridgeIPPort(taken);
  LogLines log;

  ASSERT_NO_FATAL_FAILURE(exchange());
  // The report of the move is queued to the main loop.
  ASSERT_TRUE(waitUntil([&] { return agent_->status().startsWith(QStringLiteral("Serial bridge port")); }))
      << agent_->status().toStdString();
  ASSERT_TRUE(waitForPostedWork());
  // Moving is no failed transaction: the exchange went on as usual.
  EXPECT_EQ(agent_->failedTransactions(), 0u);
  EXPECT_TRUE(agent_->status().startsWith(QStringLiteral("Serial bridge port %1 cannot be used (").arg(taken)))
      << agent_->status().toStdString();
  EXPECT_TRUE(agent_->status().endsWith(
      QStringLiteral("the bridge uses port %1 instead.").arg(agent_->bridgeIPPort())));
  EXPECT_NE(agent_->bridgeIPPort(), quint32(taken));
  EXPECT_GE(agent_->bridgeIPPort(), SerialNetworkAgent::kFirstBridgePort);
  EXPECT_EQ(agent_->bridge()->listenSocket()->localPort(), agent_->bridgeIPPort());
  // What happened is logged once, as a notice: the bridge works on its new port.
  const QStringList logged = log.messages();
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const QString& m) { return m.contains(QStringLiteral("cannot be used")); }),
            1)
      << logged.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(log.messagesAtLeast(QVLog::kError).isEmpty())
      << log.messagesAtLeast(QVLog::kError).join('\n').toStdString();
  EXPECT_FALSE(other.hasPendingConnections());

  // The bridge stays on its new port: later exchanges fail nothing.
  agent_->stopUsingConnection();
  ASSERT_NO_FATAL_FAILURE(exchange());
  // No failure and no connection to the old port: a bounded wait for one that must not come.
  EXPECT_TRUE(
      expectNothingWithin(20ms, [&] { return agent_->failedTransactions() > 0 || other.hasPendingConnections(); }));
  EXPECT_EQ(agent_->failedTransactions(), 0u);
  EXPECT_FALSE(other.hasPendingConnections());
  agent_->stopUsingConnection();
}

// A port belongs to one agent from its start to its stop, also between its exchanges; the other
// agent shows the port's own error, not a read time-out, and gets the port once the first stops.
TEST_F(SerialNetworkAgentBridgeTest, ASecondAgentOnTheSamePortIsToldItIsInUseUntilTheFirstStops) {
  LogLines log;
  ASSERT_NO_FATAL_FAILURE(exchange());
  agent_->stopUsingConnection();

  auto second = makeAgent();
  second->setConnectionType(second->serialConnectionName());
  second->setPortName(station_.name());
  second->setBridgeIPPort(testing_support::freeTcpPort());
  second->onConnect = [&](AsyncSocket& sock) {
    second->writeData("LOOP 1\n", second->writeTimeout(), 1);
    sock.readDataToLength(4, second->readTimeout(), 2);
  };
  ASSERT_FALSE(second->start());
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_FALSE(second->startUsingConnection());
    ASSERT_TRUE(waitUntil([&] { return second->failedTransactions() == std::uint64_t(attempt); }));
    EXPECT_EQ(second->status(), QStringLiteral("Serial Port Already In Use"));
    EXPECT_EQ(second->ledStatus(), QStringLiteral("LED-Orange"));
    EXPECT_FALSE(second->isUsingConnection());
  }
  EXPECT_TRUE(log.contains(QStringLiteral("Error opening serial port: Serial Port Already In Use")));
  EXPECT_TRUE(second->reads.empty());

  // The first agent's line is whole: its next answer is all its own.
  ASSERT_NO_FATAL_FAILURE(exchange());
  agent_->stopUsingConnection();
  EXPECT_EQ(agent_->failedTransactions(), 0u);

  ASSERT_FALSE(agent_->stop());
  station_.clearReceived();
  ASSERT_FALSE(second->startUsingConnection());
  ASSERT_TRUE(station_.waitForReceived(7));
  ASSERT_TRUE(station_.send("ACK\n"));
  ASSERT_TRUE(waitUntil([&] { return second->reads.size() == 1; }));
  EXPECT_EQ(second->reads.back().second, QByteArray("ACK\n"));
  second->stopUsingConnection();
  ASSERT_FALSE(second->stop());
}

}  // namespace
