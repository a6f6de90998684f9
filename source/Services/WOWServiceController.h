#pragma once
// Met Office WOW upload: the station's readings go to the Weather Observations Website's
// automatic-reading interface. Settings: the site ID and the site's authentication PIN (the PIN
// lives in the credential store, never in the site document).
//
// One GET per cycle:
//   http://<host>/automaticreading?siteid=..&siteAuthenticationKey=<PIN>
//     &softwaretype=Cirrolux<version>&dateutc=yyyy-MM-dd+HH:mm:ss
// followed by the valid outdoor readings in US units; dailyrainin is always sent (0.00 when the
// station has no day rain). Every reply counts as accepted; an empty one reads as "OK".

#include "ServiceController.h"

class WOWServiceController : public ServiceController {
  Q_OBJECT
  Q_PROPERTY(QString siteID READ siteID WRITE setSiteID NOTIFY siteIDChanged)
  Q_PROPERTY(QString PIN READ PIN WRITE setPIN NOTIFY PINChanged)

 public:
  WOWServiceController();
  ~WOWServiceController() override;

  CX_ARCHIVED_AS("WOWServiceController")
  QString logTag() const override { return QStringLiteral("Met Office WOW"); }
  QString credentialArchiveKey() const override { return QStringLiteral("PIN"); }
  QString credentialMask() const override { return QStringLiteral("XXXX"); }
  // The PIN travels as the query item "siteAuthenticationKey".
  CredentialPlacement credentialPlacement() const override {
    return {CredentialPlacement::Kind::QueryValue, QStringLiteral("siteAuthenticationKey")};
  }

  // The automatic-reading host unless the user default "WOWServer" names another.
  static const QString kDefaultHost;
  static QString uploadHost();

  QString siteID() const { return siteID_; }
  void setSiteID(const QString& siteID);
  QString PIN() const { return credential(); }
  void setPIN(const QString& pin) { setCredential(pin); }

  void sendToService() override;
  void processSuccessfulResponse(HTTPOperation& operation, const QByteArray& response) override;
  // "Error: <the error in full>".
  void processFailedResponse(HTTPOperation& operation, const Error& error) override;

  // "siteID" after the base's keys.
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;
  // Older sites kept its settings in the agent's archive, under keys of their own.
  void takeLegacySettings(KeyedUnarchiver& agentCoder) override;

 signals:
  void siteIDChanged(const QString& siteID);
  void PINChanged();

 private:
  QString siteID_;
};
