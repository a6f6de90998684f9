#pragma once
// A scripted Davis Vantage console for tests: a protocol engine that is fed the bytes a client
// writes and emits the console's answers, with two front ends, a TCP listener on 127.0.0.1 (as a
// WeatherLinkIP logger) and the master side of a pseudo-terminal (as a serial logger, for the
// serial-bridge path). The engine builds its packets and CRCs itself, from a settable reading and
// a settable log, so it checks the decoder instead of sharing its code.
//
// What it answers, as the console's serial reference says:
//   "\n" (after any ESC)  "\n\r"                     TEST      "\n\rTEST\n\r"
//   WRD 0x12 0x4D         ACK, model byte            NVER/VER  "\n\rOK\n\r", the text, "\n\r"
//   SETTIME               ACK; 6 bytes + CRC: ACK (bad CRC: "!")
//   GETTIME               ACK, 6 bytes + CRC         EEBRD a n ACK, n EEPROM bytes from a, CRC
//   SETPER n              "\n\rOK\n\r" (or a bare ACK); sets the archive period, clears the log
//   BAR=b e               ACK                        LAMPS n   "\n\rOK\n\r"
//   PUTRAIN n, PUTET n, CLRLOG   ACK
//   LOOP n                ACK, n LOOP packets        LPS m n   ACK, n packets of the types in m
//   DMPAFT                ACK; date, time, CRC: ACK, page count, first index, CRC (bad CRC:
//                         0x18); then a page per ACK, the same page again for "!", ESC cancels
//   anything else         nothing
// The log is the console's ring of 2,560 records (512 pages of 5): DMPAFT sends the records after
// the one whose stamps match exactly, and the whole log from its oldest record when none matches;
// a full log sent whole is 513 pages, the first coming round again as the last.
// Kinder behaviours than the console's are options: DMPAFT from the first record later than the
// stamps, a SETPER that keeps the log, BAR= answered with "OK", no EEPROM reads.
// On request its clock runs (the computer's local time, Clock, plus an offset that SETTIME sets)
// and it logs by itself, as the console does: a record at every multiple of its archive period
// since its midnight, each with values of its own. A page and a clear then take their time: the
// test's clock moves on by it, the console logs meanwhile, and CLRLOG erases whatever the log
// holds when it ends, what it logged during the clear included (erased() keeps them).
// It records every byte it receives, and misbehaves on request: silence, a late answer, a reply
// cut short, a corrupted CRC (once or always), a connection dropped in the middle of a page.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "Davis/DavisProtocol.h"
#include "AdapterListener.h"
#include "PseudoTerminalEndpoint.h"

// The live values the console reports, in the units of its packets. The defaults are a plausible
// reading (82.2 F and 42 % inside, 78.3 F and 59 % outside, 30.057 inHg, 2 mph from 174 degrees)
// with every extra sensor dashed.
struct FakeVantageReading {
  int barometricTrend = 0;                                                  // signed: -60, -20, 0, 20, 60
  int barometerThousandths = 30057;                                         // inHg / 1000; 0 is dashed
  int insideTemperatureTenths = 822;                                        // F / 10, signed; 0x7FFF is dashed
  int insideHumidity = 42;                                                  // %; 255 is dashed
  int outsideTemperatureTenths = 783;                                       // F / 10, signed
  int outsideHumidity = 59;                                                 // %
  int windSpeed = 2;                                                        // mph
  int tenMinuteAverageWindSpeed = 2;                                        // mph (LOOP)
  int windDirection = 174;                                                  // degrees; 0 is dashed
  std::array<int, 7> extraTemperatures{255, 255, 255, 255, 255, 255, 255};  // F + 90
  std::array<int, 4> soilTemperatures{255, 255, 255, 255};                  // F + 90
  std::array<int, 4> leafTemperatures{255, 255, 255, 255};                  // F + 90
  std::array<int, 7> extraHumidities{255, 255, 255, 255, 255, 255, 255};    // %
  int rainRateClicks = 0;                                                   // clicks per hour
  int uvIndexTenths = 255;                                                  // UV index x 10
  int solarRadiation = 0x7FFF;                                              // W/m2
  int dayRainClicks = 0;
  int monthRainClicks = 0;
  int yearRainClicks = 0;
  int dayETThousandths = 0;                              // in / 1000
  int monthETHundredths = 0;                             // in / 100
  int yearETHundredths = 0;                              // in / 100
  std::array<int, 4> soilMoistures{255, 255, 255, 255};  // centibars
  std::array<int, 4> leafWetnesses{255, 255, 255, 255};  // 0..15
  int transmitterBatteryBits = 0;
  int consoleBatteryRaw = 850;  // volts x 100 x 512 / 300
  int forecastIcons = 8;        // "Mostly Clear"
  // LOOP2 only.
  int tenMinuteAverageWindSpeedTenths = 16;  // mph / 10
  int twoMinuteAverageWindSpeedTenths = 17;  // mph / 10
  int tenMinuteWindGust = 3;                 // mph
  int tenMinuteWindGustDirection = 179;      // degrees
  int windChill = 78;                        // whole F, signed; 255 is dashed
  int thswIndex = 255;                       // whole F, signed
  int barometerRawThousandths = 29989;       // inHg / 1000
  int absoluteBarometerThousandths = 29989;  // inHg / 1000

