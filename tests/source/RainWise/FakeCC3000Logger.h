#pragma once
// A scripted RainWise CC-3000 logger for tests, as its user's guide describes the protocol:
// commands end with CR (LF is ignored) and are not case sensitive; replies begin and end with
// CR LF; settings answer "OK", unknown commands and bad arguments "ERROR"; everything received
// is echoed until "ECHO=OFF"; 0x03 drops a half-typed command. Data lines carry the ",!XXXX"
// CRC-16/XMODEM checksum, computed here bit by bit (the driver uses a table).
//
// What it answers:
//   ECHO=ON/OFF, LOGINT=n (n > 0), TIME=yyyy/MM/dd HH:mm:ss, UNITS=ENGLISH/METRIC   "OK"
//   HEADER      "HDR" and the column names (extra temperature columns on request)
//   NOW         the current line, or "NO DATA" before the sensors have reported
//   MEM         "Memory used: <n> records, <p>%"
//   DOWNLOAD    one "REC" line per stored record (and "MSG" lines on request), then "OK"
//   DOWNLOAD=n  the same for the newest n records (all of them when it holds fewer)
//   MEM=CLEAR   forgets the records, "OK"
//   REBOOT      ".." and the boot menu: ESC -> the menu ending " > "; "1" -> "...\r\n"; then the
//               image, and "RESETTING" once it has all arrived
// Misbehaviour on request: silence, late answers, a corrupted checksum, a link dropped part way
// through a download, ERROR for MEM, a listing that starts straight with its first line.
//
// On request it also logs by itself, as the real logger does: a record at every whole minute of
// its own clock whose count since midnight is a multiple of its interval (LOGINT sets it), each
// with values of its own. Its clock is the computer's (Clock) plus an offset, which TIME= sets.
// A listing and a clear then take their time, as on the real logger (a clear 6 to 13 s): the
// test's clock moves on by it, the logger logs meanwhile, and a clear erases whatever its memory
// holds when it ends, what it logged during the clear included (erased() keeps them). Whether a
// listing holds what the logger logs while it runs (it reads its memory to the end as it stands
// when it gets there) or only what the memory held when it began, its guide does not say: both
// are options. A full memory records nothing more until it is cleared (notRecorded() keeps what
// it could not record).

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "FakeRainWiseLink.h"

// One reading, as the logger reports it in English units.
struct FakeCC3000Reading {
  double temperature = 72.5;  // F
  int humidity = 45;          // %
  double pressure = 29.92;    // inHg
  int windDirection = 270;    // degrees
  double windSpeed = 5.0;     // mph
  double windGust = 9.0;      // mph
  double rain = 0.12;         // in since midnight
  double stationBattery = 4.1;
  double batteryBackup = 2.9;
  double indoorTemperature = 68.0;  // F
  double extraTemperature = 55.5;   // F, in every extra column
};

struct FakeCC3000Record {
  QDateTime time;  // local
  FakeCC3000Reading reading;
  bool message = false;  // a "MSG" line instead of a record
};

class FakeCC3000Logger : public FakeLoggerEngine {
  Q_OBJECT

 public:
  explicit FakeCC3000Logger(QObject* parent = nullptr);

  // ---- What the logger is and holds ----
  void setReading(const FakeCC3000Reading& reading) { reading_ = reading; }
  void setHasData(bool on) { hasData_ = on; }
  void setRecords(const QList<FakeCC3000Record>& records) { records_ = records; }
  QList<FakeCC3000Record> records() const { return records_; }
  // T1, T2, ...: columns between BATTERY BACKUP and TEMP IN.
  void setExtraTemperatureColumns(int count) { extraColumns_ = count; }
  // The image size after which the firmware upload answers "RESETTING".
  void setExpectedFirmwareSize(qsizetype bytes) { expectedFirmwareBytes_ = bytes; }

