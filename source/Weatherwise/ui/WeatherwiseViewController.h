#pragma once
// The settings pane of the Weatherwise stations: the Fine Offset pane with the brand's logo; it
// shows its own banner and description, and its web-site button opens the maker's web site (the user default "WeatherwiseWebSite").

#include "FineOffset/ui/FineOffsetViewController.h"

class WeatherwiseViewController : public FineOffsetViewController {
  Q_OBJECT

 public:
  static inline const QString kWebSiteKey = QStringLiteral("WeatherwiseWebSite");

  WeatherwiseViewController();
  ~WeatherwiseViewController() override;

  CX_ARCHIVED_AS("WeatherwiseViewController")
  QString webSiteKey() const override { return kWebSiteKey; }
  QString logoImageName() const override { return QStringLiteral("WeatherwiseLogo"); }

 protected:
  void awakeFromNib() override;
};