  // A console without an anemometer (or that lost its station's radio): the wind speed reads 0,
  // the directions have no wind data (0) and the averages and gusts are dashed.
  static FakeVantageReading withoutAnemometer();
};

// What settings commands the console has been given, as it parsed them.
struct FakeVantageSettings {
  std::optional<int> archiveIntervalMinutes;
  std::optional<int> barometerThousandths;
  std::optional<int> elevationFeet;
  std::optional<int> yearRainClicks;
  std::optional<int> yearETHundredths;
  std::optional<bool> lampsOn;
  int logClears = 0;
};

class FakeVantageEngine : public QObject {
  Q_OBJECT

 public:
  // The answers whose CRC can be corrupted.
  enum class Message { LoopPacket, Loop2Packet, ArchiveHeader, ArchivePage, ConsoleTime, EepromData };
  enum class CrcFault { Never, Once, Always };
  enum class SetperAnswer { OkLine, BareAck };
  enum class BarAnswer { Ack, OkLine };
  // Which record DMPAFT starts after: the one whose stamps match exactly (the console), or the
  // first one later than the stamps (kinder).
  enum class StampMatching { Exact, FirstLater };
  static constexpr int kLogRecords = DavisProtocol::kArchiveRecordsInLog;

  explicit FakeVantageEngine(QObject* parent = nullptr);
  ~FakeVantageEngine() override;

  // ---- What the console is and holds ----
  void setModel(std::uint8_t model) { model_ = model; }                               // WRD's byte; 16 by default
  void setFirmwareVersion(const QByteArray& version) { firmwareVersion_ = version; }  // "1.90"
  void setFirmwareDate(const QByteArray& date) { firmwareDate_ = date; }              // "Apr 24 2002"
  void setReading(const FakeVantageReading& reading) { reading_ = reading; }
  const FakeVantageReading& reading() const { return reading_; }
  void setConsoleTime(const DavisProtocol::ConsoleTime& time) { consoleTime_ = time; }
  DavisProtocol::ConsoleTime consoleTime() const;
  // The log as the console keeps it: a cleared log, then the 52-byte records logged in turn from
  // its first slot. More than 2,560 wrap round, the oldest being overwritten.
  void setArchiveRecords(const QList<QByteArray>& records);
  // One record logged at the console's next slot, as it does at the end of each archive interval.
  void logRecord(const QByteArray& record);
  // The records of the log, oldest first.
  QList<QByteArray> archiveRecords() const;
  void setSetperAnswer(SetperAnswer answer) { setperAnswer_ = answer; }
  void setBarAnswer(BarAnswer answer) { barAnswer_ = answer; }
  void setStampMatching(StampMatching matching) { stampMatching_ = matching; }
  void setSetperKeepsLog(bool keeps) { setperKeepsLog_ = keeps; }
  // A console (or logger) that does not know EEBRD and leaves it unanswered.
  void setAnswersEepromReads(bool answers) { answersEepromReads_ = answers; }
  // The EEPROM settings the console reports: the setup byte's rain collector, the month the rain
  // year starts and the archive period (30 minutes, as a console leaves the factory).
  void setRainCollector(DavisProtocol::RainCollector collector);
  void setRainSeasonStartMonth(int month) { eeprom_[kRainSeasonStartAddress] = static_cast<std::uint8_t>(month); }
  void setArchivePeriod(int minutes) { eeprom_[kArchivePeriodAddress] = static_cast<std::uint8_t>(minutes); }
  int archivePeriod() const { return eeprom_[kArchivePeriodAddress]; }
  FakeVantageSettings settings() const { return settings_; }

