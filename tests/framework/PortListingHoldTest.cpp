#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMap>
#include <QObject>
#include <QThreadPool>

#include "QVSerialManager.h"
#include "TestSupport.h"

namespace {

using testing_support::waitUntil;

// Held, a request waits for the release: its answer is a listing begun then, so it holds a port
// that appeared in between; after the release requests are answered as before.
TEST(PortListingHold, ARequestMadeWhileHeldIsAnsweredByAListingBegunAtTheRelease) {
  QObject context;
  QMap<QString, QString> held;
  QVSerialManager::holdPortListings();
  QVSerialManager::listAvailablePorts(&context, [&held](const QMap<QString, QString>& ports) { held = ports; });
  // A listing begun would have finished on the pool's thread and queued its answer by now.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_TRUE(held.isEmpty());
  const QString name = QStringLiteral("heldListingPort");
  QVSerialManager::registerPortForTesting(name, QStringLiteral("/dev/cirrolux-held-listing"));
  QVSerialManager::releasePortListings();
  ASSERT_TRUE(waitUntil([&] { return !held.isEmpty(); }));
  EXPECT_EQ(held.value(name), QStringLiteral("/dev/cirrolux-held-listing"));

  QMap<QString, QString> later;
  QVSerialManager::listAvailablePorts(&context, [&later](const QMap<QString, QString>& ports) { later = ports; });
  ASSERT_TRUE(waitUntil([&] { return !later.isEmpty(); }));
  EXPECT_TRUE(later.contains(name));
  QVSerialManager::unregisterPortForTesting(name);
}

}  // namespace
