// A second start hands its paths to the running program over the user's local socket.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <algorithm>
#include <future>

#include "Application/CXSingleInstance.h"
#include "TestSupport.h"
#include "TimerClock.h"

namespace {

TEST(SingleInstanceTest, ALaterStartForwardsItsPathsAndTheFirstTakesThem) {
  QTemporaryDir dir;
  const QString socketPath = dir.path() + "/cirrolux.socket";
  CXSingleInstance first(socketPath);
  ASSERT_TRUE(first.listen());
  QList<QStringList> received;
  QObject::connect(&first, &CXSingleInstance::pathsReceived, [&](const QStringList& paths) { received.append(paths); });

  // The later start blocks while it waits for the answer, as a starting program does, so it
  // runs on a thread of its own while this one serves.
  auto later = std::async(std::launch::async, [&] {
    CXSingleInstance second(socketPath);
    return second.forwardToRunningInstance({"/sites/Backyard.cxsite", "relative.cxsite"});
  });
  ASSERT_TRUE(testing_support::waitUntil([&] { return !received.isEmpty(); }));
  ASSERT_TRUE(testing_support::waitUntil([&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(later.get());
  ASSERT_EQ(received.first().size(), 2);
  EXPECT_EQ(received.first()[0], QStringLiteral("/sites/Backyard.cxsite"));
  EXPECT_TRUE(QDir::isAbsolutePath(received.first()[1]));
  EXPECT_TRUE(received.first()[1].endsWith("/relative.cxsite"));
}

TEST(SingleInstanceTest, WithNobodyListeningTheStartCarriesOnAndTakesOverALeftoverSocket) {
  QTemporaryDir dir;
  const QString socketPath = dir.path() + "/cirrolux.socket";
  // A socket file left by a program that died.
  {
    CXSingleInstance dead(socketPath);
    ASSERT_TRUE(dead.listen());
  }
  QFile leftover(socketPath);
  if (!leftover.exists()) {
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
  }
  CXSingleInstance start(socketPath);
  EXPECT_FALSE(start.forwardToRunningInstance({"/x.cxsite"}, 500));
  EXPECT_TRUE(start.listen());
  EXPECT_TRUE(start.isListening());
}

// Local programs that connect and never finish a message are closed after the message time-out;
// a start that sends its message meanwhile is still served. The time-out runs on the test's
// clock: it falls due only when the test moves the clock, not while a busy machine holds up the
// served start.
TEST(SingleInstanceTest, AConnectionThatNeverFinishesItsMessageIsClosedInTime) {
  TimerClock::setManual();
  const auto systemClock = qScopeGuard([] { TimerClock::reset(); });
  QTemporaryDir dir;
  const QString socketPath = dir.path() + "/cirrolux.socket";
  CXSingleInstance first(socketPath);
  first.setMessageTimeout(300);
  ASSERT_TRUE(first.listen());
  QList<QStringList> received;
  QObject::connect(&first, &CXSingleInstance::pathsReceived, [&](const QStringList& paths) { received.append(paths); });

  struct Case {
    const char* what;
    QByteArray sent;
  };
  const std::vector<Case> cases{{"silent", ""}, {"half a message", "[\"/sites/A.cxsite\""}, {"no line end", "[]"}};
  std::vector<std::unique_ptr<QLocalSocket>> holders;
  for (const Case& c : cases) {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(socketPath);
    ASSERT_TRUE(testing_support::waitUntil([&] { return socket->state() == QLocalSocket::ConnectedState; })) << c.what;
    if (!c.sent.isEmpty()) socket->write(c.sent);
    socket->flush();
    holders.push_back(std::move(socket));
  }
  ASSERT_TRUE(testing_support::waitUntil([&] { return first.openConnectionCount() == 3; }));

  auto later = std::async(std::launch::async, [&] {
    CXSingleInstance second(socketPath);
    return second.forwardToRunningInstance({"/sites/Backyard.cxsite"}, 10000);
  });
  ASSERT_TRUE(testing_support::waitUntil([&] { return !received.isEmpty(); }));
  ASSERT_TRUE(testing_support::waitUntil([&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(later.get());
  // Not one of them is closed before its time.
  testing_support::moveTimersBy(std::chrono::milliseconds(299));
  EXPECT_EQ(first.openConnectionCount(), 3);

  testing_support::moveTimersBy(std::chrono::milliseconds(1));
  ASSERT_TRUE(testing_support::waitUntil([&] {
    return std::all_of(holders.begin(), holders.end(),
                       [](const auto& socket) { return socket->state() == QLocalSocket::UnconnectedState; });
  }));
  EXPECT_EQ(first.openConnectionCount(), 0);
  for (size_t i = 0; i < holders.size(); ++i) EXPECT_TRUE(holders[i]->readAll().isEmpty()) << cases[i].what;
  EXPECT_EQ(received.size(), 1);
}

}  // namespace
