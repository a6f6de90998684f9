#pragma once
// The WeatherHawk Signature Series: the WeatherHawk 600 agent with its own identity and
// demonstration station. A new site starts with the snow total hidden; afterwards the archive
// keeps whatever visibility the user chose. The agent adds nothing to the archive.

#include "WeatherHawk600/WeatherHawk600Agent.h"

class WeatherHawkSignatureAgent : public WeatherHawk600Agent {
  Q_OBJECT

 public:
  static const QString kAgentName;
  static const QString kAgentDescription;
  static const QString kAgentImage;  // "WeatherHawkSignature"
  static const QString kDefaultAddressKey;

  QString archiveClassName() const override { return QStringLiteral("WeatherHawkSignatureAgent"); }
  bool initWithDB(DBManager* db) override;
  QString agentName() const override { return kAgentName; }
  QString agentDescription() const override { return kAgentDescription; }
  QString agentImage() const override { return kAgentImage; }
  QString defaultStationAddress() const override;
};
