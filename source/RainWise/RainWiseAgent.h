#pragma once
// What the two RainWise loggers (CC-3000 and WS-2000) share: both read the MK-III sensor assembly
// and give the same twelve properties, each with an archived twin that carries the values of log
// records; the same settings for the log (download once per start, clear after a complete
// download, set the logger's clock), the same archive keys, site dictionary and property groups,
// and a poll timer that opens one exchange per tick.
//
// Log records go to the database through the agent's archive store (ArchiveStore.h): only those
// the site does not hold, known by the logger's stamp and the listing line, so a download that is
// cut off and asked for again from the beginning stores no record twice, records logged after
// its clock was set back are stored all the same, and live rows (stamped by the computer's
// clock) never hide a record. The logger's memory is cleared only when every record of the
// listing is committed.
//
// Everything runs on the main thread.

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Agents/ArchivedTwins.h"
#include "Agents/LogClearTiming.h"
#include "Agents/SerialNetworkAgent.h"

class QTimer;
class CXProperty;

class RainWiseAgent : public SerialNetworkAgent {
  Q_OBJECT
  Q_PROPERTY(bool obtainArchive READ obtainArchive WRITE setObtainArchive NOTIFY settingsChanged)
  Q_PROPERTY(bool clearArchive READ clearArchive WRITE setClearArchive NOTIFY settingsChanged)
  Q_PROPERTY(bool syncTimeToMac READ syncTimeToMac WRITE setSyncTimeToMac NOTIFY settingsChanged)

 public:
  RainWiseAgent();
  ~RainWiseAgent() override;

  // ---- driver contract -----------------------------------------------------------------------
  // The base's start; then a poll timer of the poll interval, fired at once.
  OptionalError start() override;
  // Stops the timer, commits the download so far, then the base's stop.
  OptionalError stop() override;
  QList<CXProperty*> temperatureProperties() const override;
  QList<CXProperty*> rainProperties() const override;
  QList<CXProperty*> windProperties() const override;
  QList<CXProperty*> humidityProperties() const override;
  QVariantMap siteDictionary() const override;
  void didDisconnect(AsyncSocket& sock) override;
  // A port that did not open is tried again at the end of its wait as at a poll: the attempt
  // opens an exchange of its own, as a poll does.
  void retryPort() override { poll(); }

  // ---- properties ------------------------------------------------------------------------------
  CXProperty* relativeBarometricPressure() const { return live(QStringLiteral("relativeBarometricPressure")); }
  CXProperty* indoorTemperature() const { return live(QStringLiteral("indoorTemperature")); }
  CXProperty* temperature() const { return live(QStringLiteral("temperature")); }
  CXProperty* dewPoint() const { return live(QStringLiteral("dewPoint")); }
  CXProperty* heatIndex() const { return live(QStringLiteral("heatIndex")); }
  CXProperty* humidity() const { return live(QStringLiteral("humidity")); }
  CXProperty* windSpeed() const { return live(QStringLiteral("windSpeed")); }
  CXProperty* windChill() const { return live(QStringLiteral("windChill")); }
  CXProperty* windGust() const { return live(QStringLiteral("windGust")); }
  CXProperty* windDirection() const { return live(QStringLiteral("windDirection")); }
  CXProperty* dayRain() const { return live(QStringLiteral("dayRain")); }
  CXProperty* stationBattery() const { return live(QStringLiteral("stationBattery")); }
  // The archived twin of a property (same key, kind and name), or nullptr.
  CXProperty* archivedTwin(const QString& liveKey) const { return twins_.twin(liveKey); }
  // The twelve twins in the properties' archive order.
  QList<CXProperty*> archivedProperties() const;

  // ---- settings --------------------------------------------------------------------------------
  bool obtainArchive() const { return obtainArchive_; }
  void setObtainArchive(bool on);
  bool clearArchive() const { return clearArchive_; }
  void setClearArchive(bool on);
  bool syncTimeToMac() const { return syncTimeToMac_; }
  void setSyncTimeToMac(bool on);

  // The poll timer; none while stopped.
  const QTimer* pollTimer() const { return pollTimer_; }
  // Log lines refused for a bad checksum, a record time that does not read, or a record already
  // stored, since the agent was made.
  quint64 badChecksumLines() const { return badChecksumLines_; }
  quint64 unreadableTimeLines() const { return unreadableTimeLines_; }
  quint64 alreadyStoredRecords() const { return alreadyStoredRecords_; }
  // A listing that refused a record for its checksum is asked for again (at the next poll) this
  // many times before the record is given up.
  static constexpr int kListingRetriesForARefusedRecord = 3;

 signals:
  void settingsChanged();

 protected:
  // One exchange: open the link and start the conversation.
  virtual void poll() = 0;
  // Called by start() after the base's start succeeded, before the first poll.
  virtual void prepareForStart() {}

  CXProperty* live(const QString& key) const { return propertyForKey(key); }
  // Makes the properties missing after decoding (or all of them for a new site) and the twins.
  void initializeProperties(KeyedUnarchiver* coder);
  // "obtainArchive", "clearArchive", "syncTimeToMac"; then (after the driver's own keys)
  // the properties and the twins.
  void encodeLogSettings(KeyedArchiver& coder) const;
  void decodeLogSettings(KeyedUnarchiver& coder);
  void encodePropertiesAndTwins(KeyedArchiver& coder) const;

