#pragma once
// The settings pane of the Ambient Weather stations: the Fine Offset pane with the brand's logo; it
// keeps the banner and description the form lays out, and its web-site button opens the maker's web site (the user default "AmbientWeatherWebSite").

#include "FineOffset/ui/FineOffsetViewController.h"

class AmbientWeatherViewController : public FineOffsetViewController {
  Q_OBJECT

 public:
  static inline const QString kWebSiteKey = QStringLiteral("AmbientWeatherWebSite");

  AmbientWeatherViewController();
  ~AmbientWeatherViewController() override;

  CX_ARCHIVED_AS("AmbientWeatherViewController")
  QString webSiteKey() const override { return kWebSiteKey; }
  QString logoImageName() const override { return QStringLiteral("AmbientWeatherLogo"); }

 protected:
  void awakeFromNib() override;
};
