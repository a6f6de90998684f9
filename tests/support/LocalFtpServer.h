#pragma once
// The FTP server on 127.0.0.1 that the FTP tests upload to: pyftpdlib, run from
// tests/fixtures/ftp_server.py, started once per test program on first use and ended while the
// application object still lives. Its home folder holds the folder "www/wx"; it knows a writing
// account and a reading one, and its disk can be made to fill up part-way through a file. It can
// refuse renames onto existing files (as IIS's FTP service does by default), and offer or require
// explicit TLS with a certificate for 127.0.0.1 made by openssl at its start (trust it with
// certificateFile()).

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace testing_support {

// Makes a key and a self-signed certificate for the address 127.0.0.1 with openssl (PEM files);
// why not, when it cannot.
std::optional<QString> makeLoopbackCertificate(const QString& keyFile, const QString& certificateFile);

class LocalFtpServer {
 public:
  // The account that may write, and the one that may only read.
  static const QString kUser;
  static const QString kPassword;
  static const QString kReader;
  static const QString kReaderPassword;

  // The server, started on the first call. Failing to start it fails every test that needs it,
  // with the reason: a missing server must never look like a passing upload.
  static LocalFtpServer& shared();
  // Ends the server (the test programs' environment does so after the last test).
  static void stopShared();

  bool isRunning() const { return port_ != 0; }
  const QString& problem() const { return problem_; }
  // "127.0.0.1:<port>".
  QString server() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
  // The folder the server serves.
  QString home() const { return home_.path(); }
  // Makes the server's disk fill up after `bytes` of every file being stored (the transfer then
  // fails as on a full disk, the part written left on disk), or, with none, gives it room again.
  // Tests that set a limit clear it when they end: the server is shared.
  void setStorageLimit(std::optional<qint64> bytes);

  // Renames onto an existing file, or every rename, refused with the server's 550; the server's
  // own behaviour again with Renames::Replace. Tests that change it put it back when they end.
  enum class Renames { Replace, RefuseOntoExisting, RefuseAll };
  void setRenames(Renames renames);
  // No AUTH command (a plain server), TLS offered, or TLS required for the login and the data.
  // Tests that change it put it back to Plain when they end.
  enum class TLS { Plain, Offered, Required };
  void setTLS(TLS tls);
  // The server's certificate (PEM), self-signed for the address 127.0.0.1.
  QString certificateFile() const;

  ~LocalFtpServer();
  LocalFtpServer(const LocalFtpServer&) = delete;
  LocalFtpServer& operator=(const LocalFtpServer&) = delete;

 private:
  LocalFtpServer();
  static std::unique_ptr<LocalFtpServer>& instance();
  QString storageLimitFile() const;
  void setControl(const QString& name, const std::optional<QByteArray>& text);

  QTemporaryDir home_;
  // Beside the served folder, out of the clients' sight.
  QTemporaryDir control_;
  QProcess process_;
  quint16 port_ = 0;
  QString problem_;
};

}  // namespace testing_support