  // ---- Logging by itself (its clock and the time a listing and a clear take: FakeLoggerEngine) ----
  // The logger logs every `minutes` (until LOGINT sets another interval); it has done so for
  // `recordsHeld` intervals up to its clock's present, which its memory holds.
  void startLogging(int minutes, int recordsHeld);
  // The records the memory holds at most (49,834 on the real logger).
  void setCapacity(int records) { capacity_ = records; }
  QList<FakeCC3000Record> notRecorded() const { return notRecorded_; }
  // Every record it logged by itself, and those of them a clear erased.
  QList<FakeCC3000Record> logged() const { return logged_; }
  QList<FakeCC3000Record> erased() const { return erased_; }

  // ---- Misbehaviour ----
  void setSilent(bool on) { silent_ = on; }
  void setAnswerDelay(int milliseconds) { answerDelayMs_ = milliseconds; }
  void setMemoryAnswersError(bool on) { memoryError_ = on; }
  void setListingStartsWithLineEnd(bool on) { listingStartsWithLineEnd_ = on; }
  void setNowChecksumCorrupt(bool on) { corruptNow_ = on; }
  // The record at this index of the listing carries a wrong checksum.
  void corruptRecordChecksum(int index) { corruptRecord_ = index; }
  // The record at this index carries this text as its time.
  void garbleRecordTime(int index, const QByteArray& text) {
    garbledRecord_ = index;
    garbledTime_ = text;
  }
  // The next download drops the link after this many listing lines.
  void dropNextDownloadAfter(int lines) { dropAfterLines_ = lines; }
  // Drops the link as soon as 0x03 arrives (while the agent pauses before ECHO=OFF).
  void setDropOnEndOfText(bool on) { dropOnEndOfText_ = on; }
  // MEM=CLEAR is lost on the way: the memory is kept, no "OK" comes and the link drops.
  void setMemoryClearLost(bool on) { memoryClearLost_ = on; }
  // The NOW line loses its last fields, down to this many.
  void truncateNowLine(int fields) { nowFields_ = fields; }

  // ---- What the client sent ----
  QByteArray received() const { return received_; }
  void clearReceived() { received_.clear(); }
  QList<QByteArray> commands() const { return commands_; }
  std::optional<qint64> loggingInterval() const { return loggingInterval_; }
  std::optional<QString> clockSetTo() const { return clockSetTo_; }
  QByteArray firmwareImage() const { return firmware_; }
  int memoryClears() const { return memoryClears_; }

  // The line bodies it sends (without the line end), for tests that check decoding.
  QByteArray nowLine() const;
  QByteArray recordLine(const FakeCC3000Record& record) const;
  QByteArray headerLine() const;
  static QByteArray withChecksum(const QByteArray& body);

  void feed(const QByteArray& bytes) override;
  void resetConversation() override;

 private:
  enum class State { Command, Rebooted, Menu, Receiving };

  void handleCommand(const QByteArray& command);
  void answer(const QByteArray& bytes);
  void reply(const QByteArray& body) { answer("\r\n" + body + "\r\n"); }
  // The whole memory (`newest` < 0) or its newest records.
  void sendListing(qint64 newest);
  // Logs the records that have fallen due on its clock since the last.
  void logUntilNow();

  FakeCC3000Reading reading_;
  bool hasData_ = true;
  QList<FakeCC3000Record> records_;
  int extraColumns_ = 0;
  qsizetype expectedFirmwareBytes_ = 0;

  bool silent_ = false;
  int answerDelayMs_ = 0;
  bool memoryError_ = false;
  bool listingStartsWithLineEnd_ = true;
  bool corruptNow_ = false;
  int corruptRecord_ = -1;
  int garbledRecord_ = -1;
  QByteArray garbledTime_;
  int dropAfterLines_ = -1;
  int nowFields_ = -1;
  bool dropOnEndOfText_ = false;
  bool memoryClearLost_ = false;

  QByteArray received_;
  QList<QByteArray> commands_;
  std::optional<qint64> loggingInterval_;
  std::optional<QString> clockSetTo_;
  QByteArray firmware_;
  int memoryClears_ = 0;

  int loggingMinutes_ = 0;
  qint64 lastLoggedWallSeconds_ = 0;
  QList<FakeCC3000Record> logged_;
  QList<FakeCC3000Record> erased_;
  QList<FakeCC3000Record> notRecorded_;
  int capacity_ = 49834;

  State state_ = State::Command;
  bool echo_ = true;
  QByteArray buffer_;
};
