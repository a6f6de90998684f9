#pragma once
// The settings panes of the Texas Weather Instruments stations in the agent window: the station's
// web server address (host[:port]) and the maker's and the guide's pages. The NWS-RWS and the
// WRL-WLS pane differ only in their class (older sites name the WRL-WLS one "TWIWRLNWS...").
//
// Archive: "agent".

#include "Agents/ui/HTTPStationUI.h"

class TWIViewController : public HTTPStationViewController {
  Q_OBJECT

 public:
  static inline const QString kHelpPage = QStringLiteral("id=twi");

  CX_ARCHIVED_AS("TWIViewController")

 protected:
  QByteArray addressPropertyName() const override { return "serverAddress"; }
  QString helpPage() const override { return kHelpPage; }
  QString manufacturerSiteKey() const override { return HTTPStationUI::kTWIWebSiteKey; }
};

class TWIWRLWLSViewController : public TWIViewController {
  Q_OBJECT

 public:
  CX_ARCHIVED_AS("TWIWRLWLSViewController")
};
