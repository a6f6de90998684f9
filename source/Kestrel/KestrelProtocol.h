#pragma once
// The Kestrel 4000-series meter's serial conversation, as pure functions: the commands, the
// replies the agent waits for, the listing lines (codes, units, values) with the code table and
// the unit table, and the meter's clock. Nothing here does I/O or logs; the agent holds the
// conversation.
//
// The transport, the message sequence and the listing format are laid out at the top of
// KestrelProtocol.cpp, beside the code that reads them.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace KestrelProtocol {

inline constexpr int kBaudRate = 9600;

// ---- Commands and replies ----

QByteArray snapshotCommand();  // "S\r"
QByteArray logCommand();       // "B\r"
QByteArray clearCommand();     // "A\r"
// "D" and the seconds from 2000-01-01 00:00:00 UTC to `now`, rounded to a whole number, then CR.
QByteArray setClockCommand(const QDateTime& now);

QByteArray clockAcknowledgement();  // "ok\r\n> "
QByteArray snapshotEcho();          // "S\r\n"
QByteArray logEcho();               // "B\r\n"
QByteArray prompt();                // "> "
QByteArray lineEnd();               // "\r\n"

// ---- Listings ----

// A listing line's columns: the bytes read as UTF-8 when they are valid UTF-8, else as
// Latin-1 (so the meter's degree sign becomes U+00B0 either way), the line end removed, split
// at every comma, each column trimmed.
QStringList splitListingLine(QByteArrayView line);

// The live property key of a listing code ("TP" is "temperature"; "RH" and "HR" are both
// "humidity"); none for DT, MO and any code the meter may add.
std::optional<QString> propertyKeyForCode(const QString& code);
// The code of the record's time: the meter's clock in seconds from 2000-01-01 00:00:00 UTC.
bool isTimeCode(const QString& code);
// 2000-01-01 00:00:00 UTC plus `seconds`, to the whole second; none for a count that is no
// date between 1970 and 9999 (a garbled line can carry any number, 1e300 too).
std::optional<QDateTime> meterTime(double seconds);
// The meter's time of a data line (its DT column, UTC); none when the line has none or its
// time is no date.
std::optional<QDateTime> recordTime(const QStringList& codes, const QStringList& values);

// A value text as a number; none for text that is not one ("---", empty).
std::optional<double> parseNumber(const QString& text);
// `value` given in `unit` in storage units (°F, %, inHg, mph, feet, degrees, cubic feet per
// minute, pounds per cubic foot, pounds per square foot and hour); none for a unit outside the
// table.
std::optional<double> toStorageUnits(double value, const QString& unit);

// One column of a data line that names a property.
struct Reading {
  QString key;     // the live property's key
  QDateTime time;  // the record time in force at this column
  // In storage units; none when the value is not a number or its unit is not in the table.
  std::optional<double> value;
};

// The readings of a data line in column order. The record time starts as `now` and becomes the
// meter's time at the DT column, so the columns after DT carry the meter's time. Columns past
// the end of a shorter value line are left out; a column without a unit has an unknown unit.
std::vector<Reading> readDataLine(const QStringList& codes, const QStringList& units, const QStringList& values,
                                  const QDateTime& now);

}  // namespace KestrelProtocol
