#pragma once
// A Fine Offset console behind the HID device interface, as its memory protocol works: 64 KiB of
// memory (the control block at 0x0000, the ring of 16-byte records from 0x0100), answering
//   A1 hi lo 20 A1 hi lo 20                          with the 32 bytes from the address on,
//   A0 hi lo 20 A0 hi lo 20 and four data reports     by storing them, answered with 8 x A5,
//   A2 hi lo 20 A2 value 00 20                       by storing the byte, answered with 8 x A5,
// every answer in 8-byte input reports delivered one per turn of the event loop, in the order of
// the commands (an answer held back holds back those after it, as the bus does). Nothing of a
// command is echoed in its answer.
//
// The console's own logging: the record at the current address is the one it is filling (it is
// counted); closing it moves the current address on by 16 (0xFFF0 to 0x0100) and the count up,
// to at most 4080. The count and the address are memory like any other: what a write puts there
// is what the console goes on from (a count of 0 written while a record is being filled stays 0
// until that record is closed). The refresh flag at 0x1A, once written AA, is taken and set back
// to 0.
//
// Misbehaviour on request: commands left unanswered, an answer cut short, an answer held back
// for a while (arriving after the driver gave up), holding back those after it or not (the
// console answered the next commands while the late one was still on its way), an answer garbled
// on the way or sent twice, one answer running into the next in one input report, output reports
// refused.
//
// Logging on the clock (startLogging): the console closes the record being filled whenever its
// logging interval (the byte at 0x10, in minutes) has passed on Clock, and the record being filled
// shows the whole minutes since the last one closed in its delay byte. Each command may take the
// console a while (secondsPerCommand, on Clock), so a long download spans its logging moments.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>

#include "USBTestSupport.h"

// One history record in the console's encoding.
struct FakeFineOffsetRecord {
  int delayMinutes = 1;
  int indoorHumidity = 40;              // 0xFF: none
  int indoorTemperatureTenths = 215;    // tenths of C, signed; 0x7FFF: none
  int outdoorHumidity = 60;
  int outdoorTemperatureTenths = 120;
  int pressureTenths = 10132;           // tenths of hPa; 0xFFFF: none
  int windAverageTenths = 25;           // tenths of m/s, 12 bits; 0xFF low byte: none
  int windGustTenths = 40;
  int windDirectionByte = 4;            // index; bit 7: none
  int rainCounts = 0;                   // 0.3 mm, 16 bits
  int status = 0;

  QByteArray bytes() const;
};

class FakeFineOffsetConsole : public ScriptedHIDDevice {
 public:
  FakeFineOffsetConsole();

  int setOutputReport(quint8 reportID, const QByteArray& report) override;

  // ---- memory ----
  QByteArray memory;  // 65,536 bytes
  std::uint16_t currentAddress() const;
  int recordCount() const;
  void setCurrentAddress(std::uint16_t address);
  void setRecordCount(int count);
  void writeRecord(std::uint16_t address, const QByteArray& record);
  QByteArray controlBlock() const { return memory.first(32); }

  // ---- the console's logging ----
  // Writes the record being filled; the count stays as it is (on a console that never logged, the
  // first record begins: count 1).
  void updateCurrentRecord(const QByteArray& record);
  // Closes the record being filled and starts the next one.
  void startNextRecord();
  // Logs the records in order: on a console that never logged, the first is its first record;
  // each further one closes the slot before it. The last stays the one being filled.
  void logRecords(const QList<QByteArray>& records);

  // Logs on the clock from now on: the record being filled closes at `nextClose`, then every
  // logging interval. Record n (counted from `firstNumber`, the one being filled now) shows
  // `record(n, false)` while it is filled and `record(n, true)` once closed; the delay byte is the
  // console's own.
  using RecordMaker = std::function<FakeFineOffsetRecord(int number, bool closed)>;
  void startLogging(const QDateTime& nextClose, int firstNumber, RecordMaker record);
  // The number of the record being filled now, and when record `number` closed (or closes).
  int fillingNumber() const { return fillingNumber_; }
  QDateTime closeTime(int number) const;
  // Brings the logging up to Clock (done at every command).
  void catchUpLogging();
  // The computer's clock (Clock) was set by this much: the console, on its own clock, logs at the
  // same moments as before, which the computer now tells by the new time.
  void computerClockSet(double seconds);
  // Clock moves on this much while the console takes each command.
  double secondsPerCommand = 0.0;

  // ---- what the driver did ----
  QList<std::uint16_t> reads;        // addresses read, in order
  QList<std::uint16_t> byteWrites;   // addresses written one byte at a time
  QList<std::uint16_t> blockWrites;  // addresses written a block at a time
  QList<QByteArray> blocksWritten;
  int refreshes = 0;                 // refresh flags taken
  int commandCount() const { return commands_; }
  // Answers still to be delivered (held back, or waiting behind one that is).
  bool answersPending() const { return !answers_.isEmpty() || !lateAnswers_.isEmpty() || lateOnTheirWay_ > 0; }

  // ---- misbehaviour ----
  int unansweredCommands = 0;          // the next n commands get no answer
  std::optional<int> cutShortTo;       // the next answer stops after this many reports
  int holdNextAnswerMs = 0;            // the next answer arrives this much later
  int lateNextAnswerMs = 0;            // the next answer arrives this much later, the ones
                                       // after it not waiting for it
  int answerDelayMs = 0;               // every report waits this long
  bool loseClears = false;             // a block written at 0x0000 is neither kept nor answered
  // Called when a block write command arrives, before its data.
  std::function<void()> onBlockWrite;
  // Called when a read command arrives, before it is answered (a test may hold the answer back).
  std::function<void(std::uint16_t address)> onRead;
  // Called with each read's answer before it goes out: a test may change its bytes (a transfer
  // garbled on the way), so that two reads of one block are answered differently.
  std::function<void(std::uint16_t address, QByteArray& answer)> onAnswer;
  // The next read's answer goes out twice, the copy right behind it.
  bool repeatNextAnswer = false;
  // The next answer's last report goes out together with the first report of the answer behind
  // it, as one input report: one reply runs into the next.
  bool runNextAnswerIntoTheNext = false;

 private:
  void answer(const QByteArray& bytes);
  void command(const QByteArray& report);
  void deliverNext();

  struct Answer {
    QList<QByteArray> reports;
    int holdMs = 0;  // waited before its first report
    qsizetype total = 0;  // its reports, before any went out
    bool runsIntoNext = false;  // its last report carries the next answer's first
  };
  int loggingIntervalMinutes() const;
  QObject context_;
  QList<Answer> answers_;
  // Late answers that have come due, delivered before the next answer begins.
  QList<Answer> lateAnswers_;
  int lateOnTheirWay_ = 0;
  RecordMaker logging_;
  QDateTime nextClose_;
  int fillingNumber_ = 0;
  bool delivering_ = false;
  bool everLogged_ = false;
  int commands_ = 0;
  std::optional<std::uint16_t> blockAddress_;
  QByteArray blockData_;
};
