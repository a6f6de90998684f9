#pragma once
// A real vsftpd on 127.0.0.1, started by the test that makes one and ended with it: its
// documented defaults, except what a test server needs (its own address and port, no fork into the
// background, a served folder of the test's with the folder "www/wx" in it, and an anonymous
// account that may store, rename and delete there). TLS::Required adds explicit TLS with a
// certificate for 127.0.0.1 made by openssl, required for the login and every data connection,
// with vsftpd's own demand that a data connection resume the control connection's TLS session.
// Run by a user other than root, it runs as that user (vsftpd then neither changes user nor
// confines itself to its folder).

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testing_support {

class LocalVsftpd {
 public:
  // vsftpd's anonymous account takes any password; the tests give the one of the product's own
  // tests, so that their checks for a password in the log or the status hold here too.
  static const QString kUser;

  enum class TLS { Plain, Required };
  explicit LocalVsftpd(TLS tls);
  ~LocalVsftpd();
  LocalVsftpd(const LocalVsftpd&) = delete;
  LocalVsftpd& operator=(const LocalVsftpd&) = delete;

  bool isRunning() const { return port_ != 0; }
  // Why the server does not run.
  const QString& problem() const { return problem_; }
  // True when the reason is one a test skips for (no vsftpd on this machine, or one that will not
  // run for a user other than root); false where the server should have run.
  bool cannotRunHere() const { return cannotRunHere_; }
  // "127.0.0.1:<port>".
  QString server() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
  // The folder the server serves.
  QString home() const;
  // The server's certificate (PEM), self-signed for the address 127.0.0.1.
  QString certificateFile() const { return control_.filePath(QStringLiteral("certificate.pem")); }

 private:
  bool makeFolders();
  bool makeCertificate();
  bool start(const QString& program, TLS tls);
  QString configuration(quint16 port, TLS tls) const;

  QTemporaryDir control_;
  QProcess process_;
  quint16 port_ = 0;
  QString problem_;
  bool cannotRunHere_ = false;
};

}  // namespace testing_support
