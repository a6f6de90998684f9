#pragma once
// The station agent for the Fine Offset family of USB consoles (the WS-1080 and the brands it is
// sold under). The console is a HID device that exposes its memory and never speaks unasked; the
// bytes themselves are read and written by FineOffsetProtocol.
//
// Every 48 seconds while the console is plugged in, a poll reads the control block, then every
// record the console holds since the last poll, oldest first, ending with the record the console
// is filling now at its current address. The older records are stored under their own past times
// (dated backwards from the download's start by each record's delay) and the newest becomes the
// current conditions. Only then, and only after a poll that read records, is the console's
// history cleared (control block written back with no records, then the refresh flag), so a
// failure between the two never loses a record, and an idle poll never wears the console's memory.
//
// Steps: one command at a time; a reply may come in any number of input reports and completes
// when the step's byte count has arrived. Every step has a 10-second response timer; a reply that
// arrives while no step waits for it (after a time-out, a stop or an unplug) is dropped, never
// taken as the answer to a later command.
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
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ArchiveStore.h"
#include "FineOffset/FineOffsetProtocol.h"
#include "FineOffset/FineOffsetWeatherReporter.h"
#include "USBAgent.h"

class QTimer;
class CXProperty;

class FineOffsetAgent : public USBAgent {
  Q_OBJECT

 public:
  static constexpr double kPollIntervalSeconds = 48.0;
  static constexpr double kResponseTimeoutSeconds = 10.0;

  // The machine's state: which reply the agent waits for.
  enum class Step { Idle, ControlBlock, Record, Clearing, Refreshing };

  FineOffsetAgent();
  ~FineOffsetAgent() override;

  // ---- initialisation and archive ------------------------------------------------------------
  QString archiveClassName() const override { return QStringLiteral("FineOffsetAgent"); }
  void initCommon() override;
  bool initWithDB(DBManager* db) override;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  // ---- driver contract -----------------------------------------------------------------------
  OptionalError start() override;
  OptionalError stop() override;
  QStringList instrumentWindowClasses() const override;
  QString agentName() const override;
  QString agentDescription() const override;
  QString agentImage() const override;
  QString viewControllerClass() const override;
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
  void setRecordingIntervalInMinutes(qint64 minutes);
  double totalRainAtStartOfDay() const { return totalRainAtStartOfDay_; }
  void setTotalRainAtStartOfDay(double inches) { totalRainAtStartOfDay_ = inches; }

  Step step() const { return step_; }
  const QTimer* pollTimer() const { return pollTimer_; }
  bool responseTimerActive() const;
  std::uint16_t currentPosition() const { return currentPosition_; }
  std::uint16_t firstRecord() const { return firstRecord_; }
  int numberOfPages() const { return numberOfPages_; }
  const QList<QByteArray>& recordArray() const { return recordArray_; }
  std::optional<QDateTime> timeStamp() const { return timeStamp_; }
  double archivePageIncrement() const { return archivePageIncrement_; }
  const FineOffsetWeatherReporter& reporter() const { return reporter_; }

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
  // when the records follow it on the console: they are then dated on from its time, so a
  // record keeps the time it was first given. Answers whether every record is in the file (only then
  // may the console be cleared). The poll calls it; the benchmark too.
  bool processDownloadedRecords(const QList<QByteArray>& records, const QDateTime& downloadStart,
                                const std::optional<StationStamp>& after = std::nullopt,
                                std::uint16_t firstAddress = FineOffsetProtocol::kFirstRecordAddress);

 private:
  // ---- properties (FineOffsetAgentProperties.cpp) ----
  void initializeProperties(KeyedUnarchiver* coder);
  CXProperty* live(const QString& key) const { return propertyForKey(key); }

  // ---- the machine (FineOffsetAgent.cpp) ----
  void readBlockFromAddress(std::uint16_t address);
  void writeByte(std::uint8_t value, std::uint16_t address);
  void writeBlock(const QByteArray& block, std::uint16_t address);
  // Sends the reports of one command; false when one could not be sent.
  bool sendReports(const QList<QByteArray>& reports);
  void expectReply(Step step, qsizetype bytes);
  void resetResponseTimerWithRetrigger(bool retrigger);
  void responseTimeout();
  void processControlBlockReadForNextAddress(const QByteArray& reply);
  void processReadData(const QByteArray& reply);
  void processA5AfterClearing(const QByteArray& reply);
  void processA5AfterRefresh(const QByteArray& reply);
  void clearMemory();
  void refuseControlBlock(const QString& status, const QByteArray& reply);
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

  FineOffsetWeatherReporter reporter_;
  qint64 recordingIntervalInMinutes_ = 1;
  double totalRainAtStartOfDay_ = 0.0;

  // The machine.
  Step step_ = Step::Idle;
  QByteArray inputBuffer_;
  qsizetype bytesExpected_ = 0;
  std::uint16_t currentPosition_ = 0;
  std::uint16_t firstRecord_ = 0;
  int numberOfPages_ = 0;
  int pagesLeft_ = 0;
  QList<QByteArray> recordArray_;
  QByteArray first32Bytes_;
  std::optional<QDateTime> timeStamp_;
  double archivePageIncrement_ = 0.0;
  QTimer* pollTimer_ = nullptr;      // a child of the agent
  QTimer* timeoutTimer_ = nullptr;   // a child of the agent
  double pollIntervalSeconds_ = kPollIntervalSeconds;
  double responseTimeoutSeconds_ = kResponseTimeoutSeconds;
  // The newest archive record stored, when the download being read starts at it.
  std::optional<StationStamp> downloadAfter_;
  // That record was not on the console: the next control block is read without it.
  bool storedRecordNotOnConsole_ = false;

  // The twins, owned here; not in `properties`.
  std::vector<std::unique_ptr<CXProperty>> twins_;
  QHash<QString, CXProperty*> twinsByLiveKey_;
};
