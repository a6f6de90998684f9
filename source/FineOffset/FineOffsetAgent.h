#pragma once
// The station agent for the Fine Offset family of USB consoles (the WS-1080 and the brands it is
// sold under). The console is a HID device that exposes its memory and never speaks unasked; the
// bytes themselves are read and written by FineOffsetProtocol.
//
// Every 48 seconds while the console is plugged in, a poll reads the control block, then every
// record the console holds since the last poll, oldest first, ending with the record the console
// is filling now at its current address. The older records are stored under their own past times
// (dated backwards, by each record's delay, from the moment the record being filled was read) and
// the newest becomes the current conditions. Only then, and only after a poll that read records
// older than the one being filled, is the console's history cleared (control block written back
// holding only the record being filled, then the refresh flag), so a failure between the two
// never loses a record, and an idle poll never wears the console's memory.
//
// Steps: one command at a time; a reply may come in any number of input reports and completes
// when the step's byte count has arrived. Every step has a 10-second response timer. A reply names
// no address and echoes nothing of its command, and a console that answers late may answer after
// the agent has sent its next command, so nothing of a reply is stored before it is tied to its
// read:
//  - after a reply given up on (a time-out, a reply that could not be tied), no command goes out
//    until the console has been quiet for a response time; what comes meanwhile is dropped;
//  - the control block, the first record of a run and the record being filled are read until two
//    reads in a row agree; every other record is read once and must begin with the 16 bytes the
//    read before it ended with (a 32-byte read holds its record and the next one);
//  - a reply that is not tied so is dropped, the console drained, and the block asked for again.
// After the record being filled, the control block is read again: when the console logged during
// the download (its current address moved on), the records it closed meanwhile are read as well,
// from the one that was being filled, and the newest is dated as it stood when it was read. On a
// full ring each of those was begun over the oldest record left; a record of the download read
// after the console may have begun one in its place is dropped, as it cannot be told from it.
//
// The console closes a record when its delay reaches the logging interval. A clear writes the
// current address back, so one sent while a record may close would put the console back a record:
// the history is cleared only when the delay of the record being filled, which counts whole
// minutes, leaves two or more to go (a minute at least), and within half a minute of its read.
// Until then the records stay on the console, and the next poll reads on from the newest stored.
//
// Clearing writes the count the console keeps itself after a clear: 1, the record it is filling,
// with the current address left where it is; the logging interval is written only when the user
// changed it (until then the agent takes the console's own).
//
// Rain: the live and the archive records follow one counter. A fall of more than half the
// counter's range is a wrap, counted once, whichever record shows it first; a smaller fall is a
// glitch of the console and is ignored. After a start the day's rain goes on from the totals
// stored today.
//
// A control block that is not sound (no 55 AA mark, more records than the ring holds, a current
// address outside the ring) is refused: nothing is read or written back, and the poll counts one
// failure. When a clear was not acknowledged, the next poll reads only the records after the
// newest one already stored, so no record is stored twice.
//
// Everything runs on the main thread: the HID callbacks, the poll timer and the response timer.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Agents/ArchiveStore.h"
#include "Agents/ArchivedTwins.h"
#include "Agents/USBAgent.h"
#include "FineOffsetProtocol.h"
#include "FineOffsetWeatherReporter.h"

class ClockTimer;
class CXProperty;

class FineOffsetAgent : public USBAgent {
  Q_OBJECT

 public:
  static constexpr double kPollIntervalSeconds = 48.0;
  static constexpr double kResponseTimeoutSeconds = 10.0;

  // The machine's state: which reply the agent waits for.
  enum class Step { Idle, ControlBlock, Record, Rechecking, Clearing, Refreshing };

  FineOffsetAgent();
  ~FineOffsetAgent() override;

  // ---- initialisation and archive ------------------------------------------------------------
  void initCommon() override;
  bool initWithDB(DBManager* db) override;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  // ---- driver contract -----------------------------------------------------------------------
  OptionalError start() override;
  OptionalError stop() override;
  QList<CXProperty*> temperatureProperties() const override;
  QList<CXProperty*> rainProperties() const override;
  QList<CXProperty*> windProperties() const override;
  QList<CXProperty*> humidityProperties() const override;
  QString logComponent() const override { return QStringLiteral("Fine Offset Agent"); }
  QVariantMap siteDictionary() const override;
  void topOfTheHour(const Notification& notification) override;

