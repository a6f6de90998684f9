// The serial bridge against a pseudo-terminal station and plain loopback clients. The test plays
// the agent: it binds a client's local end, names it to the bridge and then connects, as the
// agent does.

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

#include "Agents/SerialBridge.h"
#include "QuorvaneErrors.h"
#include "SerialTestSupport.h"
#include "TestSupport.h"
#include "TimerClock.h"

using testing_support::expectNothingWithin;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

const QString kLoopback = QStringLiteral("127.0.0.1");

// An emulation bridge in the way the drivers write theirs: a canned answer to each new client.
class CannedReplyBridge : public SerialBridge {
 public:
  static inline const QByteArray kReply = QByteArrayLiteral("OK\r\n");
  int answered = 0;

 protected:
  void writePacketToSocket(AsyncSocket& socket) override {
    ++answered;
    // A time-out no loaded machine reaches: the test waits for the reply, not for a deadline.
    socket.writeData(kReply, 60.0, 0);
  }
};

QByteArray everyByteValue() {
  QByteArray bytes;
  for (int value = 0; value < 256; ++value) bytes.append(char(value));
  return bytes;
}

// Position-dependent, so a lost, doubled or reordered chunk shows.
QByteArray numberedBytes(qsizetype count) {
  QByteArray bytes(count, Qt::Uninitialized);
  for (qsizetype i = 0; i < count; ++i) bytes[i] = char((i ^ (i >> 8) ^ (i >> 16)) & 0xFF);
  return bytes;
}

class SerialBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(station_.isOpen()); }

  void TearDown() override { bridge_.reset(); }

  void makeBridge(const QString& portName, std::unique_ptr<SerialBridge> bridge = std::make_unique<SerialBridge>()) {
    bridge_ = std::move(bridge);
    bridge_->initWithSerialDevice(portName, {{SerialBridge::kBaudRateKey, 9600}}, 0);
    ASSERT_FALSE(bridge_->start());
    ASSERT_NE(bridge_->listenSocket(), nullptr);
    port_ = bridge_->listenSocket()->localPort();
  }

  // A client that the bridge serves, as the agent's socket is served. With `untilServed` false,
  // a client whose link the bridge may end at once (it cannot open the device).
  std::unique_ptr<LoopbackClient> connectAgent(bool untilServed = true) {
    auto client = std::make_unique<LoopbackClient>();
    const quint16 localPort = client->bindLocalEnd();
    if (localPort == 0) return nullptr;
    bridge_->expectClient(kLoopback, localPort);
    if (!client->connectTo(port_)) return nullptr;
    if (untilServed && !waitUntil([&] { return bridge_->childSocket() != nullptr; })) return nullptr;
    return client;
  }

  bool deviceOpen() const { return bridge_->serialPort() && bridge_->serialPort()->isAcquired(); }

  // One exchange each way through the bridge.
  void expectRelay(LoopbackClient& client, const QByteArray& toStation, const QByteArray& toClient) {
    station_.clearReceived();
    client.send(toStation);
    ASSERT_TRUE(station_.waitForReceived(toStation.size()));
    EXPECT_EQ(station_.received(), toStation);
    const qsizetype before = client.received().size();
    ASSERT_TRUE(station_.send(toClient));
    ASSERT_TRUE(client.waitForReceived(before + toClient.size()));
    EXPECT_EQ(client.received().mid(before), toClient);
  }

  PtyStation station_;
  std::unique_ptr<SerialBridge> bridge_;
  quint16 port_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Relay

struct RelayCase {
  const char* name;
  QByteArray bytes;
};

void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

class SerialBridgeRelayTest : public SerialBridgeTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(SerialBridgeRelayTest, BytesCrossUnchangedAndInOrderBothWays) {
  makeBridge(station_.name());
  auto client = connectAgent();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(waitUntil([&] { return deviceOpen(); }));
  EXPECT_EQ(bridge_->serialDevice(), station_.devicePath());

  QByteArray reversed = GetParam().bytes;
  std::reverse(reversed.begin(), reversed.end());
  expectRelay(*client, GetParam().bytes, reversed);
}

