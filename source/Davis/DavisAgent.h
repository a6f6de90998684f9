#pragma once
// The station agent for Davis Vantage Pro, Vantage Pro2, Vantage Vue and Weather Envoy consoles
// behind a WeatherLink data logger (USB, serial or IP). It holds the conversation with the
// console; the bytes themselves are read and written by DavisProtocol.
//
// One connection per poll. On each connection the agent wakes the console, then sends one
// command at a time, each chosen by doNextOperation() from what the agent still has to ask or
// set, and ends with the live record (LOOP, or LOOP and LOOP2) or an archive download. Every
// step is a tagged write whose completion starts the tagged read its command expects; the read's
// completion hands the bytes to the step's handler, and a read that times out applies the step's
// fall-back before the link ends. Pauses the console needs (after SETTIME and CLRLOG) are timer
// continuations, never nested event loops.
//
// Console facts, asked once per start before anything else: the firmware version and date, the
// model, and the console's own setup (the rain collector, the month its rain year starts and its
// archive period), which decides the size of a rain click. A setup answer that does not pass is
// asked for again at the next connection, until the console answers (or has let the read time out
// three times in this start, when the rainTipInMM setting stands in). Until then no rain is
// stored, live or archived, unless the setting names the 0.2 mm collector, and the log is not
// downloaded.
//
// Link rules: a read time-out while waking the console or asking its firmware ends the
// connection and opens the next one at once, three attempts in all ("Getting station's attention
// (attempt n of 3)."); the third time-out is reported as one failed transaction and the next poll
// starts over with attempt 1.
//
// Archive download: DMPAFT asks for what the console logged after the last record stored, page
// by page, into the archive store; CLRLOG follows when the settings ask for it and no record can
// fall due during the clear (DavisArchiveDownload.h). The live properties and their archived twins
// are made from one table (DavisProperties.h).
//
// The archive interval (SETPER) erases the console's log: it is sent only when the console's own
// interval differs from the chosen one, and only right after the log has been read on the same
// connection.
//
// Settings requests (barometer, year rain and ET, backlight) on a stopped agent start it for one
// connection and stop it once answered; on a running agent they go with its next connection and
// the agent goes on polling.
//
// Everything runs on the main thread: the poll timer, the socket's callbacks and the
// continuations.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Agents/ArchiveStore.h"
#include "Agents/SerialNetworkAgent.h"
#include "DavisArchiveDownload.h"
#include "DavisArchiveLink.h"
#include "DavisProperties.h"
#include "DavisProtocol.h"
#include "DavisWeatherReporter.h"

class ClockTimer;
class CXProperty;

class DavisAgent : public SerialNetworkAgent, public DavisArchiveLink, public DavisDownloadReport {
  Q_OBJECT
  Q_PROPERTY(bool syncTimeToMac READ syncTimeToMac WRITE setSyncTimeToMac NOTIFY settingsChanged)
  Q_PROPERTY(bool sendArchiveInterval READ sendArchiveInterval WRITE setSendArchiveInterval NOTIFY settingsChanged)
  Q_PROPERTY(QString barometerToSend READ barometerToSend WRITE setBarometerToSend NOTIFY settingsChanged)
  Q_PROPERTY(QString yearRainToSend READ yearRainToSend WRITE setYearRainToSend NOTIFY settingsChanged)
  Q_PROPERTY(QString yearETToSend READ yearETToSend WRITE setYearETToSend NOTIFY settingsChanged)
  Q_PROPERTY(bool haveSolarSensor READ haveSolarSensor WRITE setHaveSolarSensor NOTIFY settingsChanged)
  Q_PROPERTY(bool obtainArchive READ obtainArchive WRITE setObtainArchive NOTIFY settingsChanged)
  Q_PROPERTY(bool clearArchive READ clearArchive WRITE setClearArchive NOTIFY settingsChanged)
  Q_PROPERTY(bool rainTipInMM READ rainTipInMM WRITE setRainTipInMM NOTIFY settingsChanged)
  Q_PROPERTY(qint64 archiveInterval READ archiveInterval WRITE setArchiveInterval NOTIFY settingsChanged)

