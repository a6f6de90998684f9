// The Davis agent on a serial logger: through its serial bridge to the scripted console on a
// real pseudo-terminal, and to the bridge's emulation port, which answers with canned records.

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include "AgentTestSupport.h"
#include "CXProperty.h"
#include "Davis/DavisSerialBridge.h"
#include "DavisAgentTestSupport.h"
#include "QVSerialManager.h"
#include "TimerClock.h"

using namespace std::chrono_literals;
using davis_test::waitUntil;

namespace {

const QString kPtyPortName = QStringLiteral("cirrolux-davis-pty");

class DavisSerialTest : public DavisAgentFixture {
 protected:
  void useSerialPort(const QString& portName) {
    attachAgentToConsole();
    agent_->setConnectionType(agent_->serialConnectionName());
    agent_->setPortName(portName);
    agent_->setBridgeIPPort(testing_support::freeTcpPort());
  }
};

// One conversation per poll; the polls are moved by hand, so that a busy machine cannot fit a
// second one in. Every line the agent, its transport and its bridge log names the site.
TEST_F(DavisSerialTest, ConversationThroughTheBridgeAndAPseudoTerminal) {
  FakeVantagePty pty;
  ASSERT_TRUE(pty.open());
  QVSerialManager::registerPortForTesting(kPtyPortName, pty.slavePath());
  useSerialPort(kPtyPortName);
  movePollsByHand();
  agent_->setPollInterval(1.0);
  agent_->setSiteName(QStringLiteral("Back <b>Garden</b>"));
  const LogCapture log;

  ASSERT_TRUE(runTransactions(1));
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(pty.engine().received(), QByteArray("\x1b\nNVER\nVER\nWRD\x12\x4d\nEEBRD 2B 03\nLPS 3 2\n"));
  EXPECT_EQ(agent_->successfulTransactions(), 1u);
  EXPECT_NEAR(agent_->propertyForKey("outdoorTemperature")->value(), 78.3, 1e-9);
  EXPECT_NEAR(agent_->propertyForKey("absoluteBarometricPressure")->value(), 29.989, 1e-9);

  // The next poll reopens the port through the same bridge.
  pty.engine().clearReceived();
  ASSERT_TRUE(runTransactions(2));
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(pty.engine().received(), QByteArray("\x1b\nLPS 3 2\n"));
  EXPECT_EQ(agent_->failedTransactions(), 0u);
  EXPECT_EQ(agent_->successfulTransactions(), 2u);
  agent_->stop();
  QVSerialManager::unregisterPortForTesting(kPtyPortName);

  const QStringList lines = log.messages();
  for (const char* line : {"Getting station's attention", "Station awake.", "Data received from station.",
                           "Bytes written: ", "Opened socket to "})
    EXPECT_FALSE(lines.filter(QString::fromLatin1(line)).isEmpty()) << line;
  for (const QString& line : lines) {
    // The serial port's and the socket's own lines are the framework's, which knows no site.
    if (line.contains(QStringLiteral(" #QVSerialPort")) || line.contains(QStringLiteral(" #AsyncSocket"))) continue;
    EXPECT_TRUE(line.endsWith(QStringLiteral(" [Back <b>Garden</b>]"))) << line.toStdString();
  }
}

// The console's adapter is plugged in only after the start: the port is tried again when the
// first wait (5 s) ends, not at the next poll a minute later, and the conversation runs then.
TEST_F(DavisSerialTest, APortPluggedInAfterTheStartIsTriedWhenTheWaitEndsNotAtTheNextPoll) {
  FakeVantagePty pty;
  ASSERT_TRUE(pty.open());
  useSerialPort(kPtyPortName);
  movePollsByHand();
  agent_->setPollInterval(60.0);
  ASSERT_FALSE(agent_->start());
  ASSERT_TRUE(waitUntil([&] { return agent_->failedTransactions() == 1 && !agent_->isUsingConnection(); }));
  ASSERT_TRUE(davis_test::waitForPostedWork());
  QVSerialManager::registerPortForTesting(kPtyPortName, pty.slavePath());
  // The wait's end comes first: the poll is 55 s further on.
  const std::optional<std::chrono::milliseconds> next = TimerClock::untilNextTimer();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->count(), SerialNetworkAgent::kFirstPortRetryMs);
  ASSERT_TRUE(TimerClock::advanceToNextTimer());
  EXPECT_TRUE(waitUntil([&] { return agent_->successfulTransactions() == 1; }));
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(pty.engine().received(), QByteArray("\x1b\nNVER\nVER\nWRD\x12\x4d\nEEBRD 2B 03\nLPS 3 2\n"));
  agent_->stop();
  QVSerialManager::unregisterPortForTesting(kPtyPortName);
}

