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

#include "StationIDServiceController.h"

class PWSServiceController : public StationIDServiceController {
  Q_OBJECT

 public:
  ~PWSServiceController() override;

  CX_ARCHIVED_AS("PWSServiceController")
  QString logTag() const override { return QStringLiteral("PWS Weather"); }

  // The update host unless the user default "PWSServer" names another.
  static const QString kDefaultHost;
  static QString uploadHost();

  void sendToService() override;
  void processSuccessfulResponse(HTTPOperation& operation, const QByteArray& response) override;
  // Older sites kept its settings in the agent's archive, under keys of their own.
  void takeLegacySettings(KeyedUnarchiver& agentCoder) override;
};
