#include "WeatherHawkSignatureAgent.h"

#include "CXProperty.h"

namespace {

// See WeatherHawk600Agent: no known host answers as the demonstration station.
const QString kFallbackAddress = QStringLiteral("weatherhawk-signature-demo.invalid");

}  // namespace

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
