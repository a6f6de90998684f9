#pragma once
// The WeatherHawk Signature Series: the WeatherHawk 600 agent with its own identity and
// demonstration station. A new site starts with the snow total hidden; afterwards the archive
// keeps whatever visibility the user chose. The agent adds nothing to the archive.

#include "WeatherHawk600/WeatherHawk600Agent.h"

class WeatherHawkSignatureAgent : public WeatherHawk600Agent {
  Q_OBJECT

 public:
  static const QString kDefaultAddressKey;

  bool initWithDB(DBManager* db) override;
  QString defaultStationAddress() const override;
};
