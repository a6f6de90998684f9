#pragma once
// A D-Bus daemon of the test's own (a session bus listening in a temporary folder), so that the
// bus tests never touch the user's session or the system bus, and named connections to it that go
// away with it. Its configuration is its own too: it activates no service but those in its own
// service folder (empty unless a test puts one there), never one of the system's or the user's
// folders, where an installed copy of the program would be started in place of the build.

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

class PrivateSessionBus {
 public:
  static constexpr int kStartMilliseconds = 120000;

  // An empty text when the bus runs, else why not.
  QString start() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return QStringLiteral("dbus-daemon is not installed (Debian package dbus-daemon)");
    if (!dir_.isValid() || !QDir().mkpath(serviceFolder())) return QStringLiteral("no folder for the bus");
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write ") + config;
    file.write(configuration().toUtf8());
    file.close();
    daemon_.setProgram(daemon);
    daemon_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                          QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    daemon_.start();
    // On a loaded machine the daemon's start takes seconds; the waits are bounded only so that a
    // daemon that never answers ends the test instead of hanging it.
    if (!daemon_.waitForStarted(kStartMilliseconds)) return QStringLiteral("dbus-daemon did not start");
    QDeadlineTimer deadline(kStartMilliseconds);
    while (!daemon_.canReadLine()) {
      if (deadline.hasExpired() || !daemon_.waitForReadyRead(int(deadline.remainingTime())))
        return QStringLiteral("dbus-daemon gave no address");
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    return address_.isEmpty() ? QStringLiteral("dbus-daemon gave an empty address") : QString();
  }

  // The one folder whose services the bus starts on demand.
  QString serviceFolder() const { return dir_.filePath(QStringLiteral("services")); }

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
  // A session bus with the session's policy, listening in the test's folder (its path escaped as
  // D-Bus addresses ask: a checkout's temporary folder may hold blanks), with only our services.
  QString configuration() const {
    const auto escapedForXml = [](QString text) {
      return text.replace(u'&', QStringLiteral("&amp;"))
          .replace(u'<', QStringLiteral("&lt;"))
          .replace(u'>', QStringLiteral("&gt;"));
    };
    const QString address =
        QStringLiteral("unix:dir=") + QString::fromLatin1(QUrl::toPercentEncoding(dir_.path(), "/-_.*"));
    return QStringLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>%1</listen>\n"
               "  <servicedir>%2</servicedir>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n")
        .arg(escapedForXml(address), escapedForXml(serviceFolder()));
  }

  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
  QStringList names_;
};
