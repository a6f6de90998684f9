#pragma once
// The settings pane of the Columbia Weather Systems MicroServer in the agent window: a "Station"
// tab with the MicroServer's address (host[:port]) and a "Support" tab with the maker's pages and
// the guide.
//
// Archive: "agent" and "lastTabSelected" (the tab shown last).

#include "Agents/ui/HTTPStationUI.h"

class CWSMicroServerViewController : public HTTPStationViewController {
  Q_OBJECT

 public:
  static inline const QString kHelpPage = QStringLiteral("id=cwsmicroserver");
  static inline const QString kStationSupportPath = QStringLiteral("/products/weather-monitoring/microserver/");

  CX_ARCHIVED_AS("CWSMicroServerViewController")

  // The maker's MicroServer page.
  void stationSupportButtonAction();

 protected:
  QByteArray addressPropertyName() const override { return "stationAddress"; }
  QString helpPage() const override { return kHelpPage; }
  QString manufacturerSiteKey() const override { return HTTPStationUI::kCWSWebSiteKey; }
  bool hasTabs() const override { return true; }
  void addFamilyButtons(QBoxLayout& row) override;
};
