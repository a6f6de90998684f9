#pragma once
// PWSweather upload: the station's readings go to PWSweather's update interface. Settings: the
// station ID and its password (the password lives in the credential store, never in the site
// document).
//
// One GET per cycle:
//   http://<host>/pwsupdate/pwsupdate.php?ID=..&PASSWORD=..&dateutc=yyyy-MM-dd+HH:mm:ss
//     &softwaretype=Cirrolux<version>
// followed by the valid readings in US units and "&action=updateraw" last. An accepted update
// is answered with a page holding "Data Logged and posted in METAR mirror.".

#include "ServiceController.h"

class PWSServiceController : public ServiceController {
  Q_OBJECT
  Q_PROPERTY(QString stationID READ stationID WRITE setStationID NOTIFY stationIDChanged)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)

 public:
  PWSServiceController();
  ~PWSServiceController() override;

  QString archiveClassName() const override { return QStringLiteral("PWSServiceController"); }
  QString logTag() const override { return QStringLiteral("PWS Weather"); }
  QString credentialArchiveKey() const override { return QStringLiteral("password"); }

  // The update host unless the user default "PWSServer" names another.
  static const QString kDefaultHost;
  static QString uploadHost();

  QString stationID() const { return stationID_; }
  void setStationID(const QString& stationID);
  QString password() const { return credential(); }
  void setPassword(const QString& password) { setCredential(password); }

  void sendToService() override;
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
