#pragma once
// The station agent for a RainWise CC-3000 data logger (the interface that receives the MK-III
// sensor assembly by radio), on a serial port through its bridge or on a network-to-serial
// adapter. The bytes and lines themselves are read and written by RainWiseCC3000Protocol.
//
// One connection per poll. The first completed exchange of a start runs the set-up sequence
// (echo off, logging interval, clock, English units, the column header), then either the log
// download (memory query, DOWNLOAD, optionally a second memory query and MEM=CLEAR, which goes
// out when that query counts what was listed and no record the logger logs can go with the
// memory; the records a count shows beyond the listing are listed alone with DOWNLOAD=n and
// counted again: LogClearTiming) or the current record; every later
// exchange of that start asks only for the current record. Each step is a tagged write whose
// completion arms the tagged read its reply needs; the read's completion starts the next step. A
// missing reply ends the link through the transport's time-out handling, and the next poll starts
// the sequence again from its beginning.
//
// Because the logger is switched to English units first, every number arrives in the storage
// units. The columns of the current and log records follow the logger's HEADER reply, so sensors
// added on the logger cannot shift values into the wrong properties. A line that carries the
// logger's ",!XXXX" checksum and fails it is not used and counts as a failed transaction.
//
// The firmware upload replaces one poll: REBOOT, ESC, the menu's option "1", then the image. The
// file is chosen and confirmed through a FirmwareFileChooser the settings pane supplies; empty,
// unreadable and oversized files are refused before anything is sent.
//
// Everything runs on the main thread: the poll timer, the socket's callbacks and the short pauses
// the logger needs between bytes (timer continuations, never nested event loops).

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

#include "Agents/WeatherReporter.h"
#include "RainWiseAgent.h"
#include "RainWiseCC3000Protocol.h"

class RainWiseCC3000WeatherReporter;

// Who asks the user for a firmware file and for the go-ahead (the settings pane).
class FirmwareFileChooser {
 public:
  virtual ~FirmwareFileChooser() = default;
  // The file the user chose, or none when the user cancelled.
  virtual std::optional<QString> chooseFirmwareFile() = 0;
  // Whether the user confirms writing this file (its path and size in bytes) to the logger.
  virtual bool confirmFirmwareFile(const QString& path, qint64 sizeBytes) = 0;
};

class RainWiseCC3000Agent : public RainWiseAgent {
  Q_OBJECT
  Q_PROPERTY(qint64 loggingInterval READ loggingInterval WRITE setLoggingInterval NOTIFY settingsChanged)
  Q_PROPERTY(QString firmwareVersion READ firmwareVersion NOTIFY firmwareVersionChanged)

 public:
  enum WriteTag : long {
    kWriteNoRead = 0,  // the 0x03 before ECHO=OFF
    kWriteEcho = 1,
    kWriteLoggingInterval = 3,
    kWriteTime = 5,
    kWriteUnits = 6,
    kWriteMemory = 7,
    kWriteDownload = 8,
    kWriteMemoryClear = 9,
    kWriteNow = 10,
    kWriteReboot = 11,
    kWriteEscape = 12,
    kWriteOption = 13,
    kWriteFirmware = 14,
    kWriteHeader = 15,
    kWriteClockQuery = 16,     // NOW before a clear, for the logger's clock
    kWriteMemoryRecount = 17,  // MEM after the listing, before a clear
  };
  enum ReadTag : long {
    kReadDiscarded = 0,  // the line before the current record
    kReadEcho = 1,
    kReadLoggingInterval = 4,
    kReadTime = 7,
    kReadUnits = 8,
    kReadMemory = 9,
    kReadListingLine = 10,
    kReadMemoryClear = 11,
    kReadNow = 12,
    kReadReboot = 13,
    kReadEscape = 14,
    kReadOption = 15,
    kReadResetting = 16,
    kReadHeader = 17,
    kReadClockQuery = 18,
    kReadMemoryRecount = 19,
  };

