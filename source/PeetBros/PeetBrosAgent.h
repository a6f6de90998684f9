#pragma once
// The station agent for the Peet Bros ULTIMETER. The station streams records on its own, so the
// agent has no poll timer: when the link is up it sends the opening command (optionally setting
// the station's clock first), then reads line after line for as long as the link lasts. Each
// line is decoded by PeetBrosProtocol, converted into the properties, completed with the
// derived values, pushed and reported.
//
// Link rules:
// - A link that ends with an error is opened again after a pause that starts at 5 s and doubles
//   up to 60 s with each failed attempt; the first line received puts it back to 5 s.
// - A link that delivers no line for 60 s shows "no data from station" and counts a failed
//   transaction, again after every further 60 s of silence. After 330 s of silence (longer than
//   the five minutes between records in packet mode) the link is given up and opened again
//   after the pause above: a network adapter that went away without a word, or a serial line
//   the system never reported as gone.
// - Through the serial bridge, a port that cannot be opened (missing, in use elsewhere) or that
//   hangs up (an unplugged adapter) ends the link with the port's error; the pauses above then
//   open it again until the port is back.
// - A record with a character that is not a hex digit in a field that is read counts one failed
//   transaction and sets nothing; the stream goes on with the next line. Lines of another kind,
//   and records too short (or in data logger mode too long) for their mode, are dropped.
//
// Everything runs on the main thread: the socket's callbacks, the watchdog and the reconnection
// pauses.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <memory>

#include "Agents/SerialNetworkAgent.h"
#include "Agents/WeatherReporter.h"
#include "PeetBrosProtocol.h"

class QTimer;
class CXProperty;

class PeetBrosAgent : public SerialNetworkAgent {
  Q_OBJECT
  Q_PROPERTY(bool syncTime READ syncTime WRITE setSyncTime NOTIFY settingsChanged)
  Q_PROPERTY(bool rainInTenthsOfMillimeter READ rainInTenthsOfMillimeter WRITE setRainInTenthsOfMillimeter NOTIFY
                 settingsChanged)

 public:
  enum : long { kWriteOpening = 0 };
  enum : long { kReadLines = 1 };

  static const QString kNoDataStatus;      // "no data from station"
  static constexpr double kWriteTimeoutSeconds = 2.0;
  static constexpr double kFirstReconnectDelaySeconds = 5.0;
  static constexpr double kLongestReconnectDelaySeconds = 60.0;
  static constexpr double kNoDataTimeoutSeconds = 60.0;
  static constexpr double kSilentLinkTimeoutSeconds = 330.0;

  // Runs `action` after `seconds`; tests put a hand-driven clock in its place.
  using Scheduler = std::function<void(double seconds, std::function<void()> action)>;

  PeetBrosAgent();
  ~PeetBrosAgent() override;

  // ---- initialisation and archive ------------------------------------------------------------
  void initCommon() override;
  bool initWithDB(DBManager* db) override;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;
  std::unique_ptr<SerialBridge> makeBridge() const override;

  // ---- driver contract -----------------------------------------------------------------------
  // The base's start; then real-time data is announced and the link opened (its result is
  // returned). No timer: the station sends by itself.
  OptionalError start() override;
  OptionalError stop() override;
  QList<CXProperty*> temperatureProperties() const override;
  QList<CXProperty*> rainProperties() const override;
  QList<CXProperty*> windProperties() const override;
  QList<CXProperty*> humidityProperties() const override;
  QString logComponent() const override { return QStringLiteral("Peet Bros. Agent"); }
  QVariantMap siteDictionary() const override;

  // ---- records (each takes the whole line, CR LF included) -------------------------------------
  // Dispatches a line on its first characters to one of the four record operations.
  void processLine(const QByteArray& line);
  void dataLoggerModeData(const QByteArray& line);
  void packetModeData(const QByteArray& line);
  void completeRecordModeData(const QByteArray& line);
  void completeHistoryModeData(const QByteArray& line);

  // ---- socket callbacks ----------------------------------------------------------------------
  void didConnectToHost(AsyncSocket& sock, const QString& host, quint16 port) override;
  void didWriteData(AsyncSocket& sock, long tag) override;
  void didReadData(AsyncSocket& sock, const QByteArray& data, long tag) override;
  void didDisconnect(AsyncSocket& sock) override;

  // ---- settings ------------------------------------------------------------------------------
  bool syncTime() const { return syncTime_; }
  void setSyncTime(bool on);
  // The station's rain counts are in 0.1 mm (a metric rain gauge), not 0.01 in.
  bool rainInTenthsOfMillimeter() const { return rainInTenthsOfMillimeter_; }
  void setRainInTenthsOfMillimeter(bool on);

  // ---- link state ----------------------------------------------------------------------------
  // The pause before the next reconnection attempt.
  double nextReconnectDelay() const { return nextReconnectDelay_; }
  bool reconnectPending() const { return reconnectPending_; }
  void setReconnectScheduler(Scheduler scheduler) { scheduler_ = std::move(scheduler); }
  double noDataTimeout() const { return noDataTimeout_; }
  void setNoDataTimeout(double seconds) { noDataTimeout_ = seconds; }
  double silentLinkTimeout() const { return silentLinkTimeout_; }
  void setSilentLinkTimeout(double seconds) { silentLinkTimeout_ = seconds; }
  const WeatherReporter& reporter() const override { return reporter_; }

 signals:
  void settingsChanged();

 private:
  void initializeProperties(KeyedUnarchiver* coder);
  CXProperty* live(const QString& key) const { return propertyForKey(key); }
  void applyRecord(PeetBrosProtocol::RecordMode mode, const QByteArray& line);
  void computeDerivedValues(PeetBrosProtocol::RecordMode mode);
  void takeLines();
  void reconnectLater();
  void reconnectNow();
  void armWatchdog();
  void stopWatchdog();
  // The watchdog's turn: "no data" after each no-data period of silence, the link given up
  // after the silent-link time-out.
  void checkSilence();
  void armWatchdog(double seconds);

  WeatherReporter reporter_;
  bool syncTime_ = false;
  bool rainInTenthsOfMillimeter_ = false;

  QByteArray lineBuffer_;
  double nextReconnectDelay_ = kFirstReconnectDelaySeconds;
  bool reconnectPending_ = false;
  // Counts stops and reconnection requests; a pause of an earlier one finds a different count.
  quint64 reconnectSerial_ = 0;
  Scheduler scheduler_;
  QTimer* watchdog_ = nullptr;  // a child of the agent
  double noDataTimeout_ = kNoDataTimeoutSeconds;
  double silentLinkTimeout_ = kSilentLinkTimeoutSeconds;
  // Since the link came up or its last line arrived.
  QElapsedTimer silence_;
  // The silence at which the next "no data" is due.
  double nextNoDataReport_ = 0.0;
};
