#pragma once
// The settings pane of the National Geographic 256NC stations: the Fine Offset pane with the brand's logo; it
// shows the NG256NCAgent class's name and description, and its web-site button opens the maker's shop web site (the user default "NationalGeographicShopWebSite").

#include "FineOffset/ui/FineOffsetViewController.h"

class NG256NCViewController : public FineOffsetViewController {
  Q_OBJECT

 public:
  static inline const QString kWebSiteKey = QStringLiteral("NationalGeographicShopWebSite");

  NG256NCViewController();
  ~NG256NCViewController() override;

  CX_ARCHIVED_AS("NG256NCViewController")
  QString webSiteKey() const override { return kWebSiteKey; }
  QString logoImageName() const override { return QStringLiteral("NG"); }

 protected:
  void awakeFromNib() override;
};
