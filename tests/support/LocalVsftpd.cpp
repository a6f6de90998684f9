#include "LocalVsftpd.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include "LocalFtpServer.h"

namespace testing_support {

const QString LocalVsftpd::kUser = QStringLiteral("anonymous");

namespace {

// How long the server is given to start on a loaded machine: bounded only so that a
// server that never answers fails its test instead of hanging it.
constexpr int kStartSeconds = 120;
// Another program may take the port between its choice and the server's start.
constexpr int kPortAttempts = 5;

bool runningAsRoot() {
  return geteuid() == 0;
}

// A port of 127.0.0.1 that nothing listens on now.
quint16 freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost)) return 0;
  return probe.serverPort();
}

}  // namespace

QString LocalVsftpd::home() const {
  return control_.filePath(QStringLiteral("served"));
}

LocalVsftpd::LocalVsftpd(TLS tls) {
  QString program = QStandardPaths::findExecutable(QStringLiteral("vsftpd"), {QStringLiteral("/usr/sbin")});
  if (program.isEmpty()) program = QStandardPaths::findExecutable(QStringLiteral("vsftpd"));
  if (program.isEmpty()) {
    problem_ = QStringLiteral("vsftpd is not installed (scripts/setup.sh installs it)");
    cannotRunHere_ = true;
    return;
  }
  if (!control_.isValid() || !makeFolders()) {
    if (problem_.isEmpty()) problem_ = QStringLiteral("no folders for vsftpd");
    return;
  }
  if (tls == TLS::Required && !makeCertificate()) return;
  if (!start(program, tls) && !runningAsRoot()) {
    problem_ += QStringLiteral(" (as a user other than root)");
    cannotRunHere_ = true;
  }
}

LocalVsftpd::~LocalVsftpd() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

bool LocalVsftpd::makeFolders() {
  // The served folder and the empty one vsftpd confines its unprivileged helper to are the
  // launching user's and open to everyone to read, as vsftpd demands of both; the anonymous
  // account, which runs as the user "ftp", may write only below the served folder.
  const QString empty = control_.filePath(QStringLiteral("empty"));
  const QString wx = home() + QStringLiteral("/www/wx");
  if (!QDir().mkpath(empty) || !QDir().mkpath(wx)) return false;
  for (const QString& folder : {control_.path(), empty, home(), home() + QStringLiteral("/www"), wx}) {
    if (::chmod(QFile::encodeName(folder).constData(), 0755) != 0) return false;
  }
  if (!runningAsRoot()) return true;
  const passwd* ftp = ::getpwnam("ftp");
  if (!ftp) {
    problem_ = QStringLiteral("vsftpd's anonymous account \"ftp\" is not a user of this machine");
    return false;
  }
  for (const QString& folder : {home() + QStringLiteral("/www"), wx}) {
    if (::chown(QFile::encodeName(folder).constData(), ftp->pw_uid, ftp->pw_gid) != 0) return false;
  }
  return true;
}

bool LocalVsftpd::makeCertificate() {
  const std::optional<QString> problem =
      makeLoopbackCertificate(control_.filePath(QStringLiteral("key.pem")), certificateFile());
  if (problem) problem_ = *problem;
  return !problem;
}

QString LocalVsftpd::configuration(quint16 port, TLS tls) const {
  QStringList lines = {
      QStringLiteral("listen=YES"),
      QStringLiteral("listen_address=127.0.0.1"),
      QStringLiteral("listen_port=%1").arg(port),
      QStringLiteral("background=NO"),
      // Passive replies name the loopback address, never one of the machine's others.
      QStringLiteral("pasv_address=127.0.0.1"),
      QStringLiteral("anonymous_enable=YES"),
      QStringLiteral("local_enable=NO"),
      QStringLiteral("write_enable=YES"),
      QStringLiteral("anon_upload_enable=YES"),
      QStringLiteral("anon_mkdir_write_enable=YES"),
      // Storing over a file, renaming and deleting.
      QStringLiteral("anon_other_write_enable=YES"),
      QStringLiteral("anon_root=%1").arg(home()),
      QStringLiteral("secure_chroot_dir=%1").arg(control_.filePath(QStringLiteral("empty"))),
      QStringLiteral("vsftpd_log_file=%1").arg(control_.filePath(QStringLiteral("vsftpd.log"))),
  };
  if (!runningAsRoot()) lines << QStringLiteral("run_as_launching_user=YES");
  if (tls == TLS::Required) {
    lines << QStringLiteral("ssl_enable=YES") << QStringLiteral("allow_anon_ssl=YES")
          << QStringLiteral("force_anon_logins_ssl=YES") << QStringLiteral("force_anon_data_ssl=YES")
          << QStringLiteral("rsa_cert_file=%1").arg(certificateFile())
          << QStringLiteral("rsa_private_key_file=%1").arg(control_.filePath(QStringLiteral("key.pem")));
  }
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool LocalVsftpd::start(const QString& program, TLS tls) {
  const QString configFile = control_.filePath(QStringLiteral("vsftpd.conf"));
  process_.setProcessChannelMode(QProcess::MergedChannels);
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    const quint16 port = freePort();
    QFile config(configFile);
    if (port == 0 || !config.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        config.write(configuration(port, tls).toUtf8()) < 0) {
      problem_ = QStringLiteral("no port or configuration for vsftpd");
      return false;
    }
    config.close();
    process_.start(program, {configFile});
    QDeadlineTimer deadline(kStartSeconds * 1000);
    if (!process_.waitForStarted(int(deadline.remainingTime()))) {
      problem_ = QStringLiteral("%1 did not start: %2").arg(program, process_.errorString());
      return false;
    }
    // Ready once it greets a client; a server that ended names its reason on its output.
    QByteArray greeting;
    while (process_.state() == QProcess::Running && !deadline.hasExpired()) {
      QTcpSocket probe;
      probe.connectToHost(QHostAddress::LocalHost, port);
      if (probe.waitForConnected(1000)) {
        while (!greeting.contains('\n') && probe.waitForReadyRead(int(deadline.remainingTime())))
          greeting += probe.readAll();
        break;
      }
      process_.waitForFinished(100);
    }
    if (greeting.startsWith("220")) {
      port_ = port;
      return true;
    }
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
    problem_ = QStringLiteral("%1 did not serve on port %2: %3 %4")
                   .arg(program)
                   .arg(port)
                   .arg(QString::fromUtf8(greeting + process_.readAll()).trimmed(), process_.errorString());
    // Only a port taken meanwhile is worth another try.
    if (!problem_.contains(QStringLiteral("bind"))) return false;
  }
  return false;
}

}  // namespace testing_support