  // ---- log downloads ----
  // A listing begins: the records the site holds are skipped.
  void beginStoringArchive();
  // The moment of a record of this listing stamped `date` `time` by the logger's clock, which
  // keeps local time: in the hour repeated when summer time ends, the pass after the record before
  // it (or after the newest one stored, for the first). `firstMoment` is the earliest moment the
  // stamp names, as the decoder found it; the stamp is looked at again only when that one is not
  // after the record before (a repeated hour, a clock set back).
  QDateTime recordMoment(const QDate& date, const QTime& time, const QDateTime& firstMoment);
  // False (and counted) for a record already stored, or for any record after one refused for its
  // checksum (so the refused one is asked for again with the next listing). `line` is the
  // record's listing line as the logger sent it, which tells it from another of the same time.
  bool isNewRecord(const QDateTime& time, const QByteArray& line);
  // The archived twin of `liveKey` set to `value` at `time` (invalid without a value), appended to
  // `twins` when it holds a valid value that changed; nothing for a key without a twin.
  void setArchivedTwin(QList<CXProperty*>& twins, const QString& liveKey, const std::optional<double>& value,
                       const QDateTime& time) const;
  // Stores one record, stamped `time` by the logger: the twins setArchivedTwin() collected.
  void storeArchivedTwins(const QDateTime& time, const QByteArray& line, const QList<CXProperty*>& twins);
  // A record refused for its checksum: nothing after it is stored in this listing.
  void refuseRecordForChecksum();
  // Commits the records stored so far (the link ended, or the agent stopped).
  void finishStoringArchive();
  // The end of the listing: commits and answers whether the logger's memory may be cleared (every
  // record stored, none refused). False leaves the archive to be asked for again.
  bool completeStoringArchive();
  // The last listing completed had a record refused for its checksum.
  bool listingRefusedARecord() const { return listingRefusedARecord_; }
  void countUnreadableTimeLine() { ++unreadableTimeLines_; }
  // After a complete listing, by `check` (its listingsSoFar filled here from `listingsWaited`,
  // the listings of this download that waited for a record): `clear` when the memory is full, or
  // holds only what was listed and no record falls due before the clear ends, or would fill
  // before a later start (LogClearTiming); `listTail` (for a logger that lists its newest
  // records) when a count shows records beyond the listing; otherwise `listAgain` at the time
  // that lets the next listing end just after a logging moment, or, after the download's last
  // listing, `keep`. A memory kept, or cleared though it may have held records not listed, is
  // the agent's standing notice until the next download decides again.
  struct ClearSteps {
    std::function<void()> clear;
    std::function<void()> listAgain;
    std::function<void()> keep;
    std::function<void(qint64 newestRecords)> listTail;
  };
  void timeMemoryClear(LogClearTiming::ClearCheck check, int& listingsWaited, const ClearSteps& steps);
  // A new download: no tail listed yet.
  void beginClearDecision() { tailListingsForClear_ = 0; }
  // The logger's clock now, as wall-clock seconds, for a clock `loggerClockOffsetSeconds` ahead of
  // the computer's local one.
  static qint64 loggerWallSeconds(qint64 loggerClockOffsetSeconds);

  // ---- download progress ----
  // The status follows a listing at the pace of the eye rather than record by record: a status
  // (and at the default log level a log line) per record would cost more than storing it. The
  // progress goes from the bar's position at beginDownloadProgress() by `increment` a record.
  static constexpr int kDownloadProgressIntervalMs = 250;
  void beginDownloadProgress(double increment);
  // Shows record `done` of `total` (the text made by `status`) when kDownloadProgressIntervalMs
  // have passed since the last one shown, and always the first and the last (`done` >= `total`,
  // or `force`).
  void showDownloadProgress(qint64 done, qint64 total, const std::function<QString()>& status, bool force = false);

  // ---- exchanges ----
  // Runs `step` after `milliseconds` while the same exchange is still open (a ClockTimer, which
  // tests move).
  void continueLater(int milliseconds, std::function<void()> step);
  // Ends the exchange: commits a running download, then drops the link.
  void endExchange();
  quint64 exchangeSerial() const { return exchangeSerial_; }
  void newExchange() { ++exchangeSerial_; }
  static QString hex(const QByteArray& bytes);

 private:
  QTimer* pollTimer_ = nullptr;  // a child of the agent
  bool obtainArchive_ = false;
  bool clearArchive_ = false;
  bool syncTimeToMac_ = false;
  ArchivedTwins twins_;
  bool refusedInListing_ = false;
  std::optional<QDateTime> previousRecordMoment_;
  bool listingRefusedARecord_ = false;
  double downloadProgressBase_ = 0.0;
  double downloadProgressIncrement_ = 0.0;
  QElapsedTimer downloadProgressShown_;
  qint64 downloadProgressShownRecord_ = -1;
  int listingsWithARefusedRecord_ = 0;
  int tailListingsForClear_ = 0;
  quint64 exchangeSerial_ = 0;
  quint64 badChecksumLines_ = 0;
  quint64 unreadableTimeLines_ = 0;
  quint64 alreadyStoredRecords_ = 0;
};
