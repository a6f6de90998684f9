#pragma once
// The settings pane of the WeatherHawk 600 and Signature Series stations in the agent window: a
// "Station" tab with the station's address (host[:port]) and a "Support" tab with the maker's
// page and the guide.
//
// Archive: "agent" and "lastTabSelected" (the tab shown last).

#include "Agents/ui/HTTPStationUI.h"

class WeatherHawk600ViewController : public HTTPStationViewController {
  Q_OBJECT

 public:
  static inline const QString kHelpPage = QStringLiteral("id=weatherhawk_600");

  CX_ARCHIVED_AS("WeatherHawk600ViewController")

 protected:
  QByteArray addressPropertyName() const override { return "stationAddress"; }
  QString helpPage() const override { return kHelpPage; }
  QString manufacturerSiteKey() const override { return HTTPStationUI::kWeatherHawkWebSiteKey; }
  bool hasTabs() const override { return true; }
};
