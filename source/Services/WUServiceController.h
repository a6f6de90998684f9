#pragma once
// Weather Underground upload: the station's readings go to Weather Underground's personal weather
// station interface as rapid-fire updates. Settings: the station ID and its password (the
// password lives in the credential store, never in the site document).
//
// One GET per cycle:
//   http://<host>/weatherstation/updateweatherstation.php?ID=..&PASSWORD=..&dateutc=..
//     &softwaretype=Cirrolux<version>&action=updateraw&realtime=1&rtfreq=3.0
// followed by the readings that are valid (tempf, dewptf, indoortempf, winddir, windspeedmph,
// windgustmph, humidity, indoorhumidity, rainin, dailyrainin, baromin, solarradiation, UV) in
// US units. The service answers "success" and nothing else for an accepted update.

#include "StationIDServiceController.h"

class WUServiceController : public StationIDServiceController {
  Q_OBJECT

 public:
  ~WUServiceController() override;

  CX_ARCHIVED_AS("WUServiceController")
  QString logTag() const override { return QStringLiteral("Weather Underground"); }

  // The rapid-fire upload host unless the user default "WUServer" names another.
  static const QString kDefaultHost;
  static QString uploadHost();

  void sendToService() override;
  // Builds and queues the update for the readings in `properties`.
  void sendToServiceUsingDictionary(const QHash<QString, CXProperty*>& properties);

  void processSuccessfulResponse(HTTPOperation& operation, const QByteArray& response) override;
  // Older sites kept its settings in the agent's archive, under keys of their own.
  void takeLegacySettings(KeyedUnarchiver& agentCoder) override;
  // "wuStationID": the station ID, for the site's templates.
  void addSiteDictionaryEntries(QVariantMap& dictionary) const override;
};