  // ---- USB transport -------------------------------------------------------------------------
  void openAndInitDevice(int result, HIDDeviceManager* sender, HIDDevice& device) override;
  void closeAndReleaseDevice(HIDDevice& device) override;
  void incomingDataCallback(const QByteArray& report) override;

  // The poll timer's action; nothing while a poll runs.
  void poll();

  // ---- settings and state --------------------------------------------------------------------
  qint64 recordingIntervalInMinutes() const { return recordingIntervalInMinutes_; }
  // The user's setting: written into the console by the next clear.
  void setRecordingIntervalInMinutes(qint64 minutes);
  // A setting the console has not taken yet.
  bool recordingIntervalChanged() const { return recordingIntervalChanged_; }
  double totalRainAtStartOfDay() const { return totalRainAtStartOfDay_; }
  void setTotalRainAtStartOfDay(double inches) { totalRainAtStartOfDay_ = inches; }

  Step step() const { return step_; }
  const ClockTimer* pollTimer() const { return pollTimer_; }
  bool responseTimerActive() const;
  std::uint16_t currentPosition() const { return currentPosition_; }
  std::uint16_t firstRecord() const { return firstRecord_; }
  int numberOfPages() const { return numberOfPages_; }
  const QList<QByteArray>& recordArray() const { return recordArray_; }
  std::optional<QDateTime> timeStamp() const { return timeStamp_; }
  double archivePageIncrement() const { return archivePageIncrement_; }
  const FineOffsetWeatherReporter& reporter() const override { return reporter_; }

  // The archived twin of a live property (same key, kind and name).
  CXProperty* archivedTwin(const QString& liveKey) const;
  QList<CXProperty*> archivedProperties() const;

  // Test hooks: shorter timers than the console's.
  void setPollIntervalSecondsForTesting(double seconds);
  void setResponseTimeoutSecondsForTesting(double seconds) { responseTimeoutSeconds_ = seconds; }

  // The records of one download in `recordArray` order (oldest first, as 32-byte replies or
  // bare 16-byte records) processed as a download started at `downloadStart`: the older ones
  // stored through the archive store (those later than the newest stored), the newest made the
  // live reading; the first at `firstAddress` in the ring. `after` is the newest record stored
  // when the records follow it on the console: each of them is then dated later than it. Answers
  // whether every record is in the file (only then may the console be cleared). The poll calls
  // it; the benchmark too.
  bool processDownloadedRecords(const QList<QByteArray>& records, const QDateTime& downloadStart,
                                const std::optional<StationStamp>& after = std::nullopt,
                                std::uint16_t firstAddress = FineOffsetProtocol::kFirstRecordAddress);

 private:
  // ---- properties (FineOffsetAgentProperties.cpp) ----
  void initializeProperties(KeyedUnarchiver* coder);
  CXProperty* live(const QString& key) const { return propertyForKey(key); }

  // ---- the machine (FineOffsetAgent.cpp) ----
  // Ends the polls: no timer, no step under way, nothing read or owed.
  void stopPolling();
  void readBlockFromAddress(std::uint16_t address);
  void writeByte(std::uint8_t value, std::uint16_t address);
  void writeBlock(const QByteArray& block, std::uint16_t address);
  // Sends the reports of one command; false when one could not be sent.
  bool sendReports(const QList<QByteArray>& reports);
  void expectReply(Step step, qsizetype bytes);
  // Sends the reports of a command whose reply expectReply() named, and arms the response timer.
  void sendCommand(const QList<QByteArray>& reports);
  // The console is to be quiet for a response time before `then` runs (and sends a command).
  void drainThen(std::function<void()> then);
  void stopDraining();
  // A reply that could not be tied to the read under way: dropped, the console drained, the
  // block asked for again (or, after too many, the poll given up).
  void replyNotTied(const QString& why);
  // The read under way, sent again (its run of agreeing reads starts afresh).
  void readAgain();
  void readRecordBlock();
  // The first command of a poll.
  void readControlBlock();
  void dispatchReply(Step step, const QByteArray& reply);
  void resetResponseTimerWithRetrigger(bool retrigger);
  void responseTimeout();
  void processControlBlockReadForNextAddress(const QByteArray& reply);
  // Two reads in a row that agree: the block of the read under way.
  bool agreesWithReadBefore(const QByteArray& reply);
  void processReadData(const QByteArray& reply);
  void processRecheckedControlBlock(const QByteArray& reply);
  void storeDownload();
  // Whether the record being filled, read last, leaves room for a clear before it closes.
  bool clearIsAwayFromLogging() const;
  void processA5AfterClearing(const QByteArray& reply);
  void processA5AfterRefresh(const QByteArray& reply);
  void clearMemory();
  void refuseControlBlock(const QString& status, const QByteArray& reply);
  // Refuses an unsound block (the poll ends, counted as failed); true for a sound one.
  bool controlBlockIsSound(const FineOffsetProtocol::DecodedControlBlock& decoded, const QByteArray& reply);
  void failPoll(const QString& status);
  void endPoll();

