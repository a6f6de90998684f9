#pragma once
// An X server of the test's own: Xvfb on a display number it picks itself (-displayfd), with no
// TCP listener, ended with the object. Whole-window tests run their windows there, on Qt's xcb
// platform, in a child process.

#include <QProcess>
#include <QStandardPaths>
#include <QString>

class XvfbDisplay {
 public:
  // An empty text when the server runs, else why not. `screen` is Xvfb's "WxHxD".
  QString start(const QString& screen = QStringLiteral("1600x1200x24")) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) return QStringLiteral("Xvfb is not installed (Debian package xvfb)");
    server_.setProgram(xvfb);
    server_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                          QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    server_.setProcessChannelMode(QProcess::SeparateChannels);
    server_.setStandardErrorFile(QProcess::nullDevice());
    server_.start();
    if (!server_.waitForStarted()) return QStringLiteral("Xvfb did not start: ") + server_.errorString();
    while (!server_.canReadLine()) {
      if (server_.state() == QProcess::NotRunning || !server_.waitForReadyRead(20000))
        return QStringLiteral("Xvfb named no display");
    }
    const QString number = QString::fromLatin1(server_.readLine()).trimmed();
    if (number.isEmpty()) return QStringLiteral("Xvfb named an empty display");
    display_ = QLatin1Char(':') + number;
    return {};
  }

  ~XvfbDisplay() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.terminate();
    if (!server_.waitForFinished(5000)) {
      server_.kill();
      server_.waitForFinished();
    }
  }

  // ":N"
  QString display() const { return display_; }

 private:
  QProcess server_;
  QString display_;
};
