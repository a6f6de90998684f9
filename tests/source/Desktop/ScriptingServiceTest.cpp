// The scripting interface on a private session bus: a client starts and stops a site's agent by
// its name, through the agent window when there is one; unknown sites and failed starts come
// back as D-Bus errors; a second copy of the program cannot take the name.

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "Desktop/CXScriptingService.h"
#include "PrivateSessionBus.h"
#include "QVLog.h"
#include "QuietAgent.h"
#include "TestSupport.h"

namespace {

using testing_support::waitUntil;

// An agent whose start can be made to fail, as a driver's does when its port is gone.
class ScriptedAgent : public QuietAgent {
 public:
  OptionalError start() override {
    ++starts;
    if (failStart) return Error(QStringLiteral("test"), -1, QStringLiteral("The serial port is gone."));
    return WeatherAgent::start();
  }
  OptionalError stop() override {
    ++stops;
    return WeatherAgent::stop();
  }
  bool failStart = false;
  int starts = 0;
  int stops = 0;
};

// The agent window's part in scripting, reduced to its rules: start when stopped, stop when
// running.
class RecordingWindow : public AgentScriptingHandler {
 public:
  explicit RecordingWindow(WeatherAgent& agent) : agent_(agent) {}
  void handleStartScriptCommand() override {
    commands << QStringLiteral("start");
    if (!agent_.isRunning()) agent_.start();
  }
  void handleStopScriptCommand() override {
    commands << QStringLiteral("stop");
    if (agent_.isRunning()) agent_.stop();
  }
  QStringList commands;

 private:
  WeatherAgent& agent_;
};

class ScriptingServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVLog::setLogStandardError(false);
    const QString why = bus_.start();
    if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
    first_.initCommon();
    second_.initCommon();
    ASSERT_TRUE(service_.registerAgent(QStringLiteral("My Station"), &first_));
    ASSERT_TRUE(service_.registerAgent(QStringLiteral("Hill Top"), &second_));
    ASSERT_TRUE(service_.registerOnBus(bus_.connect(QStringLiteral("app"))));
    client_ = bus_.connect(QStringLiteral("client"));
  }
  void TearDown() override {
    first_.stop();
    second_.stop();
  }

  // Calls `method` from the client and lets the event loop deliver it to the service in this
  // same process.
  QDBusMessage call(const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(CXScriptingService::kServiceName, CXScriptingService::kObjectPath,
                                                          CXScriptingService::kInterfaceName, method);
    message.setArguments(arguments);
    QDBusPendingCall pending = client_.asyncCall(message);
    QDBusPendingCallWatcher watcher(pending);
    EXPECT_TRUE(waitUntil([&] { return watcher.isFinished(); }));
    return watcher.reply();
  }
  static bool answer(const QDBusMessage& reply) {
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    return reply.arguments().value(0).toBool();
  }

  PrivateSessionBus bus_;
  ScriptedAgent first_;
  ScriptedAgent second_;
  CXScriptingService service_;
  QDBusConnection client_{QString()};
};

TEST_F(ScriptingServiceTest, StartsAndStopsAnAgentByItsSiteName) {
  const QDBusMessage sites = call(QStringLiteral("Sites"), {});
  EXPECT_EQ(sites.arguments().value(0).toStringList(), (QStringList{"Hill Top", "My Station"}));

  EXPECT_TRUE(answer(call(QStringLiteral("Start"), {QStringLiteral("My Station")})));
  EXPECT_TRUE(first_.isRunning());
  EXPECT_FALSE(second_.isRunning());
  EXPECT_TRUE(answer(call(QStringLiteral("IsRunning"), {QStringLiteral("My Station")})));

  // A second start of a running agent changes nothing.
  EXPECT_TRUE(answer(call(QStringLiteral("Start"), {QStringLiteral("My Station")})));
  EXPECT_EQ(first_.starts, 1);

  EXPECT_FALSE(answer(call(QStringLiteral("Stop"), {QStringLiteral("My Station")})));
  EXPECT_FALSE(first_.isRunning());
  EXPECT_EQ(first_.status(), QStringLiteral("Agent stopped."));
  // Stopping a stopped agent does not run its stop again.
  const int stops = first_.stops;
  EXPECT_FALSE(answer(call(QStringLiteral("Stop"), {QStringLiteral("My Station")})));
  EXPECT_EQ(first_.stops, stops);
}

TEST_F(ScriptingServiceTest, GoesThroughTheAgentWindowWhenThereIsOne) {
  RecordingWindow window(first_);
  first_.setAgentWindowControllerScriptingReference(&window);
  EXPECT_TRUE(answer(call(QStringLiteral("Start"), {QStringLiteral("My Station")})));
  EXPECT_FALSE(answer(call(QStringLiteral("Stop"), {QStringLiteral("My Station")})));
  EXPECT_EQ(window.commands, (QStringList{"start", "stop"}));
  first_.setAgentWindowControllerScriptingReference(nullptr);
}

TEST_F(ScriptingServiceTest, UnknownSitesAndFailedStartsAreErrors) {
  QDBusMessage reply = call(QStringLiteral("Start"), {QStringLiteral("Nowhere")});
  EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(reply.errorName(), CXScriptingService::kUnknownSiteError);

  second_.failStart = true;
  reply = call(QStringLiteral("Start"), {QStringLiteral("Hill Top")});
  EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(reply.errorName(), CXScriptingService::kStartFailedError);
  EXPECT_EQ(reply.errorMessage(), QStringLiteral("The serial port is gone."));
  EXPECT_FALSE(second_.isRunning());
}

TEST_F(ScriptingServiceTest, ForgetsClosedSitesAndKeepsNamesUnique) {
  {
    ScriptedAgent closing;
    closing.initCommon();
    ASSERT_TRUE(service_.registerAgent(QStringLiteral("Short Lived"), &closing));
  }
  EXPECT_EQ(service_.siteNames(), (QStringList{"Hill Top", "My Station"}));
  EXPECT_EQ(call(QStringLiteral("Start"), {QStringLiteral("Short Lived")}).type(), QDBusMessage::ErrorMessage);

  ScriptedAgent other;
  other.initCommon();
  EXPECT_FALSE(service_.registerAgent(QStringLiteral("My Station"), &other));
  EXPECT_EQ(service_.agent(QStringLiteral("My Station")), &first_);
  service_.unregisterAgent(&first_);
  EXPECT_TRUE(service_.registerAgent(QStringLiteral("My Station"), &other));
}

TEST_F(ScriptingServiceTest, ASecondCopyCannotTakeTheName) {
  CXScriptingService second;
  EXPECT_FALSE(second.registerOnBus(bus_.connect(QStringLiteral("second-copy"))));
  EXPECT_FALSE(second.isRegistered());
  EXPECT_TRUE(service_.isRegistered());
}

}  // namespace
