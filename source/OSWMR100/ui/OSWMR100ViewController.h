#pragma once
// The settings pane of the Oregon Scientific WMR100 ("OSWMR100View"): logo and banner, the
// connection view, the help button and a button that opens the maker's web site.

#include "USB/ui/USBStationViewController.h"

class OSWMR100ViewController : public USBStationViewController {
  Q_OBJECT

 public:
  static inline const QString kWebSiteKey = QStringLiteral("OregonScientificWebSite");

  OSWMR100ViewController();
  ~OSWMR100ViewController() override;

  CX_ARCHIVED_AS("OSWMR100ViewController")
  QString helpPageIdentifier() const override { return QStringLiteral("id=oswmr100"); }
  QString webSiteKey() const override { return kWebSiteKey; }
  QString logoImageName() const override { return QStringLiteral("OregonScientificLogo"); }

 protected:
  QString laidOutBanner() const override;
  QString laidOutDescription() const override;
};
