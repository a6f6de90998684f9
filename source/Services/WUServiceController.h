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

#include "ServiceController.h"

class WUServiceController : public ServiceController {
  Q_OBJECT
  Q_PROPERTY(QString stationID READ stationID WRITE setStationID NOTIFY stationIDChanged)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)

 public:
  WUServiceController();
  ~WUServiceController() override;

  QString archiveClassName() const override { return QStringLiteral("WUServiceController"); }
  QString logTag() const override { return QStringLiteral("Weather Underground"); }
  QString credentialArchiveKey() const override { return QStringLiteral("password"); }

  // The rapid-fire upload host unless the user default "WUServer" names another.
  static const QString kDefaultHost;
  static QString uploadHost();

  QString stationID() const { return stationID_; }
  void setStationID(const QString& stationID);
  QString password() const { return credential(); }
  void setPassword(const QString& password) { setCredential(password); }

  void sendToService() override;
  // Builds and queues the update for the readings in `properties`.
  void sendToServiceUsingDictionary(const QHash<QString, CXProperty*>& properties);

  void processSuccessfulResponse(HTTPOperation& operation, const QByteArray& response) override;

  // "stationID" after the base's keys.
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 signals:
  void stationIDChanged(const QString& stationID);
  void passwordChanged();

 private:
  QString stationID_;
};
