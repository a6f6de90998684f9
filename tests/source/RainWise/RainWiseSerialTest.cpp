// The RainWise agents on a serial port: the CC-3000 through its bridge to the scripted logger on
// a real pseudo-terminal, either logger on a port that appears only after the start, and the
// bridges' emulation port, which answers "OK" CR LF once.

#include <QHostAddress>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>

#include "CXProperty.h"
#include "FakeCC3000Logger.h"
#include "FakeWS2000Logger.h"
#include "QVSerialManager.h"
#include "RainWise/RainWiseCC3000Agent.h"
#include "RainWise/RainWiseSerialBridge.h"
#include "RainWise/RainWiseWS2000Agent.h"
#include "RainWise/RainWiseWS2000SerialBridge.h"
#include "RainWiseTestSupport.h"
#include "TimerClock.h"

using namespace std::chrono_literals;
using testing_support::waitUntil;

namespace {

const QString kPtyPortName = QStringLiteral("cirrolux-cc3000-pty");

using RainWiseSerialTest = RainWiseFixture;

TEST_F(RainWiseSerialTest, CC3000ThroughTheBridgeAndAPseudoTerminal) {
  FakeCC3000Logger logger;
  FakeLoggerPty pty(logger);
  ASSERT_TRUE(pty.open());
  QVSerialManager::registerPortForTesting(kPtyPortName, pty.slavePath());
  RainWiseCC3000Agent agent;
  ASSERT_TRUE(agent.initWithDB(db_.get()));
  agent.setConnectionType(agent.serialConnectionName());
  agent.setPortName(kPtyPortName);
  agent.setBridgeIPPort(testing_support::freeTcpPort());
  agent.setReadTimeout(2.0);
  agent.setPollInterval(1.0);

  ASSERT_TRUE(runTransactions(agent, 1));
  ASSERT_TRUE(waitUntilIdle(agent));
  EXPECT_TRUE(thenOnly(logger.received(),
                       "\x03"
                       "ECHO=OFF\rLOGINT=15\rUNITS=ENGLISH\rHEADER\rNOW\r",
                       "NOW\r"))
      << logger.received().toStdString();
  EXPECT_EQ(agent.successfulTransactions(), agent.totalTransactions());
  EXPECT_DOUBLE_EQ(agent.temperature()->value(), FakeCC3000Reading{}.temperature);

  logger.clearReceived();
  const quint64 before = agent.totalTransactions();
  ASSERT_TRUE(runTransactions(agent, before + 1));
  ASSERT_TRUE(waitUntilIdle(agent));
  EXPECT_TRUE(thenOnly(logger.received(), "NOW\r", "NOW\r")) << logger.received().toStdString();
  EXPECT_EQ(agent.failedTransactions(), 0u);
  agent.stop();
  QVSerialManager::unregisterPortForTesting(kPtyPortName);
}

// A logger's line belongs to the agent that runs on it, also between its polls: a second agent
// on the same port (which could otherwise clear a memory the first has not read) is told at each
// poll that the port is in use, in its status rather than as a read time-out, and gets the line
// once the first stops.
TEST_F(RainWiseSerialTest, ASecondCC3000AgentOnTheSamePortIsToldItIsInUse) {
  FakeCC3000Logger logger;
  FakeLoggerPty pty(logger);
  ASSERT_TRUE(pty.open());
  QVSerialManager::registerPortForTesting(kPtyPortName, pty.slavePath());
  auto makeAgent = [&] {
    auto agent = std::make_unique<RainWiseCC3000Agent>();
    agent->initWithDB(db_.get());
    agent->setConnectionType(agent->serialConnectionName());
    agent->setPortName(kPtyPortName);
    agent->setBridgeIPPort(testing_support::freeTcpPort());
    agent->setReadTimeout(2.0);
    agent->setPollInterval(0.3);
    return agent;
  };
  auto first = makeAgent();
  auto second = makeAgent();
  QStringList secondStatuses;
  QObject::connect(second.get(), &WeatherAgent::statusChanged, second.get(),
                   [&](const QString& status) { secondStatuses.append(status); });

  ASSERT_TRUE(runTransactions(*first, 1));
  ASSERT_FALSE(second->start());
  ASSERT_TRUE(waitUntil([&] { return second->failedTransactions() >= 3; }, 10s));
  EXPECT_EQ(second->status(), QStringLiteral("Serial Port Already In Use"));
  EXPECT_FALSE(secondStatuses.contains(QStringLiteral("Read operation timed out")));
  EXPECT_EQ(second->successfulTransactions(), 0u);
  ASSERT_TRUE(runTransactions(*first, first->successfulTransactions() + 2));
  EXPECT_EQ(first->failedTransactions(), 0u);

  first->stop();
  ASSERT_TRUE(waitUntil([&] { return second->successfulTransactions() >= 1; }, 15s));
  second->stop();
  QVSerialManager::unregisterPortForTesting(kPtyPortName);
}

// A logger plugged in only after the start: its port is tried again when the first wait (5 s)
// ends, not at the next poll a minute later, and the whole conversation runs then, as at a poll.
TEST_F(RainWiseSerialTest, APortPluggedInAfterTheStartIsTriedWhenTheWaitEndsNotAtTheNextPoll) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<FakeLoggerEngine>()> makeLogger;
    std::function<std::unique_ptr<RainWiseAgent>()> makeAgent;
    std::function<QByteArray(const FakeLoggerEngine&)> received;
    QByteArray conversation;
  };
  const Case cases[] = {
      {"CC-3000", [] { return std::make_unique<FakeCC3000Logger>(); },
       [] { return std::make_unique<RainWiseCC3000Agent>(); },
       [](const FakeLoggerEngine& logger) { return static_cast<const FakeCC3000Logger&>(logger).received(); },
       QByteArray("\x03"
                  "ECHO=OFF\rLOGINT=15\rUNITS=ENGLISH\rHEADER\rNOW\r")},
      {"WS-2000", [] { return std::make_unique<FakeWS2000Logger>(); },
       [] { return std::make_unique<RainWiseWS2000Agent>(); },
       [](const FakeLoggerEngine& logger) { return static_cast<const FakeWS2000Logger&>(logger).received(); },
       QByteArray(":D\r")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FakeLoggerEngine> logger = c.makeLogger();
    FakeLoggerPty pty(*logger);
    ASSERT_TRUE(pty.open());
    TimerClock::setManual();
    std::unique_ptr<RainWiseAgent> agent = c.makeAgent();
    const auto cleanUp = qScopeGuard([&] {
      agent->stop();
      TimerClock::reset();
      QVSerialManager::unregisterPortForTesting(kPtyPortName);
    });
    ASSERT_TRUE(agent->initWithDB(db_.get()));
    agent->setConnectionType(agent->serialConnectionName());
    agent->setPortName(kPtyPortName);
    agent->setBridgeIPPort(testing_support::freeTcpPort());
    agent->setReadTimeout(10.0);
    agent->setPollInterval(60.0);

    ASSERT_FALSE(agent->start());
    ASSERT_TRUE(waitUntil([&] { return agent->failedTransactions() == 1 && !agent->isUsingConnection(); }));
    ASSERT_TRUE(testing_support::waitForPostedWork());
    QVSerialManager::registerPortForTesting(kPtyPortName, pty.slavePath());

    // The agent's timers before the wait's end (the failed exchange's last steps) open no link;
    // the wait's end does, 55 s before the next poll.
    std::chrono::milliseconds moved{0};
    while (!agent->isUsingConnection()) {
      const std::optional<std::chrono::milliseconds> next = TimerClock::untilNextTimer();
      ASSERT_TRUE(next) << "nothing left to try the port";
      moved += *next;
      ASSERT_TRUE(TimerClock::advanceToNextTimer());
      ASSERT_TRUE(testing_support::waitForPostedWork());
    }
    EXPECT_EQ(moved.count(), SerialNetworkAgent::kFirstPortRetryMs);
    // The conversation itself runs on the system's clock, its pauses and time-outs as with a
    // logger in the field.
    TimerClock::reset();
    ASSERT_TRUE(waitUntil([&] { return agent->successfulTransactions() == 1 && !agent->isUsingConnection(); }, 30s))
        << agent->status().toStdString();
    EXPECT_EQ(c.received(*logger), c.conversation) << c.received(*logger).toStdString();
    EXPECT_EQ(agent->failedTransactions(), 1u);
  }
}