  // ---- records (FineOffsetRecords.cpp) ----
  // Where a stored record's stamp keeps its place on the console: its address in the low 16 bits
  // and a CRC of its 16 bytes above them, which tells it from another record written there later.
  static qint64 storedRecordPosition(std::uint16_t address, const QByteArray& record);
  static std::optional<std::uint16_t> storedRecordAddress(const StationStamp& stamp);
  static quint16 storedRecordMark(const QByteArray& record);
  static std::optional<quint16> storedRecordMarkOf(const StationStamp& stamp);
  void processArchiveRecord(const FineOffsetProtocol::HistoryRecord& record, const QDateTime& time,
                            const StationStamp& stamp);
  void processRealTimeRecord(const FineOffsetProtocol::HistoryRecord& record);
  void setTwin(const QString& key, const std::optional<double>& value, const QDateTime& time,
               QList<CXProperty*>& list);
  struct RainStep {
    int counts = 0;        // the counter as believed (a glitch keeps the one before)
    double dayRain = 0.0;  // in
  };
  // One record's rain counter at `time`, followed from the reading before it (live or archived);
  // none for a record older than that reading.
  std::optional<RainStep> followRainCounter(int counts, const QDateTime& time);
  // The first record after a start goes on from the rain totals stored before it.
  void continueRainFromStore(const QDateTime& time);

  FineOffsetWeatherReporter reporter_;
  qint64 recordingIntervalInMinutes_ = 1;
  double totalRainAtStartOfDay_ = 0.0;

  bool recordingIntervalChanged_ = false;
  // The interval the clear under way writes, if it writes one.
  std::optional<qint64> intervalBeingWritten_;

  // The machine.
  Step step_ = Step::Idle;
  QByteArray inputBuffer_;  // the bytes of the reply the step waits for
  qsizetype bytesExpected_ = 0;
  // A command was sent and its reply is awaited.
  bool awaiting_ = false;
  // Runs while the console is drained; then `afterQuiet_` runs.
  ClockTimer* quietTimer_ = nullptr;  // a child of the agent
  std::function<void()> afterQuiet_;
  // The reply before, of a block read until two reads agree.
  std::optional<QByteArray> readBefore_;
  // The read under way must agree with a read of its own (not with the block before it).
  bool readTwice_ = false;
  // Replies of this poll that could not be tied to their reads.
  int untiedReplies_ = 0;
  // Times the control block was read again after the records and found moved on.
  int rechecks_ = 0;
  // The address of the record being filled, the last to read.
  std::uint16_t liveAddress_ = 0;
  // When the control block showed it being filled first.
  QDateTime liveSince_;
  // When the first of the reads that agreed came.
  QDateTime blockReadAt_;
  std::uint16_t currentPosition_ = 0;
  std::uint16_t firstRecord_ = 0;
  int numberOfPages_ = 0;
  int pagesLeft_ = 0;
  QList<QByteArray> recordArray_;
  QList<QDateTime> recordReadTimes_;  // when each of recordArray_ was read
  QByteArray first32Bytes_;
  std::optional<QDateTime> timeStamp_;
  double archivePageIncrement_ = 0.0;
  ClockTimer* pollTimer_ = nullptr;      // a child of the agent
  ClockTimer* timeoutTimer_ = nullptr;   // a child of the agent
  double pollIntervalSeconds_ = kPollIntervalSeconds;
  double responseTimeoutSeconds_ = kResponseTimeoutSeconds;
  // The control block of the download being read.
  FineOffsetProtocol::ControlBlock downloadBlock_;
  // The newest archive record stored, when the download being read starts at it.
  std::optional<StationStamp> downloadAfter_;
  // That record was not on the console: the next control block is read without it.
  bool storedRecordNotOnConsole_ = false;

  // The rain counter as last followed, for both kinds of record.
  struct RainReading {
    int counts = 0;
    QDateTime time;
  };
  std::optional<RainReading> rainReference_;
  bool rainContinued_ = false;

  // The twins, owned here; not in `properties`.
  ArchivedTwins twins_;
};
