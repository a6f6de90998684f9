#pragma once
// The real program as the tests start it: the build's own, in a home of its own, on the
// offscreen platform.

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <csignal>
#include <string>

inline QString cirroluxProgramPath() {
  QString folder = qEnvironmentVariable("CIRROLUX_BUILD_DIR");
#ifdef CIRROLUX_BUILD_DIR
  if (folder.isEmpty()) folder = QStringLiteral(CIRROLUX_BUILD_DIR);
#endif
  return folder + QStringLiteral("/bin/Cirrolux");
}

// The program in a home of its own: the settings file, the folders, and no session or system
// bus (so it publishes nothing on the network and touches no desktop service).
class CirroluxProgram {
 public:
  explicit CirroluxProgram(const QString& root) : root_(root) {
    for (const char* folder : {"config/Cirrolux", "data", "cache", "runtime"}) QDir().mkpath(root + '/' + folder);
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  ~CirroluxProgram() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }
  void setSetting(const QString& key, const QVariant& value) {
    QSettings settings(root_ + QStringLiteral("/config/Cirrolux/Cirrolux.conf"), QSettings::IniFormat);
    settings.setValue(key, value);
  }
  QVariant setting(const QString& key) const {
    QSettings settings(root_ + QStringLiteral("/config/Cirrolux/Cirrolux.conf"), QSettings::IniFormat);
    return settings.value(key);
  }
  bool start(const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root_);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root_ + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root_ + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root_ + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root_ + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + root_ + QStringLiteral("/no-bus"));
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + root_ + QStringLiteral("/no-bus"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // Started as the desktop starts it: with SIGPIPE at its default, not ignored as in the test
    // programs (an ignored signal stays ignored across exec).
    const bool outputGone = outputGone_;
    process_.setChildProcessModifier([outputGone] {
      ::signal(SIGPIPE, SIG_DFL);
      if (!outputGone) return;
      int ends[2];
      if (::pipe(ends) != 0) return;
      ::close(ends[0]);
      ::dup2(ends[1], STDOUT_FILENO);
      ::dup2(ends[1], STDERR_FILENO);
      ::close(ends[1]);
    });
    process_.start(cirroluxProgramPath(), arguments);
    return process_.waitForStarted();
  }
  QProcess& process() { return process_; }
  // The program's standard output and error a pipe whose reader has gone, as after the terminal
  // it was started from closed, or `cirrolux | head` after head ended: every write to them fails.
  // Takes effect at the next start; output() then has nothing.
  void setOutputGone(bool gone) { outputGone_ = gone; }
  std::string output() { return process_.readAll().toStdString(); }

 private:
  QString root_;
  QProcess process_;
  bool outputGone_ = false;
};
