#pragma once
// The Weather Underground XML interface as the data-source agent uses it: the request path for a
// station and the reading of the reply, as pure functions. The transport, the message sequence
// and the field map are laid out at the top of WUProtocol.cpp.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace WUProtocol {

// A station ID shorter than this is an airport's ICAO code, else a personal station's ID.
inline constexpr qsizetype kPersonalStationIDLength = 5;

bool isAirportCode(const QString& stationID);
// "/api/<key>/geolookup/conditions/q/icao:<ID>.xml" or ".../pws:<ID>.xml", the key and the ID
// each percent-encoded as part of one path segment.
QString requestPath(const QString& apiKey, const QString& stationID);
// The same with the key masked, for logs.
QString loggableRequestPath(const QString& stationID);

struct Reply {
  enum class Outcome {
    NotXML,          // not a well-formed document; `errorText` says why
    ServiceError,    // the service's "error" element; `errorText` is its description, else its text
    NoObservation,   // well-formed, but no "current_observation" with a reading (another page)
    Observation,     // no error: the values below, at least one
  };
  Outcome outcome = Outcome::NotXML;
  QString errorText;
  // By property key, in storage units (visibility in inches), in document order.
  QList<QPair<QString, double>> numbers;
  QList<QPair<QString, QString>> texts;
  std::optional<QString> siteName;  // "Station <station_id>"
  // The station's position when its text is a number in range (SitePosition); the fields left
  // out for their text are listed as "<field> \"<text>\"".
  std::optional<QString> latitude;
  std::optional<QString> longitude;
  std::optional<QString> location;
  std::optional<QString> elevation;
  std::optional<QString> iconURL;
  QStringList rejectedPosition;
};

Reply decodeReply(const QString& document);

// "+" Rising, "-" Falling, "0" Steady; any other text as it is.
QString pressureTrendText(const QString& trend);

}  // namespace WUProtocol
