// The tests' own session bus starts only the tests' own services: not those of the user's data
// folder or the system's (where an installed copy of the program lays its service file, which a
// test would otherwise start in place of the build, and leave running).

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "PrivateSessionBus.h"

namespace {

bool writeService(const QString& folder, const QString& name) {
  if (!QDir().mkpath(folder)) return false;
  QFile file(folder + QStringLiteral("/") + name + QStringLiteral(".service"));
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write("[D-BUS Service]\nName=" + name.toUtf8() + "\nExec=/bin/false\n");
  return true;
}

TEST(PrivateSessionBusTest, ActivatesOnlyTheServicesOfItsOwnFolder) {
  PrivateSessionBus bus;
  // A service where a session bus looks in the user's data folder (the test's own home).
  const QString userServices = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                               QStringLiteral("/dbus-1/services");
  ASSERT_TRUE(writeService(userServices, QStringLiteral("org.cirrolux.test.UsersOwn")));
  ASSERT_TRUE(writeService(bus.serviceFolder(), QStringLiteral("org.cirrolux.test.TestsOwn")));
  if (const QString why = bus.start(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();

  QDBusConnection connection = bus.connect(QStringLiteral("activatable"));
  ASSERT_TRUE(connection.isConnected()) << connection.lastError().message().toStdString();
  const QDBusReply<QStringList> names = connection.interface()->call(QStringLiteral("ListActivatableNames"));
  ASSERT_TRUE(names.isValid()) << names.error().message().toStdString();
  const QStringList activatable = names.value();
  EXPECT_TRUE(activatable.contains(QStringLiteral("org.cirrolux.test.TestsOwn"))) << activatable.join(u' ').toStdString();
  EXPECT_FALSE(activatable.contains(QStringLiteral("org.cirrolux.test.UsersOwn"))) << activatable.join(u' ').toStdString();
  // Nothing of the system's folders either: the bus itself and ours are all it knows.
  for (const QString& name : activatable) {
    EXPECT_TRUE(name == QStringLiteral("org.freedesktop.DBus") || name == QStringLiteral("org.cirrolux.test.TestsOwn"))
        << name.toStdString();
  }
  QDir(userServices).removeRecursively();
}

}  // namespace
