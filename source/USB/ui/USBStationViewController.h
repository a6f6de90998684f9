#pragma once
// What the settings panes of the USB stations share: a header with the maker's logo, the station's
// name and a line about it; the connection view, whose three sub-panes say whether the agent runs
// and whether the console is on the bus (a USB console needs no port or address, so there is
// nothing else to choose there); a help button and, for the brands, a button that opens the
// maker's web site. A driver's pane supplies its texts, its logo, its help page and its web-site
// setting, and may add settings of its own below the connection view.
//
// The help page is "<guide>/doku.php?<page identifier>" of the user default "UserGuideAddress";
// the web sites are user defaults too (one per brand, a plain http or https address). Anything
// else in those settings opens nothing and says so in the log.

#include <QPointer>
#include <QString>

#include "Widgets/ui/AgentViewController.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

class QFormLayout;

class USBStationViewController : public AgentViewController {
  Q_OBJECT

 public:
  static inline const QString kUserGuideKey = QStringLiteral("UserGuideAddress");

  USBStationViewController();
  ~USBStationViewController() override;

  // Outlets.
  QToolButton* logoButton() const { return logoButton_; }
  QLabel* stationNameBanner() const { return stationNameBanner_; }
  QLabel* stationDescription() const { return stationDescription_; }
  QPushButton* helpButton() const { return helpButton_; }
  // Only on panes whose maker has a web-site setting.
  QPushButton* webSiteButton() const { return webSiteButton_; }

  void helpButtonAction() override;
  void visitManufacturerWebSiteButtonAction();

  // The help page's identifier ("id=...").
  virtual QString helpPageIdentifier() const = 0;
  // The user default holding the maker's web site, or empty for a pane without the button.
  virtual QString webSiteKey() const { return {}; }
  // The built-in logo shown on the logo button (":/logos/<name>.png").
  virtual QString logoImageName() const = 0;

  // The pictures' resource addresses.
  static QString logoPath(const QString& imageName);
  static QString stationPicturePath(const QString& imageName);

 protected:
  QWidget* loadView() override;
  // The banner and description as the form lays them out.
  virtual QString laidOutBanner() const = 0;
  virtual QString laidOutDescription() const = 0;
  // Settings of the driver's own, below the connection view; the base adds none.
  virtual void addSettings(QFormLayout&, QWidget*) {}
  void setLogoImage(const QString& imageName);

 private:
  static void openSetting(const QString& key, const QString& suffix);

  QPointer<QToolButton> logoButton_;
  QPointer<QLabel> stationNameBanner_;
  QPointer<QLabel> stationDescription_;
  QPointer<QPushButton> helpButton_;
  QPointer<QPushButton> webSiteButton_;
};
