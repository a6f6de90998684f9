#pragma once
// A scripted Kestrel 4000-series meter on the master side of a real pseudo-terminal (the meter
// pairs as a Bluetooth serial port; it has no network connection). It answers the commands the
// way the meter's conversation goes: each reply after a short pause, never from inside the
// write that asked for it.
//
//   "D" seconds CR   "ok\r\n> "                                   the clock is set
//   "B\r"            "B\r\n", "> ", the log's lines, "> "
//   "A\r"            "> "                                         the log is cleared
//   "S\r"            "S\r\n", "> ", the snapshot's lines, "> "
//   anything else    nothing
//
// Listing lines are given as the meter sends them, without their CR LF (the fake adds it), so a
// test chooses the degree sign's bytes. Misbehaviour: silence (reads and records, answers
// nothing).
//
// On request it also logs by itself, as the meter does: a data line (DT, TP, RH) at every step of
// its interval from the moment logging began, each with values of its own, on its own clock: the
// computer's (Clock) plus an offset, which "D" sets; its snapshot then carries that clock. A
// listing and a clear take their time: the test's clock moves on by it, the meter logs meanwhile,
// and a clear erases whatever its log holds when it ends, what it logged during the clear
// included (erased() keeps them). Whether a listing holds what the meter logs while it runs (it
// reads its log to the end as it stands when it gets there) or only what the log held when it
// began is not documented: both are options. A full log records nothing more until it is cleared.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <functional>
#include <optional>

#include "PseudoTerminalEndpoint.h"

class FakeKestrelMeter : public QObject {
  Q_OBJECT

 public:
  explicit FakeKestrelMeter(QObject* parent = nullptr);

  bool open() { return pty_.open(); }
  QString slavePath() const { return pty_.slavePath(); }

  void setSnapshot(const QList<QByteArray>& lines) { snapshot_ = lines; }
  void setLog(const QList<QByteArray>& lines) { log_ = lines; }
  QList<QByteArray> log() const { return log_; }
  void setSilent(bool silent) { silent_ = silent; }
  // The next log listing stops after this many lines (the link goes quiet).
  void cutNextLogAfter(int lines) { cutLogAfter_ = lines; }
  // "A" is lost on the way: the log is kept and no prompt comes.
  void setClearLost(bool lost) { clearLost_ = lost; }
  int clears() const { return clears_; }

  // ---- Logging by itself ----
  // A record of the meter's log: its time (UTC) and temperature (F).
  struct Record {
    QDateTime time;
    double temperature = 0;
  };
  // The meter logs every `seconds`; it has done so for `recordsHeld` steps up to its clock's
  // present, which its log holds.
  void startLogging(int seconds, int recordsHeld);
  // The meter's clock runs this many seconds ahead of the computer's (behind when negative).
  void setClockOffset(qint64 seconds) { clockOffsetSeconds_ = seconds; }
  // How long a log listing and a clear take, in seconds of the test's clock.
  void setListingSeconds(double seconds) { listingSeconds_ = seconds; }
  void setClearSeconds(double seconds) { clearSeconds_ = seconds; }
  void setListingHoldsRecordsLoggedMeanwhile(bool on) { listingHoldsLoggedMeanwhile_ = on; }
  // The records its log holds at most.
  void setCapacity(int records) { capacity_ = records; }
  QList<Record> logged() const { return logged_; }
  QList<Record> erased() const { return erased_; }

  // Called with each command as it arrives, before the meter answers it.
  std::function<void(const QByteArray& command)> onCommand;

  QByteArray received() const { return received_; }
  // The commands in order, each without its CR.
  QList<QByteArray> commands() const { return commands_; }
  // The clock as last set: seconds from 2000-01-01 00:00:00 UTC.
  std::optional<qint64> clockSeconds() const { return clockSeconds_; }

 private:
  void feed(const QByteArray& bytes);
  void handle(const QByteArray& command);
  void answer(const QByteArray& bytes);
  QByteArray listing(const QByteArray& echo, const QList<QByteArray>& lines) const;
  // The meter's clock: seconds from 2000-01-01 00:00:00 UTC.
  qint64 meterSeconds() const;
  // Logs the records that have fallen due on its clock since the last.
  void logUntilNow();

  PseudoTerminalEndpoint pty_;
  QList<QByteArray> snapshot_;
  QList<QByteArray> log_;
  bool silent_ = false;
  bool clearLost_ = false;
  int cutLogAfter_ = -1;
  int clears_ = 0;
  QByteArray pending_;
  QByteArray received_;
  QList<QByteArray> commands_;
  std::optional<qint64> clockSeconds_;
  int loggingSeconds_ = 0;
  qint64 lastLogged_ = 0;
  qint64 clockOffsetSeconds_ = 0;
  double listingSeconds_ = 0.0;
  double clearSeconds_ = 0.0;
  bool listingHoldsLoggedMeanwhile_ = false;
  int capacity_ = 2000;
  QList<Record> logged_;
  QList<Record> erased_;
  QList<QByteArray> loggedLines_;  // of logged_, as the log holds them
};
