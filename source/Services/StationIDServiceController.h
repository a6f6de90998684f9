#pragma once
// Base of the upload services that know the station by a station ID and a password (Weather
// Underground, PWSweather): the "stationID" setting, archived after the base's keys, and the
// query items every request of theirs starts with.

#include "PasswordServiceController.h"

class StationIDServiceController : public PasswordServiceController {
  Q_OBJECT
  Q_PROPERTY(QString stationID READ stationID WRITE setStationID NOTIFY stationIDChanged)

 public:
  ~StationIDServiceController() override;

  // The password travels as the query item "PASSWORD".
  CredentialPlacement credentialPlacement() const override {
    return {CredentialPlacement::Kind::QueryValue, QStringLiteral("PASSWORD")};
  }

  QString stationID() const { return stationID_; }
  void setStationID(const QString& stationID);

  // "stationID" after the base's keys.
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 signals:
  void stationIDChanged(const QString& stationID);

 protected:
  // For takeLegacySettings(): the station ID, the password and the interval an older agent archive
  // kept under the three keys given.
  void takeLegacyIdentity(KeyedUnarchiver& agentCoder, const char* stationIDKey, const char* passwordKey,
                          const char* intervalKey);
  // "?ID=<station ID>&PASSWORD=<password>&dateutc=yyyy-MM-dd+HH:mm:ss&softwaretype=Cirrolux<version>",
  // the password masked in the logged address.
  void addIdentityItems(UploadAddress& address) const;

 private:
  QString stationID_;
};