 public:
  // Write tags: DavisArchiveLink::WriteTag.
  // Read tags: which handler a completed read goes to.
  enum ReadTag : long {
    kReadWakeUp = 1,
    kReadTest = 2,
    kReadBar = 3,
    kReadSettimeAck = 5,
    kReadSettimeBlockAck = 6,
    kReadWrd = 8,
    kReadVerOk = 9,
    kReadVerLine = 10,
    kReadNverOk = 11,
    kReadNverLine = 12,
    kReadSetperFirstByte = 13,
    kReadPage = 14,
    kReadDmpaftAck = 15,
    kReadArchiveHeader = 16,
    kReadLoopAck = 17,
    kReadLoopData = 18,
    kReadLps2Data = 19,
    kReadClrlog = 20,
    kReadPutrain = 21,
    kReadPutet = 22,
    kReadLamps0 = 23,
    kReadLamps1 = 24,
    kReadSetperLine = 25,  // the rest of an "OK" answer to SETPER
    kReadConsoleSetup = 26,
    kReadBarLine = 27,  // the rest of an "OK" answer to BAR=
    kReadGettime = 28,
  };

  static const QString kAgentShortName;    // "Davis"
  static const QString kSerialLoggerName;  // "WeatherLink Serial Data Logger"
  static const QString kIPLoggerName;      // "WeatherLinkIP Data Logger"
  static const QString kUSBLoggerName;     // "WeatherLink USB Data Logger"
  // The WeatherLink USB data logger is a Silicon Labs CP210x bridge: its ports are the ones on a
  // device of this USB vendor, whatever the product number.
  static constexpr quint16 kUSBLoggerVendorID = 0x10C4;
  static constexpr quint32 kWeatherLinkIPPort = 22222;
  static constexpr double kConsoleTimeoutSeconds = 5.0;
  static constexpr double kConnectTimeoutSeconds = 2.0;
  static constexpr double kLoop2TimeoutSeconds = 10.0;
  static constexpr double kClrlogTimeoutSeconds = 40.0;
  // kClrlogSpanSeconds and kMaxPageResends: DavisArchiveLink.
  static constexpr int kWakeUpAttempts = 3;

  DavisAgent();
  ~DavisAgent() override;

  // ---- initialisation and archive ------------------------------------------------------------
  void initCommon() override;
  bool initWithDB(DBManager* db) override;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  std::unique_ptr<SerialBridge> makeBridge() const override;
  // A port that did not open is tried again at the end of its wait as at a poll.
  void retryPort() override { poll(); }

  // ---- driver contract -----------------------------------------------------------------------
  // Starts polling: one poll timer (re)started at the poll interval (3.0 s runs as 2.5 s) and
  // fired at once. The console facts and the once-per-start marks are cleared, so the first
  // connection asks NVER, VER and WRD again.
  OptionalError start() override;
  OptionalError stop() override;
  void setToEnglishUnits() override;
  QList<CXProperty*> temperatureProperties() const override;
  QList<CXProperty*> rainProperties() const override;
  QList<CXProperty*> windProperties() const override;
  QList<CXProperty*> humidityProperties() const override;
  QString logComponent() const override { return QStringLiteral("Davis Agent"); }
  QVariantMap siteDictionary() const override;
  // Sites of earlier versions listed the archive records stored in "DavisArchiveRecords" (their
  // seconds and the rain totals reached with each) beside the stamp of the last one in
  // "DavisArchiveDownload": both become the store's list, and go.
  bool adoptEarlierArchiveTables(ArchiveStore& store) override;
  static QString agentShortName() { return kAgentShortName; }

  // ---- settings actions (the settings pane) ----------------------------------------------------
  // Each raises its one-request flag and starts the agent; the first connection sends the
  // command and its answer stops the agent again. A field that is empty, not a number or out of
  // the console's range sends nothing and says why in the status.
  void sendArchiveIntervalToStation();  // opens one connection; the agent is not started
  void sendYearRainToStation();
  void sendYearETToStation();
  void sendBaroElevToStation();
  void turnLampOff();
  void turnLampOn();

  // ---- the console's CRC ---------------------------------------------------------------------
  static bool crcForData(const char* bytes, qsizetype length);
  static quint16 computeCRCForData(const char* bytes, qsizetype length);

