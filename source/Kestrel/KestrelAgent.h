#pragma once
// The station agent for the Kestrel 4000-series hand-held meters, paired as a Bluetooth serial
// port. On every tick of the poll timer the agent opens the link, asks for a snapshot of the
// current readings (S), takes the listing, pushes it and drops the link. On the first exchange
// after a start it can first set the meter's clock (D), then download the meter's stored log (B)
// as archive records and clear the meter's memory afterwards (A).
//
// A listing is a code line, a unit line and data lines, each ending in CR LF, closed by the
// prompt "> ". The agent reads each line's first two bytes to tell the prompt from a line, then
// the rest of the line. Data lines of the log go to the archived twins and are stored under the
// meter's time; data lines of a snapshot go to the live properties and are pushed.
//
// Every reply has its time-out (the read time-out, 10 s, except 10 s fixed after A); a reply
// that does not come, or any other socket error, ends the exchange as a failed transaction, and
// the next tick starts over (with D or B again while the first listing of the run has not ended).
//
// Everything runs on the main thread. The half second before S is a timer continuation, never
// a nested event loop.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "Agents/ArchivedTwins.h"
#include "Agents/SerialNetworkAgent.h"
#include "Agents/WeatherReporter.h"
#include "KestrelProtocol.h"

class QTimer;
class CXProperty;

class KestrelAgent : public SerialNetworkAgent {
  Q_OBJECT
  Q_PROPERTY(bool obtainArchive READ obtainArchive WRITE setObtainArchive NOTIFY settingsChanged)
  Q_PROPERTY(bool clearArchive READ clearArchive WRITE setClearArchive NOTIFY settingsChanged)
  Q_PROPERTY(bool syncTimeToMac READ syncTimeToMac WRITE setSyncTimeToMac NOTIFY settingsChanged)

 public:
  enum WriteTag : long { kWriteClock = 1, kWriteSnapshot = 2, kWriteLog = 3, kWriteClear = 4 };
  enum ReadTag : long {
    kReadClockAck = 1,
    kReadLineRest = 5,
    kReadEcho = 6,
    kReadPromptAfterEcho = 7,
    kReadLineStart = 8,
    kReadPromptAfterClear = 9,
  };

  static const QString kSerialName;  // "Bluetooth Serial Port"
  static constexpr double kConnectTimeoutSeconds = 2.0;
  static constexpr double kClearTimeoutSeconds = 10.0;
  static constexpr int kSnapshotDelayMs = 500;
  // A clear erases what the meter logs while it runs: "A" goes out only when the newest record
  // listed is the meter's latest and no record falls due from the snapshot after the listing
  // until this span has passed (its prompt awaited for kClearTimeoutSeconds, the clock read to
  // the second; LogClearTiming).
  static constexpr qint64 kClearSpanSeconds = 20;
  // The records the meter's log holds; once full it logs nothing until it is cleared.
  static constexpr qint64 kLogCapacity = 2000;

  KestrelAgent();
  ~KestrelAgent() override;

  // ---- initialisation and archive ------------------------------------------------------------
  void initCommon() override;
  bool initWithDB(DBManager* db) override;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;
  std::unique_ptr<SerialBridge> makeBridge() const override;

  // ---- driver contract -----------------------------------------------------------------------
  // The base's start; then a fresh run (no log read, first exchange to come) and the poll timer
  // at the poll interval, fired at once.
  OptionalError start() override;
  OptionalError stop() override;
  QList<CXProperty*> temperatureProperties() const override;
  // The meter has no rain gauge: nothing.
  QList<CXProperty*> rainProperties() const override;
  QList<CXProperty*> windProperties() const override;
  QList<CXProperty*> humidityProperties() const override;
  QString logComponent() const override { return QStringLiteral("Kestrel"); }
  QVariantMap siteDictionary() const override;

  // One poll: opens the link; does nothing while the previous exchange still holds it.
  void poll();
  // One complete listing line (CR LF included): codes, units, or a data line.
  void processData(const QByteArray& line);