// What a client of each bridge's emulation port receives: "OK" CR LF, and nothing more, whatever
// it sends.
TEST(RainWiseSerialBridgeEmulation, AnswersOKOnceAndNothingElse) {
  const std::pair<const char*, std::function<std::unique_ptr<SerialBridge>()>> bridges[] = {
      {"CC-3000", [] { return std::make_unique<RainWiseCC3000SerialBridge>(); }},
      {"WS-2000", [] { return std::make_unique<RainWiseWS2000SerialBridge>(); }},
  };
  for (const auto& [name, make] : bridges) {
    SCOPED_TRACE(name);
    std::unique_ptr<SerialBridge> bridge = make();
    bridge->initWithSerialDevice(SerialBridge::kEmulationPortName, {}, 0);
    ASSERT_FALSE(bridge->start());
    EXPECT_TRUE(bridge->emulation());
    QTcpSocket client;
    ASSERT_TRUE(client.bind(QHostAddress(QHostAddress::LocalHost), 0, QAbstractSocket::DontShareAddress));
    bridge->expectClient(QStringLiteral("127.0.0.1"), client.localPort());
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), bridge->listenSocket()->localPort());
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }, 5s));
    ASSERT_TRUE(waitUntil([&] { return client.bytesAvailable() >= 4; }, 5s));
    client.write("NOW\r");
    // Nothing answers it; nothing marks that nothing will: a bounded wait.
    EXPECT_TRUE(testing_support::expectNothingWithin(200ms, [&] { return client.bytesAvailable() > 4; }));
    EXPECT_EQ(client.readAll(), QByteArray("OK\r\n"));
  }
}

}  // namespace