  // ---- socket callbacks ----------------------------------------------------------------------
  void didConnectToHost(AsyncSocket& sock, const QString& host, quint16 port) override;
  void didWriteData(AsyncSocket& sock, long tag) override;
  void didReadData(AsyncSocket& sock, const QByteArray& data, long tag) override;
  double shouldTimeoutReadWithTag(AsyncSocket& sock, long tag, double elapsed, qsizetype bytesDone) override;
  void didDisconnect(AsyncSocket& sock) override;

  // ---- fields --------------------------------------------------------------------------------
  std::optional<QString> stationType() const { return stationType_; }
  std::optional<QString> firmwareVersion() const { return firmwareVersion_; }
  std::optional<QString> firmwareVersionDate() const { return firmwareVersionDate_; }
  std::optional<QString> firmwareVersionStatus() const { return firmwareVersionStatus_; }
  // The console's setup as read at the first connection of a start; fields the console could not
  // give are empty (an empty setup when it could not be asked).
  std::optional<DavisProtocol::ConsoleSetup> consoleSetup() const { return consoleSetup_; }
  // The console's rain collector, else the one the rainTipInMM setting names.
  DavisProtocol::RainCollector rainCollector() const;
  // The collector rain is stored with: the console's; the setting's when it names the 0.2 mm
  // collector, or when the console answered without one or could not be asked; none while the
  // console is still to be asked.
  std::optional<DavisProtocol::RainCollector> knownRainCollector() const;
  // Consecutive read time-outs of the setup read in this start; at three it is not asked again.
  static constexpr int kConsoleSetupAttempts = 3;
  bool supportsLPS() const { return supportsLPS_; }
  void setSupportsLPS(bool on) { supportsLPS_ = on; }

  bool syncTimeToMac() const { return syncTimeToMac_; }
  void setSyncTimeToMac(bool on);
  bool sendArchiveInterval() const { return sendArchiveInterval_; }
  void setSendArchiveInterval(bool on);
  bool timeSuccessfullySynced() const { return timeSuccessfullySynced_; }
  bool archiveIntervalSuccessfullySet() const { return archiveIntervalSuccessfullySet_; }
  QString barometerToSend() const { return barometerToSend_; }
  void setBarometerToSend(const QString& text);
  QString yearRainToSend() const { return yearRainToSend_; }
  void setYearRainToSend(const QString& text);
  QString yearETToSend() const { return yearETToSend_; }
  void setYearETToSend(const QString& text);
  bool haveSolarSensor() const { return haveSolarSensor_; }
  // Also shows or hides the solar, UV and evapotranspiration properties.
  void setHaveSolarSensor(bool on);
  bool obtainArchive() const { return obtainArchive_; }
  void setObtainArchive(bool on);
  bool clearArchive() const { return clearArchive_; }
  void setClearArchive(bool on);
  bool rainTipInMM() const { return rainTipInMM_; }
  void setRainTipInMM(bool on);
  qint64 archiveInterval() const { return archiveInterval_; }
  void setArchiveInterval(qint64 minutes);

  // The one-request flags.
  bool sendBarometer() const { return sendBarometer_; }
  bool sendYearRain() const { return sendYearRain_; }
  bool sendYearET() const { return sendYearET_; }
  bool sendLampState0() const { return sendLampState0_; }
  bool sendLampState1() const { return sendLampState1_; }

  qint64 wakeupCount() const { return wakeupCount_; }
  long readTag() const { return readTag_; }
  long writeTag() const { return writeTag_; }
  // The poll timer; none while stopped.
  const ClockTimer* pollTimer() const { return pollTimer_; }
  QByteArray lastLOOP() const { return lastLOOP_; }
  QByteArray lastLOOP2() const { return lastLOOP2_; }
  // The archive download's (DavisArchiveDownload).
  const QList<QByteArray>& archivedPages() const { return archiveDownload_.archivedPages(); }
  QByteArray DMPAFTResponse() const { return archiveDownload_.DMPAFTResponse(); }
  quint64 numberOfPages() const { return archiveDownload_.numberOfPages(); }
  quint64 pageCount() const { return archiveDownload_.pageCount(); }
  quint64 firstValidRecord() const { return archiveDownload_.firstValidRecord(); }
  double archivePageIncrement() const { return archiveDownload_.archivePageIncrement(); }
  // Battery good (bit clear) for transmitters 1 to 8.
  bool sensorStatus(int transmitter) const;
  const DavisWeatherReporter& reporter() const override { return reporter_; }

