#pragma once
// The settings pane of the Tycon Power Systems stations: the Fine Offset pane with the brand's logo; it
// shows the TyconAgent class's name and description, and its web-site button opens the maker's web site (the user default "TyconWebSite").

#include "FineOffset/ui/FineOffsetViewController.h"

class TyconViewController : public FineOffsetViewController {
  Q_OBJECT

 public:
  static inline const QString kWebSiteKey = QStringLiteral("TyconWebSite");

  TyconViewController();
  ~TyconViewController() override;

  CX_ARCHIVED_AS("TyconViewController")
  QString webSiteKey() const override { return kWebSiteKey; }
  QString logoImageName() const override { return QStringLiteral("TyconPowerSystems"); }

 protected:
  void awakeFromNib() override;
};
