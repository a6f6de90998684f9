/*
 * Runs a Python FTP server as a child process and steers it through small files in a control
 * folder whose path the script gets on its command line. The constructor prepares the folders and
 * the certificate, then tries interpreters until one prints its port; on failure the port stays 0
 * and the reasons gather in problem_. The setters only write or remove control files, so they work
 * without restarting the child. One instance is shared by the whole program and is ended by the
 * test environment registered here.
 */
#include "LocalFtpServer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStringList>

#include "TestSupport.h"

namespace testing_support {

const QString LocalFtpServer::kUser = QStringLiteral("weather");
const QString LocalFtpServer::kPassword = QStringLiteral("s3cret-Pa55");
const QString LocalFtpServer::kReader = QStringLiteral("reader");
const QString LocalFtpServer::kReaderPassword = QStringLiteral("read-only-pw");

namespace {

// How long the server's interpreter is given to start and name its port.
constexpr int kStartSeconds = 120;

// Ends the server after the last test, while the application object still lives. Registered by
// this file, which a test program links only when it uses the server.
class LocalFtpServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { LocalFtpServer::stopShared(); }
};
// The initialiser runs before main, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object, which is why nothing here deletes it.
const ::testing::Environment* const kLocalFtpServerEnvironment =
    ::testing::AddGlobalTestEnvironment(new LocalFtpServerEnvironment);

}  // namespace

std::optional<QString> makeLoopbackCertificate(const QString& keyFile, const QString& certificateFile) {
  QProcess openssl;
  openssl.start(
      QStringLiteral("openssl"),
      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
       QStringLiteral("-keyout"), keyFile, QStringLiteral("-out"), certificateFile});
  // waitForFinished is also false when openssl cannot be started or takes too long, so the message
  // below joins the process error with whatever openssl printed.
  if (openssl.waitForFinished(kStartSeconds * 1000) && openssl.exitCode() == 0) return std::nullopt;
  return QStringLiteral("openssl made no certificate: %1 %2 (scripts/setup.sh installs openssl)")
      .arg(openssl.errorString(), QString::fromUtf8(openssl.readAllStandardError()));
}

LocalFtpServer& LocalFtpServer::shared() {
  // A server that failed to start is kept as well: later calls get the same object with port 0 and
  // its problem text, and do not spend the start time again. After stopShared() the next call
  // would start a new one.
  if (!instance()) instance() = std::unique_ptr<LocalFtpServer>(new LocalFtpServer);
  return *instance();
}

void LocalFtpServer::stopShared() {
  instance().reset();
}

std::unique_ptr<LocalFtpServer>& LocalFtpServer::instance() {
  // Being local to the function, the pointer is constructed on first use and does not depend on
  // the order in which source files initialise their statics.
  static std::unique_ptr<LocalFtpServer> server;
  return server;
}