  // ---- Logging by itself ----
  // From now on the clock runs `aheadSeconds` ahead of the computer's local time (behind when
  // negative) and the console logs at its archive period; its log holds the records of its last
  // `recordsHeld` logging moments up to now (and nothing else).
  void runClock(qint64 aheadSeconds, int recordsHeld);
  // How long sending a page and clearing the log take, in seconds of the test's clock.
  void setPageSeconds(double seconds) { pageSeconds_ = seconds; }
  void setClearSeconds(double seconds) { clearSeconds_ = seconds; }
  // A record the console logged by itself: the moment its clock read (seconds of its face
  // counted as UTC) and its outside temperature (F / 10).
  struct LoggedRecord {
    qint64 consoleSeconds = 0;
    int outsideTemperatureTenths = 0;
    QByteArray bytes;
  };
  QList<LoggedRecord> logged() const { return logged_; }
  // The logged records that a CLRLOG erased.
  QList<LoggedRecord> erased() const { return erased_; }

  // The packets the console sends for the current reading, with correct CRCs.
  QByteArray loopPacket() const;
  QByteArray loop2Packet() const;

  // ---- Misbehaviour ----
  void setSilent(bool silent) { silent_ = silent; }  // reads and records, answers nothing
  // Each answer goes out this long after it was due, on the timers' clock (in a test's hands
  // when it has taken that clock).
  void setAnswerDelay(int milliseconds) { answerDelayMs_ = milliseconds; }
  // The next answer loses its last `count` bytes.
  void dropFromNextAnswer(int count) { dropFromNextAnswer_ = count; }
  void corruptCrc(Message message, CrcFault fault);
  // The first sending of page `pageIndex` (0 = the first page of a download) stops after
  // `bytesSent` bytes, and the console drops the connection.
  void disconnectDuringPage(int pageIndex, int bytesSent);

  // ---- What the client sent ----
  QByteArray received() const { return received_; }
  void clearReceived() { received_.clear(); }
  // The command lines, without their "\n" (the wake-up is an empty line).
  QList<QByteArray> commandLines() const { return commandLines_; }
  // Pages sent in this connection, re-sends included.
  int pagesSent() const { return pagesSent_; }
  // The page count of the last DMPAFT header.
  int lastAnnouncedPages() const { return dumpPageCount_; }

  // ---- Driving the engine (the front ends do this) ----
  void feed(const QByteArray& bytes);
  // A new connection: the console forgets a half-read command and any download.
  void resetConversation();

 signals:
  void output(const QByteArray& bytes);
  void disconnectRequested();

 private:
  enum class State { Command, SettimeData, DmpaftArgument, DumpWaitingForStart, Dumping };
  struct Answer {
    QByteArray bytes;
    bool disconnectAfter = false;
  };

  void handleByte(char byte);
  void handleCommand(const QByteArray& line);
  void handleEepromRead(const QByteArray& line);
  void clearLog();
  int recordCount() const { return logFull_ ? kLogRecords : nextSlot_; }
  int oldestSlot() const { return logFull_ ? nextSlot_ : 0; }
  void handleSettimeData();
  void handleDmpaftArgument();
  void handleDumpByte(char byte);
  void sendPage();
  void answer(QByteArray bytes, bool disconnectAfter = false);
  void flushOneAnswer();
  QByteArray withFaults(Message message, QByteArray block);
  QByteArray pageBytes(int pageIndex) const;
  QByteArray slotBytes(int slot) const;
  QByteArray consoleTimeBytes() const;
  // The running clock's face, in seconds counted as UTC.
  qint64 consoleNowSeconds() const;
  // Logs the records that have fallen due on the running clock since the last.
  void logUntilNow();
  void logAt(qint64 consoleSeconds);

