#pragma once
// The two documents that the web servers of the Texas Weather Instruments stations publish, read
// by pure functions: "details.xml" of the NWS and RWS stations and "twidata.txt" of the WRL-WLS.
// Nothing here does I/O or logs; the agents hold the poll and log what these functions refuse.
//
// The transport, the message sequence and the field maps are laid out at the top of
// TWIProtocol.cpp, beside the code that reads them.

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace TWIProtocol {

inline constexpr quint16 kNWSDefaultPort = 8080;
inline constexpr quint16 kWRLWLSDefaultPort = 8070;

// ---- details.xml (NWS, RWS) ----

enum class DetailsError {
  None,
  NotXML,         // not a well-formed document
  NoDataElement,  // no "owd_TXWX6018" element under the root
};

// One value for a property, by the property's key, in storage units.
using Reading = QPair<QString, double>;

struct DetailsReading {
  DetailsError error = DetailsError::None;
  QString errorText;  // the XML reader's reason for NotXML
  // In document order; a key may appear twice, the later value winning.
  QList<Reading> values;
};

DetailsReading decodeDetails(const QString& document);

// ---- twidata.txt (WRL-WLS) ----

enum class TwiDataError {
  None,
  BadLineCount,  // neither 19 nor 20 lines
  NoLineRead,    // none of lines 0, 1, 7 and 17 has its field count
};

struct TwiDataReading {
  TwiDataError error = TwiDataError::None;
  int lineCount = 0;
  bool line17Read = false;
  bool line0Read = false;
  bool line1Read = false;
  bool line7Read = false;
  // Line 17's date and time; none when line 17 was skipped or its stamp is no date.
  std::optional<QDateTime> sampleTime;
  // Numbers by property key, in storage units (temperatures in Fahrenheit whatever the station
  // shows), in the order of the field map.
  QList<Reading> values;
  // Line 0's pressure direction ("Rising", "Falling", "Steady"); null when line 0 was skipped.
  QString pressureDirection;
  // Line 17's field 4 carried the solar radiation (true) or the first temperature (false); none
  // when line 17 was skipped.
  std::optional<bool> field4IsSolar;
};

TwiDataReading decodeTwiData(const QString& text);

// "yy/MM/dd" and "HH:mm:ss" in the local time zone, the year read as 20yy; none when either is
// not a real date or time. In the hour repeated when summer time ends the first pass (the agent
// takes the one nearest now); in the hour skipped when it begins the moment after the change.
std::optional<QDateTime> parseSampleTime(const QString& date, const QString& time);

}  // namespace TWIProtocol
