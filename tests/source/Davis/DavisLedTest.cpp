// The indicator of a Davis site tells what the console did: orange from the start until data
// arrive, green only once they have, orange again as soon as an exchange fails. Checked on a real
// pseudo-terminal with no console behind it and against the scripted console on 127.0.0.1.

#include <QHostAddress>
#include <QTcpServer>

#include "DavisAgentTestSupport.h"
#include "PseudoTerminalEndpoint.h"
#include "QVSerialManager.h"

using namespace std::chrono_literals;
using davis_test::waitUntil;

namespace {

const QString kPtyPortName = QStringLiteral("cirrolux-davis-led-pty");

class DavisLedTest : public DavisAgentFixture {
 protected:
  // Every indicator the agent showed, with the good exchanges counted when it showed it.
  void recordLeds() {
    QObject::connect(agent_.get(), &WeatherAgent::ledStatusChanged, agent_.get(), [this](const QString& led) {
      leds_.append({led, agent_->successfulTransactions()});
    });
  }
  QList<QPair<QString, quint64>> leds_;
};

TEST_F(DavisLedTest, NoConsoleOnThePortNeverShowsGreen) {
  PseudoTerminalEndpoint nobody;  // a port with nothing on its far end
  ASSERT_TRUE(nobody.open());
  QVSerialManager::registerPortForTesting(kPtyPortName, nobody.slavePath());
  attachAgentToConsole();
  agent_->setConnectionType(agent_->serialConnectionName());
  agent_->setPortName(kPtyPortName);
  agent_->setBridgeIPPort(testing_support::freeTcpPort());
  agent_->setReadTimeout(0.2);
  movePollsByHand();
  agent_->setPollInterval(0.5);
  recordLeds();

  ASSERT_FALSE(agent_->start().has_value());
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  // Two polls, each ending in a failed exchange after its wake-up attempts.
  ASSERT_TRUE(waitUntilPolling([&] { return agent_->failedTransactions() >= 2; }));
  EXPECT_EQ(agent_->successfulTransactions(), 0u);
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  for (const auto& [led, successes] : leds_) EXPECT_NE(led, QStringLiteral("LED-Green")) << "shown with no data";
  agent_->stop();
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Red"));
  QVSerialManager::unregisterPortForTesting(kPtyPortName);
}

TEST_F(DavisLedTest, GreenComesWithTheDataAndOrangeWithTheFailure) {
  attachAgentToConsole();
  recordLeds();
  ASSERT_TRUE(runTransactions(1));
  ASSERT_TRUE(waitUntilIdle());
  ASSERT_EQ(agent_->successfulTransactions(), 1u);
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Green"));
  ASSERT_FALSE(leds_.isEmpty());
  EXPECT_EQ(leds_.first().first, QStringLiteral("LED-Orange"));
  for (const auto& [led, successes] : leds_) {
    if (led == QStringLiteral("LED-Green")) {
      EXPECT_GE(successes, 1u) << "green before any data arrived";
    }
  }

  // The console stops answering: the next exchange fails and the light says so at once.
  console().setSilent(true);
  agent_->setReadTimeout(0.2);
  movePollsByHand();
  agent_->setPollInterval(0.5);
  agent_->stop();
  leds_.clear();
  ASSERT_FALSE(agent_->start().has_value());
  ASSERT_TRUE(waitUntilPolling([&] { return agent_->failedTransactions() >= 1; }));
  EXPECT_EQ(agent_->ledStatus(), QStringLiteral("LED-Orange"));
  for (const auto& [led, successes] : leds_) EXPECT_NE(led, QStringLiteral("LED-Green"));
}

}  // namespace