LocalFtpServer::~LocalFtpServer() {
  // This body runs before the members are destroyed, so the child is killed and waited for before
  // the temporary folders it works in are removed.
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

QString LocalFtpServer::storageLimitFile() const {
  return control_.filePath(QStringLiteral("storage-limit"));
}

// No text removes the control file, while an empty text still leaves an empty file behind; the two
// are different states. A failure to write marks the current test as failed but does not stop it.
void LocalFtpServer::setControl(const QString& name, const std::optional<QByteArray>& text) {
  const QString path = control_.filePath(name);
  if (!text) {
    QFile::remove(path);
    return;
  }
  QFile control(path);
  if (!control.open(QIODevice::WriteOnly | QIODevice::Truncate) || control.write(*text) < 0)
    ADD_FAILURE() << "The FTP server's control " << name.toStdString() << " could not be set";
}

void LocalFtpServer::setRenames(Renames renames) {
  switch (renames) {
    case Renames::Replace:
      return setControl(QStringLiteral("refuse-rename-over"), std::nullopt);
    case Renames::RefuseOntoExisting:
      return setControl(QStringLiteral("refuse-rename-over"), QByteArray("existing"));
    case Renames::RefuseAll:
      return setControl(QStringLiteral("refuse-rename-over"), QByteArray("all"));
  }
}

void LocalFtpServer::setTLS(TLS tls) {
  switch (tls) {
    case TLS::Plain:
      return setControl(QStringLiteral("tls"), std::nullopt);
    case TLS::Offered:
      return setControl(QStringLiteral("tls"), QByteArray("offered"));
    case TLS::Required:
      return setControl(QStringLiteral("tls"), QByteArray("required"));
  }
}

QString LocalFtpServer::certificateFile() const {
  return control_.filePath(QStringLiteral("certificate.pem"));
}

// Zero is a limit like any other and is written as "0"; only an absent value removes the file. The
// number is written as decimal text, so 1000 becomes the four characters "1000".
void LocalFtpServer::setStorageLimit(std::optional<qint64> bytes) {
  if (!bytes) {
    QFile::remove(storageLimitFile());
    return;
  }
  QFile limit(storageLimitFile());
  if (!limit.open(QIODevice::WriteOnly | QIODevice::Truncate) || limit.write(QByteArray::number(*bytes)) < 0)
    ADD_FAILURE() << "The FTP server's storage limit could not be set";
}

LocalFtpServer::LocalFtpServer() {
  const QString script = fixturesDir() + QStringLiteral("/ftp_server.py");
  if (!home_.isValid() || !control_.isValid() || !QDir(home_.path()).mkpath(QStringLiteral("www/wx"))) {
    problem_ = QStringLiteral("no folder for the FTP server's files");
    return;
  }
  // The server's certificate and key, one file for the server; the certificate alone for the
  // clients that trust it.
  const QString serverPem = control_.filePath(QStringLiteral("server.pem"));
  const QString keyPem = control_.filePath(QStringLiteral("key.pem"));
  // The key is made without a passphrase (-nodes), so the server can load it unattended.
  if (const std::optional<QString> problem = makeLoopbackCertificate(keyPem, certificateFile())) {
    problem_ = *problem;
    return;
  }
  {
    // The braces matter: leaving them closes the combined file and so flushes it to disk before
    // the child process is started and told to read it.
    QFile key(keyPem);
    QFile certificate(certificateFile());
    QFile combined(serverPem);
    if (!key.open(QIODevice::ReadOnly) || !certificate.open(QIODevice::ReadOnly) ||
        !combined.open(QIODevice::WriteOnly) || combined.write(certificate.readAll() + key.readAll()) < 0) {
      problem_ = QStringLiteral("no file for the FTP server's certificate");
      return;
    }
  }
  // Debian's interpreter first: the module comes from the python3-pyftpdlib package, which an
  // interpreter of its own earlier in PATH does not see.
  QStringList interpreters;
  if (QFile::exists(QStringLiteral("/usr/bin/python3"))) interpreters << QStringLiteral("/usr/bin/python3");
  interpreters << QStringLiteral("python3");
  for (const QString& interpreter : interpreters) {
    process_.start(
        interpreter,
        {script, QStringLiteral("--home"), home_.path(), QStringLiteral("--user"), kUser, QStringLiteral("--password"),
         kPassword, QStringLiteral("--reader"), kReader, QStringLiteral("--reader-password"), kReaderPassword,
         QStringLiteral("--storage-limit-file"), storageLimitFile(), QStringLiteral("--control"), control_.path(),
         QStringLiteral("--certificate"), serverPem});
    // The interpreter's start and its imports take seconds on a loaded machine: the wait for its
    // port is bounded only so that a server that never answers fails its tests instead of hanging.
    QDeadlineTimer deadline(kStartSeconds * 1000);
    // One deadline covers both the start and the wait for the port, so time spent here is taken
    // from the loop below.
    if (!process_.waitForStarted(int(deadline.remainingTime()))) {
      problem_ += QStringLiteral("%1 did not start: %2. ").arg(interpreter, process_.errorString());
      continue;
    }
    // The line may arrive in pieces, so output is gathered until a newline. waitForReadyRead also
    // returns false when the process ends, so a script that dies early does not use up the whole
    // deadline.
    QByteArray out;
    while (!out.contains('\n') && !deadline.hasExpired() && process_.waitForReadyRead(int(deadline.remainingTime())))
      out += process_.readAllStandardOutput();
    if (!out.contains('\n'))
      problem_ += QStringLiteral("%1 gave no port within %2 s. ").arg(interpreter).arg(kStartSeconds);
    if (out.startsWith("PORT ")) {
      // "PORT 40213\n" loses its first five characters and the newline and gives 40213. Text that
      // is no number gives 0, which counts as a failure.
      port_ = static_cast<quint16>(out.mid(5).trimmed().toUInt());
      // problem_ may still hold the complaint about an earlier interpreter at this point, so
      // isRunning() tells whether the server is up, not an empty problem().
      if (port_ != 0) return;
    }
    // Gives a failing script a moment to end, so that its error output is complete when it is read
    // into the message.
    process_.waitForFinished(2000);
    problem_ +=
        QStringLiteral("%1 %2: %3 ").arg(interpreter, script, QString::fromUtf8(process_.readAllStandardError()));
    // The same QProcess is used for the next interpreter, and it cannot be started again while its
    // child still runs.
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(2000);
    }
  }
  problem_ +=
      QStringLiteral("(the FTP tests need python3-pyftpdlib and python3-openssl; scripts/setup.sh installs them)");
}

}  // namespace testing_support
