#pragma once
// What the Davis log download is given by the agent whose connection it works on, and nothing
// more: the connection (DavisArchiveLink: its tagged writes, the steps left for later on it, its
// end), the agent's account of the download (DavisDownloadReport: status, log and archive phases),
// and what the download goes by and where its records go (DavisDownloadFacts, a value). The agent
// (DavisAgent) answers both interfaces and hands over the value; the download knows nothing else
// of it.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "DavisProtocol.h"

class ArchiveStore;
class ArchivedTwins;

class DavisArchiveLink {
 public:
  // Write tags: which step a completed write belongs to.
  enum WriteTag : long {
    kWriteNoRead = 0,  // ESC, the DMPAFT stamps: no read follows
    kWriteWakeUp = 1,
    kWriteTest = 2,
    kWriteBar = 3,
    kWriteSettime = 5,
    kWriteSettimeBlock = 6,
    kWriteWrd = 8,
    kWriteVer = 9,
    kWriteNver = 10,
    kWriteSetper = 11,
    kWritePageAck = 12,  // ACK for the header or a page, or "!" for a refused page
    kWriteDmpaft = 13,
    kWriteDmpaftCrc = 14,
    kWriteLoop = 15,
    kWriteClrlog = 16,
    kWritePutrain = 17,
    kWritePutet = 18,
    kWriteLamps0 = 19,
    kWriteLamps1 = 20,
    kWriteLastPageAck = 21,  // the ACK after the last page: the download ends once it is out
    kWriteConsoleSetup = 22,
    kWriteGettime = 23,
  };
  // CLRLOG erases what the console logs while it clears: it goes out only when no archive record
  // falls due within this span (the clock read to the second, the command on its way, the
  // clear) and none has since the download was asked for (LogClearTiming).
  static constexpr qint64 kClrlogSpanSeconds = 20;
  // A page refused this many times in a row ends the download; it is repeated at the next
  // connection, from after the newest stored record.
  static constexpr int kMaxPageResends = 10;

  // What a step left for later waits on: a pause the console itself needs (after SETTIME and
  // CLRLOG), or a wait for a moment of the console's log, on the components' clock
  // (TimerClock.h) that a test moves.
  enum class Later { ConsolePause, ClockWait };

  virtual ~DavisArchiveLink() = default;

  // Writes `bytes` with the connection's write time-out; `tag` names the step.
  virtual void writeCommand(const QByteArray& bytes, long tag) = 0;
  // Runs `step` after `milliseconds` when the same connection is still open then.
  virtual void continueLater(int milliseconds, Later wait, std::function<void()> step) = 0;
  // Drops the connection; the live record waits for the next poll.
  virtual void endConnection() = 0;
  // Goes on with the agent's next command on this connection.
  virtual void doNextOperation() = 0;
  // A reply that cannot be used: the status says `status`, the bytes are logged and the
  // connection ends with a failed transaction.
  virtual void reportBadReply(const QString& status, const QByteArray& bytes) = 0;

 protected:
  DavisArchiveLink() = default;
  DavisArchiveLink(const DavisArchiveLink&) = default;
  DavisArchiveLink& operator=(const DavisArchiveLink&) = default;
};

// The agent's status line, its log and its archive phases, as the download moves them.
class DavisDownloadReport {
 public:
  virtual ~DavisDownloadReport() = default;

  virtual void logMessage(int level, const QString& message) const = 0;
  virtual double progress() const = 0;
  virtual void updateStatus(const QString& status, double progress, int logLevel) = 0;
  virtual void willBeginObtainingArchivedData() = 0;
  virtual void willEndObtainingArchivedData() = 0;
  virtual void willBeginObtainingRealTimeData() = 0;
  // The console's log has been read on this connection (or it held none): SETPER may follow.
  virtual void noteLogReadThisConnection() = 0;

 protected:
  DavisDownloadReport() = default;
  DavisDownloadReport(const DavisDownloadReport&) = default;
  DavisDownloadReport& operator=(const DavisDownloadReport&) = default;
};

// What a download goes by, as the agent knows it when the download is asked for (and again
// whenever one of the agent's settings changes while it runs), and where its records go.
struct DavisDownloadFacts {
  // The collector the records' rain clicks are read with; none while the console is still to be
  // asked (the records' rain is then not stored).
  std::optional<DavisProtocol::RainCollector> rainCollector;
  // The month the console's rain year starts in (1 when it did not say).
  int rainSeasonStartMonth = 1;
  // The console's setup as read at the first connection of the start (its archive period times
  // the clear).
  std::optional<DavisProtocol::ConsoleSetup> consoleSetup;
  // The settings: the log is cleared once stored, and SETPER is due (the chosen interval
  // differs from the console's).
  bool clearArchive = false;
  bool setperDue = false;

  // The archived twins a record is decoded into, and the store the record is handed to; both
  // are the agent's, for its whole life.
  const ArchivedTwins* twins = nullptr;
  ArchiveStore* store = nullptr;
  // The newest rain rate the site holds (live or archived) before `date`: a second and a value;
  // none without one.
  std::function<std::optional<std::pair<qint64, double>>(const QDateTime& date)> storedRainRateBefore;
};