TEST_F(DavisSerialTest, EmulationPortGivesTheCannedReading) {
  useSerialPort(DavisAgent::kEmulationSerialPortName);
  timeOutReadsQuicklyDuring(QStringLiteral("Getting station type."), 0.5);
  movePollsByHand();
  agent_->setPollInterval(1.0);
  // The emulation leaves WRD unanswered: the first connection ends in that time-out, the next
  // reads the live record.
  ASSERT_TRUE(runTransactions(2));
  ASSERT_TRUE(waitUntil([&] { return agent_->successfulTransactions() >= 1; }));
  EXPECT_EQ(agent_->firmwareVersion(), QStringLiteral("1.80"));
  EXPECT_EQ(agent_->firmwareVersionDate(), QStringLiteral("Apr 24 2002"));
  EXPECT_EQ(agent_->stationType(), QStringLiteral("Unknown"));
  EXPECT_FALSE(agent_->supportsLPS());

  const std::pair<const char*, double> expected[] = {
      {"relativeBarometricPressure", 30.057}, {"indoorTemperature", 82.2}, {"indoorHumidity", 42},
      {"outdoorTemperature", 78.3},           {"outdoorHumidity", 59},     {"windSpeed", 2},
      {"windDirection", 174},
  };
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE(key);
    const CXProperty* property = agent_->propertyForKey(QString::fromLatin1(key));
    ASSERT_TRUE(property->isValid());
    EXPECT_NEAR(property->value(), value, 1e-9);
  }
  EXPECT_EQ(agent_->propertyForKey("barometricTrend")->stringValue(), QStringLiteral("Steady"));
}

// The emulation's answers, byte for byte, to a client that the bridge serves.
TEST(DavisSerialBridgeEmulation, AnswersLineByLine) {
  DavisSerialBridge bridge;
  bridge.initWithSerialDevice(SerialBridge::kEmulationPortName, {}, 0);
  ASSERT_FALSE(bridge.start());
  EXPECT_TRUE(bridge.emulation());
  // The agent's way in: its end bound and named to the bridge before it connects.
  QTcpSocket client;
  ASSERT_TRUE(client.bind(QHostAddress(QHostAddress::LocalHost), 0, QAbstractSocket::DontShareAddress));
  bridge.expectClient(QStringLiteral("127.0.0.1"), client.localPort());
  client.connectToHost(QHostAddress(QHostAddress::LocalHost), bridge.listenSocket()->localPort());
  ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));

  const auto exchange = [&](const QByteArray& line, qsizetype expected) {
    client.write(line);
    waitUntil([&] { return client.bytesAvailable() >= expected; });
    // Anything beyond the answer would be a fault; nothing marks that none follows: a bounded wait.
    EXPECT_TRUE(testing_support::expectNothingWithin(50ms, [&] { return client.bytesAvailable() > expected; }))
        << line.toStdString();
    return client.readAll();
  };
  EXPECT_EQ(exchange("\x1b\n", 2), QByteArray("\n\r"));
  EXPECT_EQ(exchange("NVER\n", 12), QByteArray("\n\rOK\n\r1.80\n\r"));
  EXPECT_EQ(exchange("VER\n", 19), QByteArray("\n\rOK\n\rApr 24 2002\n\r"));
  EXPECT_EQ(exchange("SETPER 5\n", 4), QByteArray("OK\n\r"));
  const auto setup = DavisProtocol::decodeConsoleSetup(exchange("EEBRD 2B 03\n", 6));
  EXPECT_TRUE(setup.ok());
  EXPECT_EQ(setup.value.rainCollector, DavisProtocol::RainCollector::HundredthInch);
  EXPECT_EQ(setup.value.rainSeasonStartMonth, 1);
  EXPECT_EQ(setup.value.archiveIntervalMinutes, 30);
  const QByteArray loop = exchange("LOOP 1\n", 100);
  ASSERT_EQ(loop.size(), 100);
  EXPECT_EQ(loop.at(0), '\x06');
  EXPECT_EQ(loop.mid(1), DavisSerialBridge::cannedLoopRecord());
  EXPECT_TRUE(DavisProtocol::crcPasses(DavisSerialBridge::cannedLoopRecord()));
  // Unknown commands go unanswered.
  EXPECT_TRUE(exchange("WRD\x12\x4d\n", 0).isEmpty());
}

}  // namespace
