#pragma once
// What the Davis log download asks of the agent whose connection it works on: the writes of its
// commands and the steps after them, the agent's status and archive phases, the archive store,
// the archived twins that a record is decoded into, and the console's settings that decide the
// clear. The agent (DavisAgent) answers it; the download knows nothing else of the agent.

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "DavisProtocol.h"

class ArchiveStore;
class ArchivedTwins;
class CXProperty;
class DBManager;
class QObject;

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

  virtual ~DavisArchiveLink() = default;

  // ---- the connection ----
  virtual void writeData(const QByteArray& data, double timeoutSeconds, long tag) = 0;
  virtual double writeTimeout() const = 0;
  virtual bool isUsingConnection() const = 0;
  // Counts the connections: a step left for later belongs to the one it was left on.
  virtual quint64 connectionSerial() const = 0;
  virtual void endConnection() = 0;
  virtual void doNextOperation() = 0;
  // Runs `step` after `milliseconds` when the same connection is still open.
  virtual void continueLater(int milliseconds, std::function<void()> step) = 0;
  virtual void reportBadReply(const QString& status, const QByteArray& bytes) = 0;
  // The object whose life a timer the download sets runs within (the agent itself).
  virtual QObject& timerContext() = 0;
  // The console's log has been read on this connection (or it held none).
  virtual void noteLogReadThisConnection() = 0;

  // ---- the agent's status and archive phases ----
  virtual DBManager* db() const = 0;
  virtual ArchiveStore& archiveStore() = 0;
  virtual void logMessage(int level, const QString& message) const = 0;
  virtual double progress() const = 0;
  virtual void updateStatus(const QString& status, double progress, int logLevel) = 0;
  virtual void willBeginObtainingArchivedData() = 0;
  virtual void willEndObtainingArchivedData() = 0;
  virtual void willBeginObtainingRealTimeData() = 0;

  // ---- what a record is decoded into, and the console's settings ----
  virtual const ArchivedTwins& archivedTwins() const = 0;
  virtual CXProperty* archivedTwin(const QString& liveKey) const = 0;
  virtual std::optional<DavisProtocol::RainCollector> knownRainCollector() const = 0;
  virtual int rainSeasonStartMonth() const = 0;
  virtual std::optional<DavisProtocol::ConsoleSetup> consoleSetup() const = 0;
  virtual bool clearArchive() const = 0;
  // SETPER is due: the chosen interval differs from the console's.
  virtual bool setperDue() const = 0;

 protected:
  DavisArchiveLink() = default;
  DavisArchiveLink(const DavisArchiveLink&) = default;
  DavisArchiveLink& operator=(const DavisArchiveLink&) = default;
};
