#pragma once
// The far end of a real pseudo-terminal for the serial stations' fakes: the master side, read
// and written without blocking from the event loop; the slave path is the device the agent's
// serial bridge opens. The slave stays open here too, so the far end survives the bridge closing
// and reopening it.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;

class PseudoTerminalEndpoint : public QObject {
  Q_OBJECT

 public:
  explicit PseudoTerminalEndpoint(QObject* parent = nullptr);
  ~PseudoTerminalEndpoint() override;

  bool open();
  void close();
  QString slavePath() const { return slavePath_; }
  // Queued and written as the terminal takes it.
  void write(const QByteArray& bytes);
  // Forgets what is still waiting to be written (a station that goes quiet mid-answer).
  void discardPendingOutput() { pendingOutput_.clear(); }

 signals:
  void received(const QByteArray& bytes);

 private:
  void readMaster();
  void flushMaster();

  int master_ = -1;
  int slave_ = -1;
  QString slavePath_;
  QByteArray pendingOutput_;
  std::unique_ptr<QSocketNotifier> readNotifier_;
  std::unique_ptr<QSocketNotifier> writeNotifier_;
};
