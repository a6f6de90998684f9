#pragma once
// Weathercloud upload: the station's readings go to Weathercloud's API in the address path.
// Settings: the device ID and the device key (the key lives in the credential store, never in
// the site document). The interval is fixed at 600 s: set for a new service and set again after
// every decoding, so that no other interval survives a reopened document.
//
// One GET per cycle, the readings in the path, metric and mostly in whole tenths:
//   http://<host>/v01/set/wid/<ID>/key/<key>/temp/214/.../uvi/34
// No time stamp is sent. The reply's leading number is Weathercloud's verdict: 200 accepted,
// 429 ignored for uploading too often (counted neither way), anything else a failure.

#include "PasswordServiceController.h"

class WeathercloudServiceController : public PasswordServiceController {
  Q_OBJECT
  Q_PROPERTY(QString ID READ ID WRITE setID NOTIFY IDChanged)

 public:
  static constexpr double kUpdateIntervalSeconds = 600.0;

  ~WeathercloudServiceController() override;

  // The base's set-up, then the fixed interval.
  void initWithAgent(WeatherAgent* agent) override;

  CX_ARCHIVED_AS("WeathercloudServiceController")
  QString logTag() const override { return QStringLiteral("Weathercloud"); }
  QString credentialMask() const override { return QStringLiteral("XXXX"); }
  // The key travels as the path segment after "key".
  CredentialPlacement credentialPlacement() const override {
    return {CredentialPlacement::Kind::PathSegmentAfter, QStringLiteral("key")};
  }

  // The API host unless the user default "WeathercloudServer" names another; the API's version
  // prefix follows it in every address.
  static const QString kDefaultHost;
  static QString uploadHost();

  QString ID() const { return ID_; }
  void setID(const QString& ID);

  void sendToService() override;
  void processSuccessfulResponse(HTTPOperation& operation, const QByteArray& response) override;
  // "Error: <the error in full>".
  void processFailedResponse(HTTPOperation& operation, const Error& error) override;

  // "ID" after the base's keys; decoding then sets the fixed interval, whatever was archived.
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 signals:
  void IDChanged(const QString& ID);

 private:
  QString ID_;
};
