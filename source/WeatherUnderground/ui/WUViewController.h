#pragma once
// The settings pane of the Weather Underground data source in the agent window: the ID of the
// station to read (a personal station's ID, or an airport's ICAO code of up to four letters), and
// buttons to the service's home page, the station's page on it, its Rapid Fire page and the
// guide. The station's ID goes into those addresses percent-encoded as one query value.
//
// Archive: "agent".

#include "Agents/ui/HTTPStationUI.h"

class WUViewController : public HTTPStationViewController {
  Q_OBJECT

 public:
  static inline const QString kHelpPage = QStringLiteral("id=weather_underground");
  static inline const QString kStationPagePath = QStringLiteral("/cgi-bin/findweather/getForecast?query=%1");
  static inline const QString kRapidFirePath = QStringLiteral("/swf/Rapid_Fire.swf?units=english&station=%1");

  CX_ARCHIVED_AS("WUViewController")

  void visitStationButtonAction();
  void showRapidFireButtonAction();

 protected:
  QByteArray addressPropertyName() const override { return "stationID"; }
  QString addressCaption() const override { return tr("Station ID:"); }
  // Any ID is the service's to judge; it is sent encoded.
  QString addressProblem(const QString&) const override { return {}; }
  QString helpPage() const override { return kHelpPage; }
  QString manufacturerSiteKey() const override { return HTTPStationUI::kWUWebSiteKey; }
  QString manufacturerButtonTitle() const override { return tr("Visit Weather Underground"); }
  void addFamilyButtons(QBoxLayout& row) override;

 private:
  QString encodedStationID() const;
};
