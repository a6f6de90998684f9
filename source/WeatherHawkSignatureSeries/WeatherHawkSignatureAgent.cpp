#include "WeatherHawkSignatureAgent.h"

#include "CXProperty.h"

namespace {

const ArchivableRegistration<WeatherHawkSignatureAgent> kRegistration(QStringLiteral("WeatherHawkSignatureAgent"));

// See WeatherHawk600Agent: no known host answers as the demonstration station.
const QString kFallbackAddress = QStringLiteral("weatherhawk-signature-demo.invalid");

}  // namespace

const QString WeatherHawkSignatureAgent::kAgentName = QStringLiteral("WeatherHawk Signature Series");
const QString WeatherHawkSignatureAgent::kAgentDescription = QStringLiteral(
    "WeatherHawk Signature Series stations are industrial grade systems which provide reliable performance in an "
    "easy to install, easy to use weather station package.");
const QString WeatherHawkSignatureAgent::kAgentImage = QStringLiteral("WeatherHawkSignature");
const QString WeatherHawkSignatureAgent::kDefaultAddressKey = QStringLiteral("WeatherHawkSignatureDemoStationAddress");

QString WeatherHawkSignatureAgent::defaultStationAddress() const {
  return configuredSetting(kDefaultAddressKey, kFallbackAddress);
}

bool WeatherHawkSignatureAgent::initWithDB(DBManager* db) {
  if (!WeatherHawk600Agent::initWithDB(db)) return false;
  if (CXProperty* snow = propertyForKey(QStringLiteral("yearSnow"))) snow->setVisible(false);
  setStationAddress(defaultStationAddress());
  return true;
}
