#pragma once
// A scripted RainWise WS-2000 logger for tests. No public protocol document of the WS-2000 is at
// hand, so it answers as the driver's own description of the logger has it: commands are a colon,
// a letter and CR; every reply is one or more lines ended by CR LF.
//
//   ":KMMddHHmmss"  "K"                  ":Q"  ">" and the number of memory lines
//   ":O"            the memory lines ("M"/"D" records, "E" lines), then "OK"
//   ":Z"            "Z" (the memory is cleared)
//   ":D"            ">D,..." with twelve fields, or ">E" on a sensor fault (with or without a
//                   field after it)
//   anything else   nothing
// Misbehaviour on request: silence, a short ">D" line, a sensor fault, a memory count that is no
// number.
//
// On request it also logs by itself, as a real logger does: an "M" line at every whole minute of
// its own clock whose count since midnight is a multiple of its interval, each with values of its
// own. Its clock is the computer's (Clock) plus an offset, which ":K" sets (in the computer's
// year). A listing and a clear then take their time: the test's clock moves on by it, the logger
// logs meanwhile, and a clear erases whatever its memory holds when it ends, what it logged during
// the clear included (erased() keeps them). Whether a listing holds what the logger logs while
// it runs (it reads its memory to the end as it stands when it gets there) or only what the
// memory held when it began is an option. A full memory (4,096 lines) records nothing more until
// it is cleared.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "FakeRainWiseLink.h"

// A memory line the logger logged by itself, with its moment (local) and temperature.
struct FakeWS2000Record {
  QDateTime time;
  double temperature = 0;
  QByteArray line;
};

struct FakeWS2000Reading {
  double temperature = 41.5;  // F
  int humidity = 70;          // %
  double pressure = 30.05;    // inHg
  int windDirection = 180;    // degrees
  double windSpeed = 8.0;     // mph
  double rain = 0.25;         // in since midnight
  double stationBattery = 4.3;
  double windChill = 35.0;  // F
};

class FakeWS2000Logger : public FakeLoggerEngine {
  Q_OBJECT

 public:
  enum class Fault { None, SensorError, SensorErrorWithField, ShortLine };

  explicit FakeWS2000Logger(QObject* parent = nullptr);

  void setReading(const FakeWS2000Reading& reading) { reading_ = reading; }
  // Memory lines without their line end ("M,12/31,23:45,30.1,80,29.90,90,4.0").
  void setMemory(const QList<QByteArray>& lines) { memory_ = lines; }
  void setFault(Fault fault) { fault_ = fault; }
  void setSilent(bool on) { silent_ = on; }
  void setCountReply(const QByteArray& reply) { countReply_ = reply; }
  // ":Z" is lost on the way: the memory is kept, no "Z" comes and the link drops.
  void setClearLost(bool on) { clearLost_ = on; }
  QList<QByteArray> memory() const { return memory_; }

  // ---- Logging by itself (its clock and the time a listing and a clear take: FakeLoggerEngine) ----
  // The logger logs every `minutes`; it has done so for `recordsHeld` intervals up to its clock's
  // present, which its memory holds (after the lines setMemory() gave it).
  void startLogging(int minutes, int recordsHeld);
  void setCapacity(int lines) { capacity_ = lines; }
  QList<FakeWS2000Record> logged() const { return logged_; }
  QList<FakeWS2000Record> erased() const { return erased_; }

  QByteArray received() const { return received_; }
  void clearReceived() { received_.clear(); }
  std::optional<QByteArray> clockSetTo() const { return clockSetTo_; }
  int clears() const { return clears_; }

  void feed(const QByteArray& bytes) override;
  void resetConversation() override;

 private:
  void handleCommand(const QByteArray& command);
  void answer(const QByteArray& bytes);
  // Logs the records that have fallen due on its clock since the last.
  void logUntilNow();

  FakeWS2000Reading reading_;
  QList<QByteArray> memory_;
  Fault fault_ = Fault::None;
  bool silent_ = false;
  bool clearLost_ = false;
  std::optional<QByteArray> countReply_;
  QByteArray received_;
  QByteArray buffer_;
  std::optional<QByteArray> clockSetTo_;
  int clears_ = 0;

  int loggingMinutes_ = 0;
  qint64 lastLoggedWallSeconds_ = 0;
  int capacity_ = 4096;
  QList<FakeWS2000Record> logged_;
  QList<FakeWS2000Record> erased_;
};
