#pragma once
// PWSweather upload: the station's readings go to PWSweather's update interface. Settings: the
// station ID and its password (the password lives in the credential store, never in the site
// document).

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

  QString stationID() const { return stationID_; }
  void setStationID(const QString& stationID);
  QString password() const { return credential(); }
  void setPassword(const QString& password) { setCredential(password); }

  void sendToService() override;

  // "stationID" after the base's keys.
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 signals:
  void stationIDChanged(const QString& stationID);
  void passwordChanged();

 private:
  QString stationID_;
};