  // The archived twin of a live property (same key, kind and name); nullptr for a live property
  // without one.
  CXProperty* archivedTwin(const QString& liveKey) const;
  // The 35 twins in their declaration order.
  QList<CXProperty*> archivedProperties() const;
  // Sends `reset` to every twin.
  void resetArchivedProperties();

  // The agent's own members that the log download reports through (DavisDownloadReport).
  void logMessage(int level, const QString& message) const override { WeatherAgent::logMessage(level, message); }
  double progress() const override { return WeatherAgent::progress(); }
  void updateStatus(const QString& status, double progress, int logLevel) override {
    WeatherAgent::updateStatus(status, progress, logLevel);
  }
  void willBeginObtainingArchivedData() override { WeatherAgent::willBeginObtainingArchivedData(); }
  void willEndObtainingArchivedData() override { WeatherAgent::willEndObtainingArchivedData(); }
  void willBeginObtainingRealTimeData() override { WeatherAgent::willBeginObtainingRealTimeData(); }

 signals:
  void settingsChanged();

 private:
  // What the log download is given (DavisArchiveLink.h) beyond these: the note that the log was
  // read, the writes of its commands, and what it goes by, taken when it is asked for and again
  // when a setting changes while it runs.
  void noteLogReadThisConnection() override { logReadThisConnection_ = true; }
  void writeCommand(const QByteArray& bytes, long tag) override { writeData(bytes, writeTimeout(), tag); }
  DavisDownloadFacts downloadFacts();
  void downloadFactsChanged();

  // ---- properties ----
  // Builds `properties` in their order from the decoded objects (or fresh ones, shown as at
  // creation) and the twins (or copies of their live properties).
  void initializeProperties(KeyedUnarchiver* coder);
  CXProperty* live(const QString& key) const { return propertyForKey(key); }
  void setVisibilityOfLoop2Properties();

  // ---- the conversation ----
  void poll();
  // Opens a connection; a fresh one starts with no completed read or write.
  OptionalError openConnection();
  // Drops the connection at the end of an exchange that needs no retry.
  void endConnection() override;
  void sendWakeUp();
  void doNextOperation() override;
  void startReadFor(long writeTag);
  void handleRead(const QByteArray& data, long tag);
  void applyTimeoutFallback(long readTag);
  // Runs `step` after `milliseconds` when the same connection is still open.
  void continueLater(int milliseconds, Later wait, std::function<void()> step) override;
  void pollAgainAtOnce();
  void reportBadReply(const QString& status, const QByteArray& bytes) override;
  void logError(const OptionalError& error) const;

  // ---- the simple commands: one write, one reply, one step (the table in DavisAgent.cpp) ----
  struct SimpleCommand;
  static const std::vector<SimpleCommand>& simpleCommands();
  static const SimpleCommand* simpleCommandWritten(long writeTag);
  static const SimpleCommand* simpleCommandRead(long readTag);
  void sendSimpleCommand(long writeTag);
  void processSimpleReply(const SimpleCommand& command, long readTag, const QByteArray& reply);
  // What an answer said, for the command's status; none when the answer was refused (the refusal
  // has been reported).
  std::optional<QString> takeNVER(const QByteArray& line);
  std::optional<QString> takeVER(const QByteArray& line);
  std::optional<QString> takeWRD(const QByteArray& reply);
  std::optional<QString> takeConsoleSetup(const QByteArray& reply);

