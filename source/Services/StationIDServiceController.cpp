#include "StationIDServiceController.h"

StationIDServiceController::~StationIDServiceController() = default;

void StationIDServiceController::setStationID(const QString& stationID) {
  if (stationID_ == stationID) return;
  stationID_ = stationID;
  emit stationIDChanged(stationID_);
}

void StationIDServiceController::addIdentityItems(UploadAddress& address) const {
  address.addQueryItem(QStringLiteral("ID"), stationID_);
  address.addSecretQueryItem(credentialPlacement().name, password(), credentialMask());
  address.addEncodedQueryItem(QStringLiteral("dateutc"), plusSeparatedTimeStamp());
  addSoftwareTypeItem(address);
}

void StationIDServiceController::encodeWithCoder(KeyedArchiver& coder) const {
  PasswordServiceController::encodeWithCoder(coder);
  coder.encodeString(QStringLiteral("stationID"), stationID_);
}

void StationIDServiceController::initWithCoder(KeyedUnarchiver& coder) {
  PasswordServiceController::initWithCoder(coder);
  setStationID(coder.decodeString(QStringLiteral("stationID")));
}

void StationIDServiceController::takeLegacyIdentity(KeyedUnarchiver& agentCoder, const char* stationIDKey,
                                                    const char* passwordKey, const char* intervalKey) {
  takeLegacyText(agentCoder, stationIDKey, [this](const QString& text) { setStationID(text); },
                 [this] { return stationID(); });
  takeLegacyText(agentCoder, passwordKey, [this](const QString& text) { setPassword(text); },
                 [this] { return password(); });
  takeLegacyInterval(agentCoder, intervalKey);
}
