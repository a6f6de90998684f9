#pragma once
// The settings pane of the Maplin stations: the Fine Offset pane with the brand's logo; it
// shows the MaplinAgent class's name and description, and its web-site button opens the retailer's web site (the user default "MaplinWebSite").

#include "FineOffset/ui/FineOffsetViewController.h"

class MaplinViewController : public FineOffsetViewController {
  Q_OBJECT

 public:
  static inline const QString kWebSiteKey = QStringLiteral("MaplinWebSite");

  MaplinViewController();
  ~MaplinViewController() override;

  CX_ARCHIVED_AS("MaplinViewController")
  QString webSiteKey() const override { return kWebSiteKey; }
  QString logoImageName() const override { return QStringLiteral("MaplinLogo"); }

 protected:
  void awakeFromNib() override;
};
