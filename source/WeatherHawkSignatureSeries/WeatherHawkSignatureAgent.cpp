#include "WeatherHawkSignatureAgent.h"

#include "Agents/StationDriverDescriptor.h"
#include "CXProperty.h"

namespace {

const StationDriverRegistration<WeatherHawkSignatureAgent> kDriver({
    .className = QStringLiteral("WeatherHawkSignatureAgent"),
    .agentName = QStringLiteral("WeatherHawk Signature Series"),
    .agentDescription = QStringLiteral(
        "WeatherHawk Signature Series stations are industrial grade systems which provide reliable performance in an "
        "easy to install, easy to use weather station package."),
    .agentImage = QStringLiteral("WeatherHawkSignature"),
    .viewControllerClass = QStringLiteral("WeatherHawk600ViewController"),
    .instrumentWindowClasses = {QStringLiteral("WeatherHawk600InstrumentWindowController")},
    .cwopStationCode = QStringLiteral("20"),
    .chooserPosition = 120,
});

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