  std::uint8_t model_ = 16;
  QByteArray firmwareVersion_ = "1.90";
  QByteArray firmwareDate_ = "Apr 24 2002";
  FakeVantageReading reading_;
  DavisProtocol::ConsoleTime consoleTime_{2024, 3, 5, 14, 7, 9};
  // The log's slots; an empty slot is an empty QByteArray.
  QList<QByteArray> log_;
  int nextSlot_ = 0;
  bool logFull_ = false;
  static constexpr int kSetupBitsAddress = 0x2B;
  static constexpr int kRainSeasonStartAddress = 0x2C;
  static constexpr int kArchivePeriodAddress = 0x2D;
  std::array<std::uint8_t, 4096> eeprom_{};
  SetperAnswer setperAnswer_ = SetperAnswer::OkLine;
  BarAnswer barAnswer_ = BarAnswer::Ack;
  StampMatching stampMatching_ = StampMatching::Exact;
  bool setperKeepsLog_ = false;
  bool answersEepromReads_ = true;
  FakeVantageSettings settings_;
  bool clockRuns_ = false;
  qint64 clockAheadSeconds_ = 0;
  qint64 lastLoggedSeconds_ = 0;
  double pageSeconds_ = 0.0;
  double clearSeconds_ = 0.0;
  QList<LoggedRecord> logged_;
  QList<LoggedRecord> erased_;

  bool silent_ = false;
  int answerDelayMs_ = 0;
  int dropFromNextAnswer_ = 0;
  std::array<CrcFault, 6> crcFaults_{CrcFault::Never, CrcFault::Never, CrcFault::Never,
                                     CrcFault::Never, CrcFault::Never, CrcFault::Never};
  std::optional<std::pair<int, int>> disconnectDuringPage_;

  QByteArray received_;
  QList<QByteArray> commandLines_;
  int pagesSent_ = 0;

  State state_ = State::Command;
  QByteArray buffer_;
  int dumpFirstPage_ = 0;  // the log's page sent first
  int dumpPageCount_ = 0;
  int dumpPage_ = 0;  // the page last sent
  std::deque<Answer> delayed_;
};

// The console behind a WeatherLinkIP logger: one client at a time on 127.0.0.1.
class FakeVantageConsole : public QObject {
  Q_OBJECT

 public:
  explicit FakeVantageConsole(QObject* parent = nullptr);
  ~FakeVantageConsole() override;

  // Listens on 127.0.0.1 at a port the system picks.
  bool listen();
  quint16 port() const;
  FakeVantageEngine& engine() { return engine_; }
  int connectionCount() const { return listener_.connectionCount(); }
  bool hasClient() const { return listener_.hasClient(); }

 signals:
  void clientConnected();
  void clientDisconnected();

 private:
  FakeVantageEngine engine_;
  AdapterListener listener_;
};

// The console behind a serial logger: the engine on the master side of a pseudo-terminal, the
// slave path to be opened as the logger's serial port. The slave is kept open here too, so that
// the far end can close and reopen it. A dropped connection only silences the line.
class FakeVantagePty : public QObject {
  Q_OBJECT

 public:
  explicit FakeVantagePty(QObject* parent = nullptr);
  ~FakeVantagePty() override;

  bool open();
  void close();
  QString slavePath() const { return terminal_.slavePath(); }
  FakeVantageEngine& engine() { return engine_; }

 private:
  FakeVantageEngine engine_;
  PseudoTerminalEndpoint terminal_;
};

// A 52-byte archive record for the fake's log (layout B), every sensor dashed except those given.
struct FakeArchiveRecord {
  DavisProtocol::ArchiveStamp stamp;
  int outsideTemperatureTenths = 0x7FFF;
  int rainClicks = 0;
  int highRainRateClicks = 0;
  int barometerThousandths = 0;
  int solarRadiation = 0x7FFF;
  int insideTemperatureTenths = 0x7FFF;
  int insideHumidity = 255;
  int outsideHumidity = 255;
  int averageWindSpeed = 255;
  int highWindDirectionCode = 255;
  int prevailingWindDirectionCode = 255;
  int uvIndexTenths = 255;

  QByteArray bytes() const;
};
