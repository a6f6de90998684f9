#pragma once
// One running program per user: the first start listens on a local socket in the user's runtime
// folder; a later start hands the paths it was given to that program and exits. The socket's
// folder is the user's own (XDG_RUNTIME_DIR, mode 0700), so no other user can send paths.
//
// The message is one line of JSON, an array of absolute paths; the running program answers
// "OK\n" once it has taken them. A socket file left by a program that died is removed when
// nobody answers on it. A connection whose message is not complete within the message time-out
// (a program that connects and never writes, or stops halfway) is closed.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class CXSingleInstance : public QObject {
  Q_OBJECT
 public:
  // `socketPath` empty: "<runtime folder>/cirrolux-<uid>.socket".
  explicit CXSingleInstance(const QString& socketPath = {}, QObject* parent = nullptr);
  ~CXSingleInstance() override;

  static QString defaultSocketPath();

  // Sends `paths` to a running program. Answers true when one took them (this start should
  // exit), false when none runs.
  bool forwardToRunningInstance(const QStringList& paths, int timeoutMs = 3000);
  // Starts listening; false when the socket cannot be made.
  bool listen();
  bool isListening() const;
  QString socketPath() const { return socketPath_; }
  // How long a later start has to send its whole message (default 5000 ms).
  void setMessageTimeout(int milliseconds) { messageTimeoutMs_ = milliseconds; }
  // Connections accepted whose message has not been answered yet.
  int openConnectionCount() const;

 signals:
  // Paths another start forwarded (absolute; possibly empty: the user started the program again).
  void pathsReceived(const QStringList& paths);

 private:
  void acceptConnection();

  QString socketPath_;
  int messageTimeoutMs_ = 5000;
  std::unique_ptr<QLocalServer> server_;
};
