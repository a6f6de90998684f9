#pragma once
// The settings pane of a RainWise CC-3000 site, inside the agent window. Its tabs: the
// connection (connection type, adapter address, and the serial area), the log settings, and the
// firmware upgrade. The logger's own settings tab of the form (firmware version, read back from
// the logger) is taken out when the pane loads: this driver never reads those settings.
//
// The serial area is chosen once, when the pane loads: without the FTDI USB serial driver it
// says how to get the driver, whatever ports exist; with the driver it offers the port menu
// when discovery lists ports, else it says the logger is not connected. The connection view
// shows the agent's running state (the pane base's sub-panes).
//
// The firmware upgrade asks the user for the image file and then for the go-ahead (the pane is
// the agent's FirmwareFileChooser while it lives); the agent checks and sends the file.
//
// Archive: "agent", "lastTabSelected" (the index of the tab last shown).

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QFormLayout>
#include <QSpinBox>
#include <QTabWidget>
#include <QStringList>
#include <functional>
#include <optional>

#include "RainWise/RainWiseCC3000Agent.h"
#include "RainWise/ui/RainWisePaneSupport.h"
#include "Widgets/ui/AgentViewController.h"


class RainWiseCC3000ViewController : public AgentViewController, public FirmwareFileChooser {
  Q_OBJECT

 public:
  // The file dialog and the confirmation question of the firmware upgrade; tests replace them
  // (an empty function restores the real one).
  using FileDialog = std::function<QString(QWidget* parent)>;
  using Confirmation = std::function<bool(QWidget* parent, const QString& path, qint64 sizeBytes)>;
  static void setFirmwareFileDialog(FileDialog dialog);
  static void setFirmwareConfirmation(Confirmation confirmation);

  static inline const QString kHelpPage = QStringLiteral("id=rainwise_cc3000");

  RainWiseCC3000ViewController();
  ~RainWiseCC3000ViewController() override;

  CX_ARCHIVED_AS("RainWiseCC3000ViewController")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  RainWiseCC3000Agent* cc3000Agent() const;

  // ---- outlets -------------------------------------------------------------------------------
  QTabWidget* tabView() const { return controls_.tabView; }
  QComboBox* connectionTypeBox() const { return controls_.connectionTypeBox; }
  QLineEdit* networkAddressField() const { return controls_.networkAddressField; }
  QComboBox* serialPortBox() const { return controls_.serialPortBox; }
  QWidget* serialConnectivityView() const { return serialConnectivityView_; }
  QWidget* serialDriverInstalledView() const { return serialDriverInstalledView_; }
  QWidget* serialDriverNotInstalledView() const { return serialDriverNotInstalledView_; }
  QWidget* cc3000NotConnectedView() const { return cc3000NotConnectedView_; }
  // The view shown in the serial area, or nullptr.
  QWidget* shownSerialView() const;
  QCheckBox* obtainArchiveCheckBox() const { return controls_.obtainArchiveCheckBox; }
  QCheckBox* clearArchiveCheckBox() const { return controls_.clearArchiveCheckBox; }
  QCheckBox* syncTimeCheckBox() const { return controls_.syncTimeCheckBox; }
  QSpinBox* loggingIntervalField() const { return loggingIntervalField_; }
  QPushButton* upgradeFirmwareButton() const { return upgradeFirmwareButton_; }
  QPushButton* helpButton() const { return controls_.helpButton; }
  QPushButton* manufacturerButton() const { return controls_.manufacturerButton; }
  QPushButton* ftdiButton() const { return ftdiButton_; }

  QWidget* lastTabSelected() const { return controls_.lastTabSelected; }
  void setLastTabSelected(QWidget* tab) { rainwise_ui::setLastTabSelected(controls_, tab); }

  // ---- actions -------------------------------------------------------------------------------
  void helpButtonAction() override;
  void visitManufacturerWebSiteButtonAction();
  void ftdiSiteButtonAction();
  void upgradeFirmwareButtonAction();

  // ---- FirmwareFileChooser ---------------------------------------------------------------
  std::optional<QString> chooseFirmwareFile() override;
  bool confirmFirmwareFile(const QString& path, qint64 sizeBytes) override;

 protected:
  QWidget* loadView() override;
  void awakeFromNib() override;
  // What the serial area is chosen by; tests answer for a computer of their own.
  virtual bool ftdiDriverInstalled() const;
  // Hands `ready` the ports the menu offers: at once, or when a listing made on a worker thread
  // arrives (see withPortNames()).
  virtual void listAvailablePortNames(std::function<void(const QStringList&)> ready) { withPortNames(std::move(ready)); }

 private:
  void chooseSerialView();
  // Puts `area` alone into the serial area.
  void showSerialView(QWidget* area);

  rainwise_ui::SharedControls controls_;
  QPointer<QWidget> serialConnectivityView_;
  QPointer<QWidget> serialDriverInstalledView_;
  QPointer<QWidget> serialDriverNotInstalledView_;
  QPointer<QWidget> cc3000NotConnectedView_;
  QPointer<QSpinBox> loggingIntervalField_;
  QPointer<QFormLayout> networkAddressRows_;
  QPointer<QPushButton> upgradeFirmwareButton_;
  QPointer<QPushButton> ftdiButton_;
  // The tab an archive named, selected once the form exists.
  qint64 archivedTabIndex_ = -1;
};
