#pragma once
// A scripted Davis Vantage console for tests: a protocol engine that is fed the bytes a client
// writes and emits the console's answers, with two front ends, a TCP listener on 127.0.0.1 (as a
// WeatherLinkIP logger) and the master side of a pseudo-terminal (as a serial logger, for the
// serial-bridge path). The engine builds its packets and CRCs itself, from a settable reading and
// a settable log, so it checks the decoder instead of sharing its code.
//
// What it answers:
//   "\n" (after any ESC)  "\n\r"                     TEST      "\n\rTEST\n\r"
//   WRD 0x12 0x4D         ACK, model byte            NVER/VER  "\n\rOK\n\r", the text, "\n\r"
//   SETTIME               ACK; 6 bytes + CRC: ACK (bad CRC: "!")
//   GETTIME               ACK, 6 bytes + CRC         SETPER n  "\n\rOK\n\r" (or a bare ACK)
//   BAR=b e, LAMPS n      "\n\rOK\n\r"               PUTRAIN n, PUTET n, CLRLOG   ACK
//   LOOP n                ACK, n LOOP packets        LPS m n   ACK, n packets of the types in m
//   DMPAFT                ACK; date, time, CRC: ACK, page count, first index, CRC (bad CRC: "!");
//                         then a page per ACK, the same page again for "!", ESC cancels
//   anything else         nothing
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

class QSocketNotifier;
class QTcpServer;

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
  enum class Message { LoopPacket, Loop2Packet, ArchiveHeader, ArchivePage, ConsoleTime };
  enum class CrcFault { Never, Once, Always };
  enum class SetperAnswer { OkLine, BareAck };

  explicit FakeVantageEngine(QObject* parent = nullptr);
  ~FakeVantageEngine() override;

  // ---- What the console is and holds ----
  void setModel(std::uint8_t model) { model_ = model; }                               // WRD's byte; 16 by default
  void setFirmwareVersion(const QByteArray& version) { firmwareVersion_ = version; }  // "1.90"
  void setFirmwareDate(const QByteArray& date) { firmwareDate_ = date; }              // "Apr 24 2002"
  void setReading(const FakeVantageReading& reading) { reading_ = reading; }
  const FakeVantageReading& reading() const { return reading_; }
  void setConsoleTime(const DavisProtocol::ConsoleTime& time) { consoleTime_ = time; }
  DavisProtocol::ConsoleTime consoleTime() const { return consoleTime_; }
  // The log as the console keeps it: 52-byte records from the first slot of its first page, in
  // time order; the last page is filled up with empty (0xFF) slots.
  void setArchiveRecords(const QList<QByteArray>& records) { archive_ = records; }
  QList<QByteArray> archiveRecords() const { return archive_; }
  void setSetperAnswer(SetperAnswer answer) { setperAnswer_ = answer; }
  FakeVantageSettings settings() const { return settings_; }

  // The packets the console sends for the current reading, with correct CRCs.
  QByteArray loopPacket() const;
  QByteArray loop2Packet() const;

  // ---- Misbehaviour ----
  void setSilent(bool silent) { silent_ = silent; }  // reads and records, answers nothing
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
  void handleSettimeData();
  void handleDmpaftArgument();
  void handleDumpByte(char byte);
  void sendPage();
  void answer(QByteArray bytes, bool disconnectAfter = false);
  void flushOneAnswer();
  QByteArray withFaults(Message message, QByteArray block);
  QByteArray pageBytes(int pageIndex) const;
  QByteArray consoleTimeBytes() const;

  std::uint8_t model_ = 16;
  QByteArray firmwareVersion_ = "1.90";
  QByteArray firmwareDate_ = "Apr 24 2002";
  FakeVantageReading reading_;
  DavisProtocol::ConsoleTime consoleTime_{2024, 3, 5, 14, 7, 9};
  QList<QByteArray> archive_;
  SetperAnswer setperAnswer_ = SetperAnswer::OkLine;
  FakeVantageSettings settings_;

  bool silent_ = false;
  int answerDelayMs_ = 0;
  int dropFromNextAnswer_ = 0;
  std::array<CrcFault, 5> crcFaults_{CrcFault::Never, CrcFault::Never, CrcFault::Never, CrcFault::Never,
                                     CrcFault::Never};
  std::optional<std::pair<int, int>> disconnectDuringPage_;

  QByteArray received_;
  QList<QByteArray> commandLines_;
  int pagesSent_ = 0;

  State state_ = State::Command;
  QByteArray buffer_;
  int dumpFirstSlot_ = 0;  // slot of the first page's first record in the log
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
  int connectionCount() const { return connectionCount_; }
  bool hasClient() const { return client_ != nullptr; }

 signals:
  void clientConnected();
  void clientDisconnected();

 private:
  void acceptClient();
  void dropClient();

  FakeVantageEngine engine_;
  std::unique_ptr<QTcpServer> server_;
  QPointer<QTcpSocket> client_;
  int connectionCount_ = 0;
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
  QString slavePath() const { return slavePath_; }
  FakeVantageEngine& engine() { return engine_; }

 private:
  void readMaster();
  void writeMaster(const QByteArray& bytes);
  void flushMaster();

  FakeVantageEngine engine_;
  int master_ = -1;
  int slave_ = -1;
  QString slavePath_;
  QByteArray pendingOutput_;
  std::unique_ptr<QSocketNotifier> readNotifier_;
  std::unique_ptr<QSocketNotifier> writeNotifier_;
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

  QByteArray bytes() const;
};
