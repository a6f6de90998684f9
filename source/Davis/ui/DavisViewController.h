#pragma once
// The Davis settings pane of the agent window. Its connection area shows the view that fits the
// chosen data logger: the serial port menu, the USB logger (with the state of its kernel driver)
// or the network logger's address; choosing a logger or a port sets the agent's port. Its tabs
// edit the agent's settings and start the console's one-request actions (backlight, barometer,
// year rain and evapotranspiration, archive interval). The Station and Archive tabs are filled
// the first time they are shown, or when their controls are asked for (controls()): the window
// opens on the Connection tab, and has only that one to make and lay out.
//
// The connection area holds only these views: the pane follows the agent's connection type, not
// its running state.
//
// Archive: "agent" (a reference to the agent its window archives) and "lastTabSelected" (the
// index of the tab shown last).

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTabWidget>

#include "Widgets/ui/AgentViewController.h"

class DavisAgent;

class DavisViewController : public AgentViewController {
  Q_OBJECT

 public:
  // The pages the pane's buttons open: the station maker's home, its software and firmware page,
  // the USB-to-UART driver page and the online guide. The addresses' hosts are settings.
  static inline const QString kDavisWebSiteKey = QStringLiteral("DavisWebSiteAddress");
  static inline const QString kSiLabsWebSiteKey = QStringLiteral("SiLabsWebSiteAddress");
  static inline const QString kUserGuideKey = QStringLiteral("UserGuideAddress");
  static inline const QString kFirmwarePagePath = QStringLiteral("/support/weather/downloads/software_frmwr.asp");
  static inline const QString kDriverPagePath = QStringLiteral("/products/mcu/Pages/USBtoUARTBridgeVCPDrivers.aspx");
  static inline const QString kHelpPage = QStringLiteral("id=davis_weather_station");
  // The port name of a USB logger whose driver is missing.
  static inline const QString kLoggerPlaceholderPort = QStringLiteral("SLAB_USBtoUART");

  DavisViewController();
  ~DavisViewController() override;

  CX_ARCHIVED_AS("DavisViewController")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  // The serial ports of the USB data logger: the listed ports that sit on its USB-to-UART bridge,
  // in discovery's order.
  QStringList slabPortNames() const;

  void visitSiLabsButtonAction();
  void visitSiLabsFirmwareUpdatePageButtonAction();
  void visitManufacturerWebSiteButtonAction();
  void helpButtonAction() override;

  int lastTabSelected() const;
  void setLastTabSelected(int index);

  // The views of the connection area and the controls tests and the agent window reach. The
  // serial view is made with the pane (it is the one shown first); each other view the first
  // time it is shown or asked for (nullptr before the pane has its form).
  QWidget* ipView();
  QWidget* serialView() const { return serialView_; }
  QWidget* serialViewNoDriver();
  QWidget* usbViewNoDriver();
  QWidget* usbViewOutdatedDriver();
  QWidget* usbViewNotPluggedIn();
  QWidget* usbViewDriver();
  QComboBox* connectionTypeBox() const { return connectionTypeBox_; }
  QComboBox* serialPortBox() const { return serialPortBox_; }
  QComboBox* usbPortBox();
  QLineEdit* firmwareTextField() const { return firmwareTextField_; }
  QTabWidget* tabView() const { return tabView_; }
  // The connection view shown (the first view of the connection area), or nullptr.
  QWidget* currentConnectionView() const { return current_; }
  // isListingPorts() is true from the pane's set-up until the port listing it asked for arrives:
  // the serial and USB views show the ports, and the pane lists them on a worker thread rather
  // than holding up the window that opens.
  // The pane's settings and the buttons of its requests and pages.
  struct Controls {
    QPointer<QCheckBox> haveSolarSensor, rainTipInMM, syncTimeToMac, obtainArchive, clearArchive, sendArchiveInterval;
    QPointer<QComboBox> archiveInterval;
    QPointer<QLineEdit> barometerToSend, yearRainToSend, yearETToSend, networkAddress;
    QPointer<QPushButton> sendBarometer, sendYearRain, sendYearET, lampOn, lampOff, sendArchiveIntervalNow;
    QPointer<QPushButton> visitManufacturer, visitFirmwarePage, visitDriverPage, help;
  };
  // Asking for the controls fills every tab and makes every view they are on (otherwise made when
  // first shown).
  const Controls& controls();

 protected:
  QWidget* loadView() override;
  void awakeFromNib() override;
  // The running state changes nothing here.
  void observeValueForKeyPath(const QString& key, bool value) override;

 private:
  DavisAgent* davisAgent() const;
  void connectionTypeChanged(const QString& type);
  // `ports`: a listing at hand; none lists the ports now.
  void showConnection(const QString& type, const QMap<QString, QString>* ports);
  void showConnectionView(QWidget* view);
  void fillPortMenu(QComboBox* menu, const QStringList& names, const QString& selected);
  void refreshSettings();
  void refreshFirmware();
  void openPage(const QString& baseKey, const QString& pathOrQuery);
  void stopObservingAgent();
  // The tabs after the first, by index; each is filled once.
  static constexpr int kStationTab = 1;
  static constexpr int kArchiveTab = 2;
  void fillTab(int index);
  QWidget* makeStationTab();
  QWidget* makeArchiveTab();
  void bindTabControls();

  QPointer<QWidget> ipView_;
  QPointer<QWidget> serialView_;
  QPointer<QWidget> serialViewNoDriver_;
  QPointer<QWidget> usbViewNoDriver_;
  QPointer<QWidget> usbViewOutdatedDriver_;
  QPointer<QWidget> usbViewNotPluggedIn_;
  QPointer<QWidget> usbViewDriver_;
  QPointer<QComboBox> connectionTypeBox_;
  QPointer<QComboBox> serialPortBox_;
  QPointer<QComboBox> usbPortBox_;
  QPointer<QLineEdit> firmwareTextField_;
  QPointer<QTabWidget> tabView_;
  int lastTabSelected_ = 0;

  QPointer<QWidget> connectionArea_;
  QPointer<QWidget> spareViews_;
  QPointer<QWidget> current_;
  Controls controls_;
  QList<QMetaObject::Connection> agentObservations_;
  // Whether the agent is observed (awakeFromNib() ran), the tabs filled and those whose controls
  // are bound to the agent.
  bool awake_ = false;
  QSet<int> filledTabs_;
  QSet<int> boundTabs_;
};
