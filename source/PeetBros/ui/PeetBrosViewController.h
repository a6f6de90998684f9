#pragma once
// The ULTIMETER's settings pane in the agent window. Its connection view shows, by the agent's
// connection type, the adapter's network address (ipView), the serial port menu (serialView) or,
// when this computer lists no serial port, a note about the adapter's driver
// (serialViewNoDriver). Whether the agent runs changes nothing here. Showing the serial port menu
// also gives the agent the port that the menu shows.
//
// Further settings: setting the station's clock at each connection, and a rain gauge that counts
// 0.1 mm instead of 0.01 in (the metric gauge).
//
// Settings of this pane (user defaults): "PeetBrosWebSiteAddress", "UserGuideAddress".

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QStringList>
#include <optional>

#include "Widgets/ui/AgentViewController.h"

class PeetBrosAgent;

class PeetBrosViewController : public AgentViewController {
  Q_OBJECT
 public:
  static const QString kWebSiteAddressKey;  // "PeetBrosWebSiteAddress"
  static const QString kHelpPage;           // "id=peet_bros_ultimeter"

  PeetBrosViewController();
  ~PeetBrosViewController() override;

  CX_ARCHIVED_AS("PeetBrosViewController")

  PeetBrosAgent* peetBrosAgent() const;

  QWidget* ipView() const { return ipView_; }
  QWidget* serialView() const { return serialView_; }
  QWidget* serialViewNoDriver() const { return serialViewNoDriver_; }
  // The connection view shown now (one of the three above), or none before the first look at the
  // agent.
  QWidget* shownConnectionView() const { return shownConnectionView_; }
  QComboBox* connectionTypeBox() const { return connectionTypeBox_; }
  QComboBox* serialPortBox() const { return serialPortBox_; }
  QLineEdit* networkAddressField() const { return networkAddressField_; }
  QLabel* networkAddressProblem() const { return networkAddressProblem_; }
  QCheckBox* syncTimeCheckBox() const { return syncTimeCheckBox_; }
  QCheckBox* rainInTenthsOfMillimeterCheckBox() const { return rainInTenthsOfMillimeterCheckBox_; }
  QPushButton* visitManufacturerWebSiteButton() const { return visitManufacturerWebSiteButton_; }
  QPushButton* helpButton() const { return helpButton_; }

  // The serial ports the menu offers: the discovered ones unless a list was given. The pane
  // fills its menu from a listing on a worker thread when the process has none yet (see
  // isListingPorts()).
  QStringList portNames() const;
  // Replaces the offered ports (the menu is refilled, the connection view shown again).
  void setPortNames(const QStringList& names);

  void visitManufacturerWebSiteButtonAction();
  void helpButtonAction() override;
  void sheetDidEnd(int returnCode);

 protected:
  QWidget* loadView() override;
  void awakeFromNib() override;
  // The running state changes nothing in this pane.
  void observeValueForKeyPath(const QString& key, bool value) override;

 private:
  void connectionTypeChanged(const QString& newType);
  void fillPortMenu();
  void showPortNames(const QStringList& names);
  void showConnectionView(QWidget* view);
  void takeNetworkAddress();
  void refreshSettings();
  void stopObservingAgent();

  std::optional<QStringList> portNames_;
  std::optional<QStringList> menuPortNames_;  // what the menu offers; none while the ports are listed
  bool fillingPortMenu_ = false;
  QPointer<QWidget> ipView_;
  QPointer<QWidget> serialView_;
  QPointer<QWidget> serialViewNoDriver_;
  QPointer<QWidget> shownConnectionView_;
  // Holds the connection views that are not shown.
  QPointer<QWidget> connectionShelf_;
  QPointer<QComboBox> connectionTypeBox_;
  QPointer<QComboBox> serialPortBox_;
  QPointer<QLineEdit> networkAddressField_;
  QPointer<QLabel> networkAddressProblem_;
  QPointer<QCheckBox> syncTimeCheckBox_;
  QPointer<QCheckBox> rainInTenthsOfMillimeterCheckBox_;
  QPointer<QPushButton> visitManufacturerWebSiteButton_;
  QPointer<QPushButton> helpButton_;
  QList<QMetaObject::Connection> agentObservations_;
};
