#include "TWIWRLWLSAgent.h"

#include "Agents/StationLocalTime.h"
#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "QVLog.h"
#include "TWIProtocol.h"

namespace {

using Kind = HTTPStationAgent::PropertyKind;

// In the order of `properties`.
constexpr HTTPStationAgent::PropertyRow kProperties[] = {
    {"relativeBarometricPressure", "Barometric Pressure (Relative)", Kind::Pressure},
    {"relativeBarometricPressureDirection", "Barometric Pressure (Relative) Direction", Kind::Text},
    {"temperature1", "Temperature 1", Kind::Temperature},
    {"temperature2", "Temperature 2", Kind::Temperature},
    {"temperature3", "Temperature 3", Kind::Temperature},
    {"humidity", "Humidity", Kind::Humidity},
    {"dewPoint", "Dew Point", Kind::Temperature},
    {"heatIndex", "Heat Index", Kind::Temperature},
    {"windSpeed", "Wind Speed", Kind::Speed},
    {"windDirection", "Wind Direction", Kind::Direction},
    {"windChill", "Wind Chill", Kind::Temperature},
    {"dayRain", "Day Rain", Kind::Length},
    {"monthRain", "Month Rain", Kind::Length},
    {"totalRain", "Total Rain", Kind::Length},
    {"rainRate", "Rain Rate", Kind::Length},
    {"lightning", "Lightning", Kind::Count, 0.0, 1000.0},
    {"solarRadiation", "Solar Radiation", Kind::Radiation},
};

// See TWIAgent: no known host answers as the demonstration station.
const QString kFallbackAddress = QStringLiteral("twi-wrl-demo.invalid:8070");

}  // namespace

const QString TWIWRLWLSAgent::kDefaultAddressKey = QStringLiteral("TWIWRLWLSDemoStationAddress");

TWIWRLWLSAgent::TWIWRLWLSAgent() = default;

TWIWRLWLSAgent::~TWIWRLWLSAgent() = default;

QString TWIWRLWLSAgent::defaultServerAddress() {
  return configuredSetting(kDefaultAddressKey, kFallbackAddress);
}

std::span<const HTTPStationAgent::PropertyRow> TWIWRLWLSAgent::propertySpecs() const { return kProperties; }

// ---------------------------------------------------------------------------------------------
// Poll

std::optional<HTTPStationAgent::PollRequest> TWIWRLWLSAgent::pollRequest(QString& problem) const {
  return stationRequest(serverAddress(), TWIProtocol::kWRLWLSDefaultPort, QStringLiteral("/twidata.txt"), problem);
}

void TWIWRLWLSAgent::unreadable(const QString& reason, const QByteArray& body) {
  logUnreadableDocument(QStringLiteral("twidata.txt"), reason, body);
  reportUnreadableDocument();
}

void TWIWRLWLSAgent::handleReply(const QByteArray& body, const QByteArray& contentType) {
  const std::optional<QString> text = replyText(body, contentType, false);
  if (!text) {
    unreadable(QStringLiteral("not text"), body);
    return;
  }
  const TWIProtocol::TwiDataReading reading = TWIProtocol::decodeTwiData(*text);
  switch (reading.error) {
    case TWIProtocol::TwiDataError::BadLineCount:
      unreadable(QStringLiteral("%1 lines").arg(reading.lineCount), body);
      return;
    case TWIProtocol::TwiDataError::NoLineRead:
      unreadable(QStringLiteral("no line has its field count"), body);
      return;
    case TWIProtocol::TwiDataError::None:
      break;
  }

  // The console's clock keeps local time: in the hour repeated at the end of summer time the
  // pass of its stamp is the one nearest now.
  std::optional<QDateTime> time = reading.sampleTime;
  if (time) time = StationLocalTime::momentNearest(time->date(), time->time(), Clock::now());
  for (const TWIProtocol::Reading& value : reading.values) setReading(propertyForKey(value.first), value.second, time);
  if (!reading.pressureDirection.isNull()) {
    if (CXProperty* direction = live("relativeBarometricPressureDirection")) {
      if (time)
        direction->setStringValue(reading.pressureDirection, *time);
      else
        direction->setStringValue(reading.pressureDirection);
    }
  }
  if (reading.field4IsSolar) {
    CXProperty* carried = live(*reading.field4IsSolar ? "solarRadiation" : "temperature1");
    CXProperty* other = live(*reading.field4IsSolar ? "temperature1" : "solarRadiation");
    if (carried) carried->setVisible(true);
    if (other) {
      other->invalidate();
      other->setVisible(false);
    }
  }
  completeReading(*text);
}
