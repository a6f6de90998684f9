#pragma once
// A D-Bus daemon of the test's own (dbus-daemon --session, listening in a temporary folder), so
// that the bus tests never touch the user's session or the system bus, and named connections
// to it that go away with it.

#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

class PrivateSessionBus {
 public:
  // An empty text when the bus runs, else why not.
  QString start() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return QStringLiteral("dbus-daemon is not installed (Debian package dbus-daemon)");
    daemon_.setProgram(daemon);
    daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                          QStringLiteral("--print-address"), QStringLiteral("--address=unix:dir=") + dir_.path()});
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    daemon_.start();
    if (!daemon_.waitForStarted()) return QStringLiteral("dbus-daemon did not start");
    while (!daemon_.canReadLine()) {
      if (!daemon_.waitForReadyRead(10000)) return QStringLiteral("dbus-daemon gave no address");
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    return address_.isEmpty() ? QStringLiteral("dbus-daemon gave an empty address") : QString();
  }

  ~PrivateSessionBus() {
    for (const QString& name : std::as_const(names_)) QDBusConnection::disconnectFromBus(name);
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.terminate();
      if (!daemon_.waitForFinished(5000)) {
        daemon_.kill();
        daemon_.waitForFinished();
      }
    }
  }

  // A new connection of this process to the bus.
  QDBusConnection connect(const QString& name) {
    const QString unique = QStringLiteral("%1-%2").arg(name).arg(reinterpret_cast<quintptr>(this));
    names_ << unique;
    return QDBusConnection::connectToBus(address_, unique);
  }

  QString address() const { return address_; }

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
  QStringList names_;
};
