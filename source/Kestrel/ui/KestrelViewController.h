#pragma once
// The Kestrel 4000 settings pane in the agent window: the meter's Bluetooth serial port, whether
// to read the meter's stored log when the agent starts (and clear it afterwards), and whether to
// set the meter's clock. The connection view is the base's: agent stopped, station connected or
// not connected, by the agent's running state.
//
// Settings of this pane (user defaults): "KestrelWebSiteAddress", "KestrelWarrantyAddress",
// "UserGuideAddress".

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QPointer>
#include <QStringList>
#include <optional>

#include "Widgets/ui/AgentViewController.h"

class KestrelAgent;

class KestrelViewController : public AgentViewController {
  Q_OBJECT
 public:
  static const QString kWebSiteAddressKey;       // "KestrelWebSiteAddress"
  static const QString kWarrantyAddressKey;      // "KestrelWarrantyAddress"
  static const QString kHelpPage;                // "id=kestrel_agent"

  KestrelViewController();
  ~KestrelViewController() override;

  CX_ARCHIVED_AS("KestrelViewController")

  KestrelAgent* kestrelAgent() const;

  QComboBox* portBox() const { return portBox_; }
  QCheckBox* obtainArchiveCheckBox() const { return obtainArchiveCheckBox_; }
  QCheckBox* clearArchiveCheckBox() const { return clearArchiveCheckBox_; }
  QCheckBox* syncTimeCheckBox() const { return syncTimeCheckBox_; }
  QPushButton* visitManufacturerWebSiteButton() const { return visitManufacturerWebSiteButton_; }
  QPushButton* meterSupportButton() const { return meterSupportButton_; }
  QPushButton* helpButton() const { return helpButton_; }

  // The serial ports the menu offers: the discovered ones unless a list was given. The pane
  // fills its menu from a listing on a worker thread when the process has none yet (see
  // isListingPorts()).
  QStringList portNames() const;
  void setPortNames(const QStringList& names);

  void visitManufacturerWebSiteButtonAction();
  void meterSupportButtonAction();
  void helpButtonAction() override;

 protected:
  QWidget* loadView() override;
  void awakeFromNib() override;

 private:
  void fillPortMenu();
  void showPortNames(const QStringList& names);
  void refreshSettings();
  void stopObservingAgent();

  std::optional<QStringList> portNames_;
  QPointer<QComboBox> portBox_;
  QPointer<QCheckBox> obtainArchiveCheckBox_;
  QPointer<QCheckBox> clearArchiveCheckBox_;
  QPointer<QCheckBox> syncTimeCheckBox_;
  QPointer<QPushButton> visitManufacturerWebSiteButton_;
  QPointer<QPushButton> meterSupportButton_;
  QPointer<QPushButton> helpButton_;
  QList<QMetaObject::Connection> agentObservations_;
};
