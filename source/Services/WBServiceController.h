#pragma once
// WeatherBug upload: the station's readings go to WeatherBug's live-data interface. Settings: the
// station number, the publisher ID and the publisher's password, sent as the key (the password
// lives in the credential store, never in the site document).
//
// One GET per cycle:
//   http://<host>/data/livedata.aspx?ID=<publisher ID>&Key=<password>&num=<station number>
//     &softwaretype=Cirrolux<version>&dateutc=yyyy-MM-dd%20HH:mm:ss
// followed by the valid readings in US units; the four rain totals are always sent (0.00 when
// the station has none). Every reply counts as accepted; its text becomes the status.

#include "PasswordServiceController.h"

class WBServiceController : public PasswordServiceController {
  Q_OBJECT
  Q_PROPERTY(QString stationNumber READ stationNumber WRITE setStationNumber NOTIFY stationNumberChanged)
  Q_PROPERTY(QString publisherID READ publisherID WRITE setPublisherID NOTIFY publisherIDChanged)

 public:
  ~WBServiceController() override;

  CX_ARCHIVED_AS("WBServiceController")
  QString logTag() const override { return QStringLiteral("WeatherBug"); }
  // The password travels as the query item "Key".
  CredentialPlacement credentialPlacement() const override {
    return {CredentialPlacement::Kind::QueryValue, QStringLiteral("Key")};
  }

  // The live-data upload host unless the user default "WBServer" names another.
  static const QString kDefaultHost;
  static QString uploadHost();

  QString stationNumber() const { return stationNumber_; }
  void setStationNumber(const QString& stationNumber);
  QString publisherID() const { return publisherID_; }
  void setPublisherID(const QString& publisherID);

  void sendToService() override;
  void processSuccessfulResponse(HTTPOperation& operation, const QByteArray& response) override;
  // "Error: <the error in full>".
  void processFailedResponse(HTTPOperation& operation, const Error& error) override;

  // "stationNumber" and "publisherID" after the base's keys.
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;
  // Older sites kept its settings in the agent's archive, under keys of their own.
  void takeLegacySettings(KeyedUnarchiver& agentCoder) override;

 signals:
  void stationNumberChanged(const QString& stationNumber);
  void publisherIDChanged(const QString& publisherID);

 private:
  QString stationNumber_;
  QString publisherID_;
};
