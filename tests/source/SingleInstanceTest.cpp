// A second start hands its paths to the running program over the user's local socket.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <future>

#include "CXSingleInstance.h"
#include "TestSupport.h"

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

}  // namespace