  static const QString kFirmwarePlaceholder;
  static constexpr qint64 kNewSiteLoggingIntervalMinutes = 15;
  static constexpr int kPauseMilliseconds = 100;
  static constexpr double kEndOfTextTimeoutSeconds = 1.0;
  static constexpr double kMemoryClearTimeoutSeconds = 40.0;
  // A clear takes the logger 6 to 13 s, and erases what it logs meanwhile: MEM=CLEAR goes out
  // only when a fresh memory query counts the records just listed and no record falls due from
  // that query until this span has passed (the clock read to the second, the command on its
  // way; LogClearTiming).
  static constexpr qint64 kMemoryClearSpanSeconds = 20;
  // The records the logger's memory holds; once full it stops recording until it is cleared.
  static constexpr qint64 kMemoryRecords = 49834;
  static constexpr double kRebootTimeoutSeconds = 10.0;
  static constexpr double kMenuTimeoutSeconds = 2.0;
  static constexpr double kOptionTimeoutSeconds = 10.0;
  static constexpr double kFirmwareWriteTimeoutSeconds = 10.0;
  static constexpr double kResettingTimeoutSeconds = 30.0;
  // The largest image accepted: far beyond the logger's program memory, and what the serial
  // bridge can hold for the line while the image goes out.
  static constexpr qint64 kMaxFirmwareBytes = 256 * 1024;
  // Blank lines tolerated before a reply that should come (the logger starts replies with CR LF).
  static constexpr int kMaxBlankLines = 4;

  RainWiseCC3000Agent();
  ~RainWiseCC3000Agent() override;

  // ---- initialisation and archive ------------------------------------------------------------
  void initCommon() override;
  bool initWithDB(DBManager* db) override;
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;
  std::unique_ptr<SerialBridge> makeBridge() const override;

  // The port a new site proposes: the first USB serial adapter with FTDI's vendor id (the
  // logger's own USB interface), else the first "ttyUSB" port, else the first port. `vendorIdOf`
  // answers a port's USB vendor id (none when it is no USB device).
  static QString preferredPortName(const QStringList& portNames,
                                   const std::function<std::optional<quint16>(const QString&)>& vendorIdOf);
  // The USB vendor id of a tty device, read from sysfs; none for a device that is not on USB.
  static std::optional<quint16> usbVendorIdOfPort(const QString& portName);
  static constexpr quint16 kFtdiVendorId = 0x0403;

  // ---- driver contract -----------------------------------------------------------------------
  QString logComponent() const override { return agentName(); }

  // ---- firmware --------------------------------------------------------------------------------
  void setFirmwareFileChooser(FirmwareFileChooser* chooser) { firmwareFileChooser_ = chooser; }
  // Asks the chooser for a file and its confirmation, then uploads it on a connection of its own.
  void performFirmwareUpgrade();
  // Checks and reads the file and starts the upload; the problem, when the file is refused or the
  // link cannot be opened (nothing is sent then).
  std::optional<QString> upgradeFirmwareFromFile(const QString& path);

  // ---- socket callbacks ----------------------------------------------------------------------
  void didConnectToHost(AsyncSocket& sock, const QString& host, quint16 port) override;
  void didWriteData(AsyncSocket& sock, long tag) override;
  void didWritePartialDataOfLength(AsyncSocket& sock, qsizetype partialLength, long tag) override;
  void didReadData(AsyncSocket& sock, const QByteArray& data, long tag) override;
  double shouldTimeoutWriteWithTag(AsyncSocket& sock, long tag, double elapsed, qsizetype bytesDone) override;
  void didDisconnect(AsyncSocket& sock) override;

  // ---- fields --------------------------------------------------------------------------------
  qint64 loggingInterval() const { return loggingInterval_; }
  void setLoggingInterval(qint64 minutes);
  QString firmwareVersion() const { return firmwareVersion_; }
  bool obtainRealTimeRecordOnly() const { return obtainRealTimeRecordOnly_; }
  qint64 numberOfRecords() const { return numberOfRecords_; }
  qint64 currentRecord() const { return currentRecord_; }
  double recordProgressIncrement() const { return recordProgressIncrement_; }
  bool upgradingFirmware() const { return upgradingFirmware_; }
  const QByteArray& firmwareData() const { return firmwareData_; }
  double firmwareUploadProgressConstant() const { return firmwareUploadProgressConstant_; }
  const RainWiseCC3000Protocol::ColumnLayout& columnLayout() const { return layout_; }
  const WeatherReporter& reporter() const override;

