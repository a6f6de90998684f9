#pragma once
// The public data table that the web server of a WeatherHawk 600 or Signature Series station
// publishes, read by a pure function. The transport, the message sequence and the row map are
// laid out at the top of WeatherHawk600Protocol.cpp.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace WeatherHawk600Protocol {

inline constexpr quint16 kDefaultPort = 80;

struct PublicTable {
  bool wellFormed = false;
  QString errorText;  // the XML reader's reason when not well-formed
  // Values by property key, converted to storage units, in row order.
  QList<QPair<QString, double>> values;
  // The station's position, as its texts say; none when the table has no such row or its text
  // is not a number in range (SitePosition).
  std::optional<QString> latitude;
  std::optional<QString> longitude;
  std::optional<QString> elevation;  // "<value> meters"
  // The position rows left out for their text, as "<row name> \"<text>\"".
  QStringList rejectedPosition;
};

PublicTable decodePublicTable(const QString& document);

}  // namespace WeatherHawk600Protocol
