#pragma once
// The current-sample document of a Columbia Weather Systems Weather MicroServer,
// "latestsampledata.xml", read by a pure function. The transport, the message sequence and the
// tag map are laid out at the top of CWSMicroServerProtocol.cpp.

#include <QList>
#include <QPair>
#include <QString>

namespace CWSMicroServerProtocol {

inline constexpr quint16 kDefaultPort = 2051;

struct Sample {
  bool wellFormed = false;
  QString errorText;  // the XML reader's reason when not well-formed
  // Values by property key in storage units, in document order; a tag that occurs twice gives
  // two values, the later one to stay.
  QList<QPair<QString, double>> values;
};

Sample decodeLatestSample(const QString& document);

// The property a measurement tag fills, or empty for a tag the agent does not read.
QString propertyKeyForTag(const QString& tag);

}  // namespace CWSMicroServerProtocol