  // ---- console settings commands ----
  void sendSETPER();
  void processSETPERAnswer(const QByteArray& bytes, bool first);
  void processSETPER();
  void sendBAR();
  void processBAR();
  void sendSETTIME();
  void processSETTIME();
  void processSETTIMEAcknowledged();
  void processTEST() {}
  // Consoles answer some settings commands with a bare ACK, others with "\n\rOK\n\r": the first
  // byte tells which. Collects the answer; `first` for the first byte.
  enum class OkAnswer { Complete, Partial, Bad };
  OkAnswer collectOkAnswer(const QByteArray& bytes, bool first);
  void readRestOfOkAnswer(long readTag);
  void processBARByte(const QByteArray& bytes, bool first);
  // A settings request has been answered (or its answer timed out): a run it started ends, a
  // running agent goes on.
  void finishRequest();
  void requestTimedOut();
  bool requestPending() const;
  // SETPER is due: the chosen interval differs from the console's. Undecided: the console's is
  // not known, so none is sent.
  bool setperDue() const;
  bool setperUndecided() const;
  void refuseSETPERWithoutConsoleInterval();
  // The reason a settings text cannot be sent ("no value entered", "is not a number"), or none.
  static std::optional<QString> numberProblem(const QString& text, double* value);
  std::optional<QByteArray> barometerCommand(QString* problem) const;
  std::optional<QByteArray> yearRainCommand(QString* problem) const;
  std::optional<QByteArray> yearETCommand(QString* problem) const;
  void refuseSetting(const QString& problem);
  // Raises the request; a stopped agent is started for it, a running one polls at once.
  void raiseRequest(bool& flag);
  // Sends a settings command once its field checks out; otherwise says why and sends nothing.
  void sendCheckedSetting(std::optional<QByteArray> (DavisAgent::*command)(QString*) const, bool& flag);
  // Inside the sequence: writes the command, or says why not and goes on with the sequence.
  void writeCheckedCommand(const std::optional<QByteArray>& bytes, const QString& problem, const QString& status,
                           int logLevel, long writeTag);

  // ---- live records ----
  void sendLOOP();
  void processLOOP_ACK(const QByteArray& byte);
  void processLOOP_DATA(const QByteArray& packet);
  void readLPS();
  void processLPS_DATA(const QByteArray& packet);
  void applyLoop2Fields(const DavisProtocol::LoopRecord& record);
  void finishReading();

  int rainSeasonStartMonth() const;

  DavisWeatherReporter reporter_;

  std::optional<QString> stationType_;
  std::optional<QString> firmwareVersion_;
  std::optional<QString> firmwareVersionDate_;
  std::optional<QString> firmwareVersionStatus_;
  bool supportsLPS_ = false;
  bool syncTimeToMac_ = false;
  bool sendArchiveInterval_ = false;
  bool timeSuccessfullySynced_ = false;
  bool archiveIntervalSuccessfullySet_ = false;
  bool sendBarometer_ = false;
  QString barometerToSend_;
  qint64 wakeupCount_ = 0;
  bool sendYearRain_ = false;
  QString yearRainToSend_;
  bool sendYearET_ = false;
  QString yearETToSend_;
  bool sendLampState0_ = false;
  bool sendLampState1_ = false;
  long readTag_ = 0;
  long writeTag_ = 0;
  ClockTimer* pollTimer_ = nullptr;  // a child of the agent
  QByteArray lastLOOP_;
  QByteArray lastLOOP2_;
  bool haveSolarSensor_ = false;
  bool obtainArchive_ = false;
  bool clearArchive_ = false;
  bool rainTipInMM_ = false;
  qint64 archiveInterval_ = 1;
  std::array<bool, 8> sensorStatus_{};

  // The property table and the twins (not in `properties`), and the log download.
  DavisProperties davisProperties_;
  DavisArchiveDownload archiveDownload_;

  std::optional<DavisProtocol::ConsoleSetup> consoleSetup_;
  // The setup read did not pass on this connection: asked again at the next.
  bool consoleSetupRefusedThisConnection_ = false;
  int consoleSetupTimeouts_ = 0;
  bool rainWithheldLogged_ = false;

  // Counts connections and stops; a continuation of an earlier one finds a different count.
  quint64 connectionSerial_ = 0;
  // The log was read on the current connection: SETPER may follow.
  bool logReadThisConnection_ = false;
  // The run was started by a settings request and ends when it is answered.
  bool stopAfterRequest_ = false;
  QByteArray okAnswer_;
};