  // ---- socket callbacks ----------------------------------------------------------------------
  void didConnectToHost(AsyncSocket& sock, const QString& host, quint16 port) override;
  void didWriteData(AsyncSocket& sock, long tag) override;
  void didReadData(AsyncSocket& sock, const QByteArray& data, long tag) override;
  void didDisconnect(AsyncSocket& sock) override;

  // ---- settings and run state ----------------------------------------------------------------
  bool obtainArchive() const { return obtainArchive_; }
  void setObtainArchive(bool on);
  bool clearArchive() const { return clearArchive_; }
  void setClearArchive(bool on);
  bool syncTimeToMac() const { return syncTimeToMac_; }
  void setSyncTimeToMac(bool on);
  bool firstPoll() const { return firstPoll_; }
  bool archiveObtained() const { return archiveObtained_; }
  // The log is wanted and not yet read in this run: listings go to the twins.
  bool archiveMode() const { return obtainArchive_ && !archiveObtained_; }
  qint64 lineCount() const { return lineCount_; }
  QStringList headerFields() const { return headerFields_; }
  QStringList unitFields() const { return unitFields_; }
  const QTimer* pollTimer() const { return pollTimer_; }
  const WeatherReporter& reporter() const override { return reporter_; }
  // How long the prompt after A is awaited (kClearTimeoutSeconds; tests shorten it).
  void setClearTimeout(double seconds) { clearTimeoutSeconds_ = seconds; }

  // The archived twin of a live property; nullptr for an unknown key.
  CXProperty* archivedTwin(const QString& liveKey) const { return twins_.twin(liveKey); }
  // The 21 twins in the order of the live properties.
  QList<CXProperty*> archivedProperties() const;

 signals:
  void settingsChanged();

 private:
  void initializeProperties(KeyedUnarchiver* coder);
  CXProperty* live(const QString& key) const { return propertyForKey(key); }
  // Status text, progress step and log line, applied on a later turn of the main loop.
  void queueStep(const QString& status, double progressStep);
  void sendClock();
  void sendDataCommand();
  void sendLog();
  void sendSnapshot();
  void sendClear();
  void readLineStart();
  void listingEnded();
  // The log is cleared when no record the meter logs can go with it; otherwise it is listed again
  // once the record that falls due is written, and asked about again.
  void clearWhenNoRecordFallsDue();
  // A record of the log at the meter's `time`: where its series of records stands.
  void noteLogTime(const QDateTime& time);
  // `line`: the data line as the meter sent it.
  void processDataLine(const QStringList& values, const QByteArray& line);
  void applyReading(CXProperty& property, const KestrelProtocol::Reading& reading, bool archived);

  WeatherReporter reporter_;
  bool obtainArchive_ = false;
  bool clearArchive_ = false;
  bool syncTimeToMac_ = false;
  bool firstPoll_ = true;
  bool archiveObtained_ = false;
  double clearTimeoutSeconds_ = kClearTimeoutSeconds;
  qint64 lineCount_ = 0;
  QStringList headerFields_;
  QStringList unitFields_;
  QByteArray lineStart_;
  QTimer* pollTimer_ = nullptr;  // a child of the agent
  // Counts links and stops; a continuation of an earlier one finds a different count.
  quint64 exchangeSerial_ = 0;

  ArchivedTwins twins_;
  // The snapshot under way follows the log, for the meter's clock before a clear.
  bool clockSnapshot_ = false;
  // The meter's clock minus the computer's, in seconds, from that snapshot, and its time there.
  std::optional<qint64> meterClockOffsetSeconds_;
  std::optional<qint64> snapshotMeterSeconds_;
  // When the log was asked for (the computer's clock), its newest record's time and the shortest
  // step between its records (the meter's clock), and how many listings of this download waited
  // for a record before a clear.
  QDateTime listingAskedAt_;
  QDateTime listingEndedAt_;
  std::optional<QDateTime> newestLogTime_;
  std::optional<qint64> logIntervalSeconds_;
  int listingsForClear_ = 0;
  // The data lines of the last log listed.
  qint64 listedLogRecords_ = 0;
};
