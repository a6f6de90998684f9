#pragma once
// Uploads one file to an FTP server: the bytes of an input device go to "ftp://<server>/<path>"
// with the caller's login and passive-mode choice, and a delegate hears the opening, the progress
// and the end. The FTP upload service creates one operation per file and runs them one at a time
// from its RunLoopOperationQueue.
//
// The FTP client is libcurl, run on a worker thread of the operation's own (curl's multi
// interface, so that a cancel wakes it at once). Every delegate call is made on the operation's
// thread (the main thread), in this order:
//   connectionWillOpen                  the address was formed; the transfer is about to be made
//   connectionDidOpen(none)             logged in, the server accepted the store; data flows now
//   didSendBytes(cumulative size)       after every piece handed to the connection
//   connectionDidClose(none or error)   exactly once, whatever ended the operation
// An address that cannot be formed ends the operation with malformedURL alone (no
// connectionWillOpen); a transfer that cannot be created ends it with failedToConnect after
// connectionWillOpen; a cancel ends it with RunLoopOperation::cancelledError().
//
// Success is reported only when the server has confirmed the stored file (its final reply after
// the data), never merely because the input ran out. The file is stored as "<name>.part" beside
// its place and renamed onto its name (RNFR/RNTO) once the server has confirmed it, so a transfer
// that breaks off part-way leaves the file that was there whole. A server that refuses to rename
// onto an existing file (IIS's FTP service by default) has the old file moved aside as
// "<name>.previous", the new one renamed onto the freed name, and the old one removed (put back
// when the second rename fails), on connections of their own. A rename that fails otherwise fails
// the operation with the file that was there in place; a "<name>.part" the server stored is
// removed again whenever it does not take its name. A failure's reason is the server's own reply where it refused
// something ("550 ..."), curl's detail otherwise.
//
// TLS: the login and the data go encrypted whenever the server offers "AUTH TLS" (explicit FTPS,
// RFC 4217); with requiresTLS, a server that does not offer it is not sent the login at all. The
// server's certificate is checked against the system's store (tests name their own). The user
// name and password go to curl as login options, never into the address, and are never logged.
// The input is read in pieces of kChunkSize bytes, only when the previous piece has gone out, so
// memory does not grow with the file. The input device is read on the worker thread while the upload runs: give a
// device that answers reads at once (a file or a buffer, not a socket), and leave it alone until the operation has
// finished.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QUrl>
#include <memory>

#include "RunLoopOperation.h"

class QFTPSendOperation;

class QFTPSendOperationDelegate {
 public:
  virtual ~QFTPSendOperationDelegate() = default;
  virtual void connectionWillOpen(QFTPSendOperation& operation) = 0;
  // `error` is always none: a connection that fails to open ends with connectionDidClose instead.
  virtual void connectionDidOpen(QFTPSendOperation& operation, const OptionalError& error) = 0;
  virtual void didSendBytes(QFTPSendOperation& operation, quint64 cumulativeSize) = 0;
  virtual void connectionDidClose(QFTPSendOperation& operation, const OptionalError& error) = 0;
};

class QFTPSendOperation : public RunLoopOperation {
  Q_OBJECT

 public:
  // Failures of the transfer itself: the code is the negated libcurl result (for instance -67 for
  // a refused login, -28 for a time-out), the description libcurl's text for it, the failure
  // reason curl's detail, which quotes the server's refusal. kInputUnreadable is a failure to read
  // the input.
  static inline const QString kErrorDomain = QStringLiteral("QFTPSendOperationErrorDomain");
  static constexpr int kInputUnreadable = -1000;

  static constexpr qint64 kChunkSize = 32768;
  static constexpr double kDefaultConnectTimeoutSeconds = 30.0;
  static constexpr double kDefaultStallTimeoutSeconds = 60.0;

  explicit QFTPSendOperation(QObject* parent = nullptr);
  ~QFTPSendOperation() override;

  // Host name or address, optionally followed by ":" and a port; it goes into the address as it is.
  QString server() const { return server_; }
  void setServer(const QString& server) { server_ = server; }
  // The remote path with the file name, without a leading "/".
  QString path() const { return path_; }
  void setPath(const QString& path) { path_ = path; }
  QString username() const { return username_; }
  void setUsername(const QString& username) { username_ = username; }
  QString password() const { return password_; }
  void setPassword(const QString& password) { password_ = password; }
  // Passive data connections (on) or active ones, where the server connects back (off, the
  // default).
  bool passive() const { return passive_; }
  void setPassive(bool passive) { passive_ = passive; }
  // Off (the default): TLS when the server offers it, plain FTP otherwise. On: TLS or nothing.
  bool requiresTLS() const { return requiresTLS_; }
  void setRequiresTLS(bool required) { requiresTLS_ = required; }
  // The certificates (a PEM file) that every later operation trusts instead of the system's
  // store; empty for the store again. Only for tests, whose servers have certificates of their own.
  static void setTrustedCertificatesForTesting(const QString& path);

  // Time to reach the server (and, in active mode, for the server to connect back), and the longest
  // time without progress or without a reply from the server once connected. Either ends the
  // operation with curl's time-out error.
  double connectTimeout() const { return connectTimeoutSeconds_; }
  void setConnectTimeout(double seconds) { connectTimeoutSeconds_ = seconds; }
  double stallTimeout() const { return stallTimeoutSeconds_; }
  void setStallTimeout(double seconds) { stallTimeoutSeconds_ = seconds; }

  // Where the bytes come from; opened for reading at the start unless it is open already, closed and
  // let go when the operation finishes.
  std::shared_ptr<QIODevice> inputStream() const { return input_; }
  void setInputStream(std::shared_ptr<QIODevice> input) { input_ = std::move(input); }
  // Uploads a copy of `data`.
  void setInputData(const QByteArray& data);

  // Not owned; it must outlive the operation or be cleared with setDelegate(nullptr) first.
  QFTPSendOperationDelegate* delegate() const { return delegate_; }
  void setDelegate(QFTPSendOperationDelegate* delegate) { delegate_ = delegate; }

  // True from the creation of the transfer until the operation finishes.
  bool isSending() const { return transfer_ != nullptr; }
  // Bytes reported to the delegate so far.
  quint64 cumulativeSize() const { return cumulativeSize_; }

 protected:
  void operationDidStart() override;
  void operationWillFinish() override;

 private:
  struct Transfer;
  // The steps of the start: the transfer's options (false where curl refuses one), the commands
  // that put the file in its place once it is all there, the login and the time limits, and the
  // worker that runs the transfer.
  bool configureTransfer(Transfer* transfer, const QUrl& url, const QUrl& storeURL) const;
  static bool setRenameCommands(Transfer* transfer, const QUrl& url);
  bool setLoginAndLimits(void* easy) const;
  void startTransfer();

  // Called on the operation's thread from what the worker posts.
  void transferDidOpen(const Transfer* transfer);
  void transferDidSend(const Transfer* transfer, quint64 cumulativeSize);
  void transferDidEnd(const Transfer* transfer);
  void stopTransfer();

  QString server_;
  QString path_;
  QString username_;
  QString password_;
  bool passive_ = false;
  bool requiresTLS_ = false;
  double connectTimeoutSeconds_ = kDefaultConnectTimeoutSeconds;
  double stallTimeoutSeconds_ = kDefaultStallTimeoutSeconds;
  std::shared_ptr<QIODevice> input_;
  QFTPSendOperationDelegate* delegate_ = nullptr;

  std::unique_ptr<Transfer> transfer_;
  quint64 cumulativeSize_ = 0;
  QString logAddress_;
};