 signals:
  void firmwareVersionChanged(const QString& version);

 protected:
  void poll() override;
  void prepareForStart() override;

 private:
  // ---- commands ----
  void sendECHO();
  void sendLOGINT_SET();
  void sendTIME();
  void sendUNITS();
  void sendHEADER();
  void sendMEM();
  // The whole memory, or (`newestRecords` > 0) its newest records.
  void sendDOWNLOAD(qint64 newestRecords = 0);
  void sendMEMCLEAR();
  void sendNOW();
  void sendREBOOT();
  void sendESC();
  void send1();
  void sendFirmwareData();
  // The step after the units (or the header): the log or the current record.
  void afterSetUp();
  void readLine(long tag, double timeoutSeconds);
  void readTo(const QByteArray& delimiter, long tag, double timeoutSeconds);
  void handleRead(const QByteArray& data, long tag);
  // A blank line where a reply should be: read again, a few times.
  bool skipBlankLine(const QByteArray& data, long tag, double timeoutSeconds, const QByteArray& delimiter);

  // ---- records ----
  void processHEADER(const QByteArray& line);
  void processMEM(const QByteArray& reply);
  void processArchiveRecord(const QByteArray& line);
  void finishDownload();
  // The memory is cleared when a fresh count shows it holds only what was listed and no record
  // the logger logs can go with it; otherwise the memory is listed again, timed to end just after
  // a logging moment, and counted again.
  void clearWhenNoRecordFallsDue();
  void sendMemoryRecount();
  void processMemoryRecount(const QByteArray& reply);
  // The end of a listing of the newest records: those after the last line listed before are
  // the memory's next lines.
  void takeTailListing();
  // A record's stamp (the logger's clock face) in listing order, for the interval it shows.
  void noteListedStamp(const QDateTime& stamp);
  void sendClockQuery();
  void processClockQuery(const QByteArray& line);
  // The exchange ends after a download: the current record at the next poll.
  void endDownloadExchange(bool complete);
  // The download's status for the records read so far (see showDownloadProgress()).
  void showRecordProgress(bool force);
  void processRecord(const QByteArray& line);

  qint64 loggingInterval_ = 0;
  QString firmwareVersion_;
  bool obtainRealTimeRecordOnly_ = false;
  // The logger answered ERROR to MEM: no download until the next start.
  bool memoryQueryRefused_ = false;
  // The logger's clock minus the computer's local clock, in seconds, once known this start (the
  // program set it, or a NOW line told it).
  std::optional<qint64> loggerClockOffsetSeconds_;
  // When the current listing was asked for and when it ended (the computer's clock), the lines it
  // held (every line of the memory: records, messages and lines not used), when the count after
  // it was asked for (the logger's clock), and how many listings this download's clear has waited
  // for.
  QDateTime listingAskedAt_;
  QDateTime listingEndedAt_;
  qint64 listedLines_ = 0;
  // The stamp of the listing's record before, and the smallest step between its records
  // (minutes; 0 while it shows none): the logger's interval when the program sets none.
  std::optional<QDateTime> previousListedStamp_;
  qint64 listingIntervalMinutes_ = 0;
  qint64 recountAskedWallSeconds_ = 0;
  // The last line of the memory listed so far, and, while the newest records are listed, how
  // many were asked for and the lines that came.
  QByteArray lastListedLine_;
  qint64 tailAsked_ = 0;
  QList<QByteArray> tailLines_;
  int listingsForClear_ = 0;
  qint64 numberOfRecords_ = 0;
  qint64 currentRecord_ = 0;
  double recordProgressIncrement_ = 0.0;
  bool upgradingFirmware_ = false;
  QByteArray firmwareData_;
  double firmwareUploadProgressConstant_ = 0.0;
  qsizetype firmwareBytesAtLastCheck_ = 0;
  FirmwareFileChooser* firmwareFileChooser_ = nullptr;
  std::unique_ptr<RainWiseCC3000WeatherReporter> reporter_;
  RainWiseCC3000Protocol::ColumnLayout layout_;
  int blankLines_ = 0;
};
