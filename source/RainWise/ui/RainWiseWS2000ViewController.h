#pragma once
// The settings pane of a RainWise WS-2000 site, inside the agent window: the connection type
// and, in the connection view, the view that fits it (the adapter's address for the network
// adapter; the port menu for a serial port, or a note when discovery lists no port), then the
// log settings and the web pages.
//
// The connection view follows the agent's connection type for as long as the pane lives; the
// agent's running state does not replace it. Choosing the serial connection while ports are
// listed gives the agent the port selected in the menu.
//
// Archive: "agent".

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QStringList>

#include "RainWise/RainWiseWS2000Agent.h"
#include "RainWise/ui/RainWisePaneSupport.h"
#include "Widgets/ui/AgentViewController.h"


class RainWiseWS2000ViewController : public AgentViewController {
  Q_OBJECT

 public:
  static inline const QString kHelpPage = QStringLiteral("id=rainwise_ws2000");

  RainWiseWS2000ViewController();
  ~RainWiseWS2000ViewController() override;

  CX_ARCHIVED_AS("RainWiseWS2000ViewController")

  RainWiseWS2000Agent* ws2000Agent() const;

  // ---- outlets -------------------------------------------------------------------------------
  QTabWidget* tabView() const { return controls_.tabView; }
  QWidget* ipView() const { return ipView_; }
  QWidget* serialView() const { return serialView_; }
  QWidget* serialViewNoDriver() const { return serialViewNoDriver_; }
  QComboBox* connectionTypeBox() const { return controls_.connectionTypeBox; }
  QComboBox* serialPortBox() const { return controls_.serialPortBox; }
  QLineEdit* networkAddressField() const { return controls_.networkAddressField; }
  QCheckBox* obtainArchiveCheckBox() const { return controls_.obtainArchiveCheckBox; }
  QCheckBox* clearArchiveCheckBox() const { return controls_.clearArchiveCheckBox; }
  QCheckBox* syncTimeCheckBox() const { return controls_.syncTimeCheckBox; }
  // Shown while "clear" is on and the clock is not set: the memory is then kept.
  QWidget* clearNeedsClockNote() const { return clearNeedsClockNote_; }
  QPushButton* helpButton() const { return controls_.helpButton; }
  QPushButton* manufacturerButton() const { return controls_.manufacturerButton; }
  // The first view in the connection view, or nullptr.
  QWidget* shownConnectionView() const;

  QWidget* lastTabSelected() const { return controls_.lastTabSelected; }
  void setLastTabSelected(QWidget* tab) { rainwise_ui::setLastTabSelected(controls_, tab); }

  // ---- actions -------------------------------------------------------------------------------
  void helpButtonAction() override;
  void visitManufacturerWebSiteButtonAction();

 protected:
  QWidget* loadView() override;
  void awakeFromNib() override;
  // The running-state notices of the base leave the connection view alone.
  void observeValueForKeyPath(const QString& key, bool value) override;
  // The agent's connection type is now `type`.
  void connectionTypeDidChange(const QString& type);
  // Tests answer for a computer of their own.
  // Hands `ready` the ports the menu offers: at once, or when a listing made on a worker thread
  // arrives (see withPortNames()).
  virtual void listAvailablePortNames(std::function<void(const QStringList&)> ready) { withPortNames(std::move(ready)); }

 private:
  void showInConnectionView(QWidget* chosen);

  rainwise_ui::SharedControls controls_;
  QPointer<QWidget> ipView_;
  QPointer<QWidget> serialView_;
  QPointer<QWidget> serialViewNoDriver_;
  QPointer<QWidget> clearNeedsClockNote_;
  QMetaObject::Connection connectionTypeObservation_;
};