INSTANTIATE_TEST_SUITE_P(Payloads, SerialBridgeRelayTest,
                         ::testing::Values(RelayCase{"LineEndsAndExtremes", QByteArray("\x00\xff\r\n\r\r\n\n\x1b\x00", 10)},
                                           RelayCase{"EveryByteValue", everyByteValue()},
                                           RelayCase{"SixtyFourKiB", numberedBytes(64 * 1024)}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Who is served

TEST_F(SerialBridgeTest, SecondClientGetsExactlyInUseAndTheFirstKeepsWorking) {
  makeBridge(station_.name());
  auto agent = connectAgent();
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(waitUntil([&] { return deviceOpen(); }));

  LoopbackClient second;
  ASSERT_TRUE(second.connectTo(port_));
  ASSERT_TRUE(second.waitForClosed());
  EXPECT_EQ(second.received(), QByteArray("In use\r\n"));
  EXPECT_EQ(second.received().size(), 8);

  expectRelay(*agent, "still here", "and answering");
  EXPECT_FALSE(agent->isClosed());
}

// Strangers are answered and closed at once, whatever they do, and hold nothing: more of them
// than any waiting room would hold still leave the agent's connection served.
enum class StrangerDoes { StaysIdle, Sends, LeavesAtOnce };

struct StrangerCase {
  const char* name;
  StrangerDoes does;
};

void PrintTo(const StrangerCase& c, std::ostream* os) { *os << c.name; }

class SerialBridgeStrangerTest : public SerialBridgeTest, public ::testing::WithParamInterface<StrangerCase> {};

TEST_P(SerialBridgeStrangerTest, StrangersAreRefusedAtOnceAndTheAgentIsServed) {
  constexpr int kStrangers = 6;
  makeBridge(station_.name());
  std::vector<std::unique_ptr<LoopbackClient>> strangers;
  for (int i = 0; i < kStrangers; ++i) {
    auto stranger = std::make_unique<LoopbackClient>();
    ASSERT_TRUE(stranger->connectTo(port_));
    if (GetParam().does == StrangerDoes::Sends) stranger->send("take over");
    if (GetParam().does == StrangerDoes::LeavesAtOnce) stranger->close();
    strangers.push_back(std::move(stranger));
  }
  for (auto& stranger : strangers) {
    ASSERT_TRUE(stranger->waitForClosed());
    if (GetParam().does != StrangerDoes::LeavesAtOnce) {
      EXPECT_EQ(stranger->received(), QByteArray("In use\r\n"));
    }
  }
  EXPECT_FALSE(deviceOpen());
  EXPECT_EQ(bridge_->childSocket(), nullptr);
  EXPECT_TRUE(station_.received().isEmpty());

  auto agent = connectAgent();
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(waitUntil([&] { return deviceOpen(); }));
  expectRelay(*agent, "agent", "station");
}

INSTANTIATE_TEST_SUITE_P(Strangers, SerialBridgeStrangerTest,
                         ::testing::Values(StrangerCase{"StayIdle", StrangerDoes::StaysIdle},
                                           StrangerCase{"Send", StrangerDoes::Sends},
                                           StrangerCase{"LeaveAtOnce", StrangerDoes::LeavesAtOnce}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialBridgeTest, AStrangerFromAnotherPortIsRefusedWhileTheAgentIsExpected) {
  makeBridge(station_.name());
  LoopbackClient agent;
  const quint16 agentPort = agent.bindLocalEnd();
  ASSERT_NE(agentPort, 0);
  bridge_->expectClient(kLoopback, agentPort);

  LoopbackClient stranger;
  ASSERT_TRUE(stranger.connectTo(port_));
  ASSERT_TRUE(stranger.waitForClosed());
  EXPECT_EQ(stranger.received(), QByteArray("In use\r\n"));
  EXPECT_EQ(bridge_->childSocket(), nullptr);

  ASSERT_TRUE(agent.connectTo(port_));
  ASSERT_TRUE(waitUntil([&] { return deviceOpen(); }));
  expectRelay(agent, "agent", "station");
}

// ---------------------------------------------------------------------------------------------
// A device that takes nothing

TEST_F(SerialBridgeTest, DeviceThatTakesNothingEndsTheLinkWithoutFreezingTheProgram) {
  LogLines log;
  makeBridge(station_.name());
  bridge_->setWriteStallTimeout(0.3);
  auto agent = connectAgent();
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(waitUntil([&] { return deviceOpen(); }));

  // Far more than the line holds, and nobody reads it.
  station_.setReading(false);
  agent->send(numberedBytes(200 * 1024));
  ASSERT_TRUE(agent->waitForClosed());
  EXPECT_FALSE(station_.wasRescued()) << "the program waited on the full line";
  EXPECT_TRUE(log.contains(QStringLiteral("Error writing to serial port: ")));
  EXPECT_TRUE(log.contains(QStringLiteral("took no data for 0.3 s")));
  EXPECT_FALSE(deviceOpen());
  EXPECT_EQ(bridge_->childSocket(), nullptr);
  ASSERT_TRUE(bridge_->linkError());
  EXPECT_EQ(bridge_->linkError()->domain, SerialBridge::kErrorDomain);
  EXPECT_EQ(bridge_->linkError()->code, SerialBridge::DeviceStalled);

  // The bridge goes on listening: once the line drains, the agent's next connection works.
  station_.setReading(true);
  ASSERT_TRUE(waitUntil([&] { return !station_.received().isEmpty(); }));
  ASSERT_TRUE(station_.drainLine()) << "the rest of what the line held never came";
  auto next = connectAgent();
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(waitUntil([&] { return deviceOpen(); }));
  expectRelay(*next, "again", "fine");
}

// ---------------------------------------------------------------------------------------------
// Between clients

enum class FirstClientEnds { BridgeStops, ClientLeaves };

void PrintTo(FirstClientEnds end, std::ostream* os) {
  *os << (end == FirstClientEnds::BridgeStops ? "BridgeStops" : "ClientLeaves");
}

class SerialBridgeNextClientTest : public SerialBridgeTest, public ::testing::WithParamInterface<FirstClientEnds> {};

// The device stays the bridge's between clients, so no other program takes the line meanwhile;
// what the station says while nobody is served reaches nobody.
TEST_P(SerialBridgeNextClientTest, NextClientFindsTheDeviceStillHeldAndNothingOfTheGap) {
  makeBridge(station_.name());
  auto first = connectAgent();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(waitUntil([&] { return deviceOpen(); }));
  expectRelay(*first, "first", "one");

  if (GetParam() == FirstClientEnds::BridgeStops) {
    bridge_->stop();
    EXPECT_TRUE(first->waitForClosed());
  } else {
    first->close();
  }
  ASSERT_TRUE(waitUntil([&] { return bridge_->childSocket() == nullptr; }));
  EXPECT_TRUE(bridge_->listenSocket()->isListening());
  EXPECT_TRUE(deviceOpen());
  QVSerialPort intruder(station_.devicePath());
  Error error;
  EXPECT_FALSE(intruder.openPort(this, &error));
  EXPECT_EQ(error, QuorvaneErrors::serialPortAlreadyOpen());

  ASSERT_TRUE(station_.send("late answer"));
  // The late answer reaches the bridge before the next agent connects; that agent must never see
  // it. The bridge has taken it off the line once the line holds nothing more for the device
  // (however long a loaded machine keeps its reader from waking). What the reader then hands on
  // reaches nobody, and nothing marks that: a bounded wait, in which the bridge keeps the device
  // and fails nothing.
  ASSERT_TRUE(waitUntil([&] { return station_.unreadAtTheDevice() == 0; }))
      << station_.unreadAtTheDevice() << " bytes of the late answer still on the line";
  EXPECT_TRUE(expectNothingWithin(100ms, [&] { return !deviceOpen() || bridge_->linkError().has_value(); }));
  auto next = connectAgent();
  ASSERT_NE(next, nullptr);
  ASSERT_NO_FATAL_FAILURE(expectRelay(*next, "second", "two"));
  EXPECT_EQ(next->received(), QByteArray("two"));
  EXPECT_FALSE(bridge_->linkError());
}

INSTANTIATE_TEST_SUITE_P(Ends, SerialBridgeNextClientTest,
                         ::testing::Values(FirstClientEnds::BridgeStops, FirstClientEnds::ClientLeaves),
                         [](const auto& info) {
                           return info.param == FirstClientEnds::BridgeStops ? std::string("BridgeStops")
                                                                             : std::string("ClientLeaves");
                         });

// ---------------------------------------------------------------------------------------------
// The client's last bytes: an agent often ends its connection right after its last write (the
// ACK after a download's last page), and stop() comes before the bridge has read them.

enum class AfterTheLastWrite { ClientCloses, ClientStaysOpen, ClientWritesAfterTheStop };

struct LastBytesCase {
  const char* name;
  QByteArray bytes;
  AfterTheLastWrite then;
};

void PrintTo(const LastBytesCase& c, std::ostream* os) { *os << c.name; }

class SerialBridgeLastBytesTest : public SerialBridgeTest, public ::testing::WithParamInterface<LastBytesCase> {};

TEST_P(SerialBridgeLastBytesTest, BytesSentBeforeTheStopReachTheDevice) {
  // The drain after the stop lasts until the test moves the timers' clock, so that bytes a busy
  // machine delivers late still count as delivered in time.
  TimerClock::setManual();
  struct Reset {
    ~Reset() { TimerClock::reset(); }
  } reset;
  makeBridge(station_.name());
  auto agent = connectAgent();
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(waitUntil([&] { return deviceOpen(); }));
  ASSERT_NO_FATAL_FAILURE(expectRelay(*agent, "DMPAFT\n", QByteArray(1, '\x06')));
  station_.clearReceived();

  const LastBytesCase& c = GetParam();
  if (c.then == AfterTheLastWrite::ClientWritesAfterTheStop) {
    bridge_->stop();
    ASSERT_TRUE(agent->sendAtOnce(c.bytes));
    agent->close();
  } else {
    ASSERT_TRUE(agent->sendAtOnce(c.bytes));
    if (c.then == AfterTheLastWrite::ClientCloses) agent->close();
    // No turn of the event loop between the write and the stop, as in the agent.
    bridge_->stop();
    // The stop itself hands them over: they reach the device with no turn of the event loop
    // after it (the next client may be served at the next turn, and then nothing of this one's
    // is relayed any more).
    ASSERT_TRUE(station_.waitForReceivedWithoutTheEventLoop(c.bytes.size()))
        << station_.received().size() << " of " << c.bytes.size() << " by the stop";
  }
  EXPECT_EQ(bridge_->childSocket(), nullptr);
  ASSERT_TRUE(station_.waitForReceived(c.bytes.size())) << station_.received().size() << " of " << c.bytes.size();
  EXPECT_EQ(station_.received(), c.bytes);
  // A client that stays open is let go when the drain ends.
  testing_support::moveTimersBy(std::chrono::milliseconds(qint64(SerialBridge::kClosingDrainSeconds * 1000.0)));
  EXPECT_TRUE(agent->waitForClosed());

  // The next client is served as usual and hears nothing of the last one.
  auto next = connectAgent();
  ASSERT_NE(next, nullptr);
  ASSERT_NO_FATAL_FAILURE(expectRelay(*next, "LOOP 1\n", "next"));
  EXPECT_EQ(next->received(), QByteArray("next"));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SerialBridgeLastBytesTest,
    ::testing::Values(LastBytesCase{"AckThenClose", QByteArray(1, '\x06'), AfterTheLastWrite::ClientCloses},
                      LastBytesCase{"BlockLeftOpen", numberedBytes(4096), AfterTheLastWrite::ClientStaysOpen},
                      LastBytesCase{"InFlightAtTheStop", QByteArray("\x1b\x06", 2), AfterTheLastWrite::ClientWritesAfterTheStop}),
    [](const auto& info) { return std::string(info.param.name); });

// The drain after stop() holds nothing: a client that neither sends nor closes is let go within
// the bound, and once the next client is served an old one's bytes reach nobody.
TEST_F(SerialBridgeTest, TheDrainAfterAStopEndsByItself) {
  TimerClock::setManual();
  struct Reset {
    ~Reset() { TimerClock::reset(); }
  } reset;
  makeBridge(station_.name());
  auto silent = connectAgent();
  ASSERT_NE(silent, nullptr);
  ASSERT_TRUE(waitUntil([&] { return deviceOpen(); }));
  bridge_->stop();
  // Held open while the drain lasts, let go when it ends.
  EXPECT_TRUE(expectNothingWithin(50ms, [&] { return silent->isClosed(); }));
  testing_support::moveTimersBy(std::chrono::milliseconds(qint64(SerialBridge::kClosingDrainSeconds * 1000.0)));
  EXPECT_TRUE(silent->waitForClosed());

  auto old = connectAgent();
  ASSERT_NE(old, nullptr);
  bridge_->stop();
  auto next = connectAgent();
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(old->waitForClosed());
  station_.clearReceived();
  old->send("stale");
  ASSERT_NO_FATAL_FAILURE(expectRelay(*next, "fresh", "answer"));
  EXPECT_TRUE(expectNothingWithin(100ms, [&] { return station_.received().contains("stale"); }));
  EXPECT_EQ(station_.received(), QByteArray("fresh"));
}

// A device that takes nothing holds neither stop() nor the client's last bytes: they wait in the
// port's queue and reach the device once it reads again.
TEST_F(SerialBridgeTest, AStopBeforeADeviceThatReadsNothingReturnsAtOnce) {
  makeBridge(station_.name());
  auto agent = connectAgent();
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(waitUntil([&] { return deviceOpen(); }));
  station_.clearReceived();
  // The line is full before the client's bytes come, so they all wait in the port's queue; the
  // port gives up on the stalled line only long after the station reads again by itself. A stop()
  // that waited on the line returns only through that rescue, whatever the machine's speed.
  bridge_->setWriteStallTimeout(6 * double(PtyStation::kRescueAfter.count()));
  station_.setReading(false);
  const qsizetype filler = station_.fillLine();
  ASSERT_GT(filler, 0);

  const QByteArray bytes = numberedBytes(16 * 1024);
  ASSERT_TRUE(agent->sendAtOnce(bytes));
  agent->close();
  bridge_->stop();
  EXPECT_FALSE(station_.wasRescued()) << "the program waited on the full line";
  EXPECT_TRUE(agent->waitForClosed());

  station_.setReading(true);
  ASSERT_TRUE(station_.waitForReceived(filler + bytes.size()))
      << station_.received().size() << " of " << filler + bytes.size();
  EXPECT_EQ(station_.received().mid(filler), bytes);
  EXPECT_TRUE(deviceOpen());
}

// ---------------------------------------------------------------------------------------------
// Devices that are not opened

struct RefusedPortCase {
  const char* name;
  QString portName;
  bool refusedForSlash;
};

void PrintTo(const RefusedPortCase& c, std::ostream* os) { *os << c.name; }

class SerialBridgeRefusedPortTest : public SerialBridgeTest, public ::testing::WithParamInterface<RefusedPortCase> {};

TEST_P(SerialBridgeRefusedPortTest, PortOutsideDiscoveryIsNeverOpened) {
  LogLines log;
  makeBridge(GetParam().portName);
  EXPECT_TRUE(bridge_->serialDevice().isEmpty());
  EXPECT_FALSE(bridge_->emulation());
  EXPECT_EQ(log.contains(QStringLiteral("Refusing serial port")), GetParam().refusedForSlash);

  std::vector<Error> announced;
  QObject::connect(bridge_.get(), &SerialBridge::linkFailed, [&](const Error& error) { announced.push_back(error); });
  auto client = connectAgent(false);
  ASSERT_NE(client, nullptr);
  // The client is not left waiting for answers that cannot come.
  ASSERT_TRUE(client->waitForClosed());
  EXPECT_TRUE(log.contains(QStringLiteral("Error opening serial port: Serial Port Does Not Exist")));
  EXPECT_TRUE(log.contains(QStringLiteral("#SerialBridge")));
  EXPECT_EQ(bridge_->serialPort(), nullptr);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].code, QuorvaneErrors::serialPortNonExistent().code);
  EXPECT_EQ(announced[0].localizedDescription(), QStringLiteral("Serial Port Does Not Exist"));
  EXPECT_EQ(bridge_->linkError(), announced[0]);
}

INSTANTIATE_TEST_SUITE_P(Names, SerialBridgeRefusedPortTest,
                         ::testing::Values(RefusedPortCase{"NotDiscovered", QStringLiteral("cxNoSuchPort"), false},
                                           RefusedPortCase{"RelativePath", QStringLiteral("../pts/0"), true},
                                           RefusedPortCase{"AbsolutePath", QStringLiteral("/dev/ttyS0"), true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A device that is busy or goes away: the client's link ends with the reason, and a later client
// is served once the device is back.

TEST_F(SerialBridgeTest, DeviceInUseElsewhereEndsTheLinkUntilItIsFree) {
  auto holder = std::make_unique<QVSerialPort>(station_.devicePath());
  ASSERT_TRUE(holder->openPort(this));
  makeBridge(station_.name());
  std::vector<Error> announced;
  QObject::connect(bridge_.get(), &SerialBridge::linkFailed, [&](const Error& error) { announced.push_back(error); });

  auto refused = connectAgent(false);
  ASSERT_NE(refused, nullptr);
  ASSERT_TRUE(refused->waitForClosed());
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], QuorvaneErrors::serialPortAlreadyOpen());
  EXPECT_FALSE(deviceOpen());

  holder.reset();
  auto served = connectAgent();
  ASSERT_NE(served, nullptr);
  ASSERT_TRUE(waitUntil([&] { return deviceOpen(); }));
  ASSERT_NO_FATAL_FAILURE(expectRelay(*served, "free", "now"));
  EXPECT_EQ(announced.size(), 1u);
  EXPECT_FALSE(bridge_->linkError());
}

TEST_F(SerialBridgeTest, UnpluggedDeviceEndsTheLinkAndIsOpenedAgainOnceItIsBack) {
  LogLines log;
  makeBridge(station_.name());
  std::vector<Error> announced;
  QObject::connect(bridge_.get(), &SerialBridge::linkFailed, [&](const Error& error) { announced.push_back(error); });
  auto client = connectAgent();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(waitUntil([&] { return deviceOpen(); }));
  ASSERT_NO_FATAL_FAILURE(expectRelay(*client, "before", "unplug"));

  station_.unplug();
  ASSERT_TRUE(client->waitForClosed());
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].domain, SerialBridge::kErrorDomain);
  EXPECT_EQ(announced[0].code, SerialBridge::DeviceLost);
  EXPECT_EQ(announced[0].localizedDescription(),
            QStringLiteral("The serial port %1 was disconnected.").arg(station_.name()));
  EXPECT_FALSE(deviceOpen());
  EXPECT_TRUE(log.contains(QStringLiteral("Serial port %1 lost: ").arg(station_.name())));

  // Still unplugged: the next client is told the device cannot be opened.
  auto early = connectAgent(false);
  ASSERT_NE(early, nullptr);
  ASSERT_TRUE(early->waitForClosed());
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[1], QuorvaneErrors::serialPortFailedToOpen());

  ASSERT_TRUE(station_.plugIn());
  auto later = connectAgent();
  ASSERT_NE(later, nullptr);
  ASSERT_TRUE(waitUntil([&] { return deviceOpen(); }));
  ASSERT_NO_FATAL_FAILURE(expectRelay(*later, "after", "replug"));
  EXPECT_EQ(announced.size(), 2u);
}

TEST_F(SerialBridgeTest, EmulationPortOpensNoDeviceAndTheSubclassAnswers) {
  auto bridge = std::make_unique<CannedReplyBridge>();
  CannedReplyBridge* emulation = bridge.get();
  makeBridge(QStringLiteral("Emulation Serial Port"), std::move(bridge));
  EXPECT_TRUE(bridge_->emulation());
  EXPECT_EQ(bridge_->serialDevice(), QStringLiteral("Emulation Serial Port"));

  auto client = connectAgent();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->waitForReceived(CannedReplyBridge::kReply.size()));
  EXPECT_EQ(client->received(), CannedReplyBridge::kReply);
  EXPECT_EQ(emulation->answered, 1);
  EXPECT_EQ(bridge_->serialPort(), nullptr);
}

TEST_F(SerialBridgeTest, TakenPortIsReportedAtEveryStart) {
  QTcpServer occupant;
  ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
  SerialBridge bridge;
  bridge.initWithSerialDevice(station_.name(), {}, occupant.serverPort());
  EXPECT_TRUE(bridge.start());
  EXPECT_TRUE(bridge.start());
  EXPECT_EQ(bridge.listenSocket(), nullptr);
}

}  // namespace
