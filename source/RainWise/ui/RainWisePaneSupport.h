#pragma once
// What the CC-3000 and WS-2000 settings panes share: their web pages, the frame of tabs and
// buttons, and the controls that edit the settings both loggers have (connection type, adapter
// address, serial port, the log download switches), each kept in step with the agent in both
// directions. Each pane builds only what is its logger's own around them.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class AgentViewController;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QObject;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class RainWiseAgent;
class SerialNetworkAgent;
class QWidget;

namespace rainwise_ui {

// Settings (user defaults) holding the web addresses the panes open.
inline const QString kUserGuideAddressKey = QStringLiteral("UserGuideAddress");
inline const QString kManufacturerAddressKey = QStringLiteral("RainWiseWebSiteAddress");
inline const QString kFtdiHostKey = QStringLiteral("FTDIWebSiteAddress");

// Registers the addresses' defaults (once is enough; again does no harm).
void registerDefaults();
// "<guide>/doku.php?<pageId>".
QUrl userGuidePage(const QString& pageId);
QUrl manufacturerWebSite();
// The FTDI virtual-COM-port driver page on the chip maker's web host.
QUrl ftdiDriverPage();
// Opens a page in the user's browser.
void openPage(const QUrl& url);

// The controls both panes have; the functions below make them and the panes' outlets read them.
struct SharedControls {
  QPointer<QTabWidget> tabView;
  QPointer<QComboBox> connectionTypeBox;
  QPointer<QLineEdit> networkAddressField;
  QPointer<QComboBox> serialPortBox;
  QPointer<QCheckBox> obtainArchiveCheckBox;
  QPointer<QCheckBox> clearArchiveCheckBox;
  QPointer<QCheckBox> syncTimeCheckBox;
  QPointer<QPushButton> helpButton;
  QPointer<QPushButton> manufacturerButton;
  // The tab last shown, kept by trackLastTab().
  QPointer<QWidget> lastTabSelected;
};

// A pane (object name `objectName`) with the tab view on top; the tabs and then the row of
// buttons (addPaneButtons) go in after it.
QWidget* makePane(SharedControls& controls, const QString& objectName);

// The Connection tab's start: the "Connection:" menu (object name "connectionTypeBox") in a form
// of its own, which the pane may add rows to; the tab is added to the tab view by the pane.
struct ConnectionTab {
  QWidget* tab;
  QVBoxLayout* layout;
  QFormLayout* typeForm;
};
ConnectionTab makeConnectionTab(SharedControls& controls);
// "Adapter address:" (object name "networkAddressField") and "Serial port:" ("serialPortBox")
// rows of `form`, whose widget is `parent`.
void addNetworkAddressRow(SharedControls& controls, QFormLayout* form, QWidget* parent);
void addSerialPortRow(SharedControls& controls, QFormLayout* form, QWidget* parent);

// The Log tab, added to the tab view as "Log": the three log switches, then the rows of the
// logger's own that `loggersOwnRows` adds (when given), then the agent's standing notice
// (addMemoryNotice).
using LoggersOwnRows = std::function<void(QWidget* tab, QVBoxLayout* layout)>;
void addLogTab(SharedControls& controls, RainWiseAgent* agent, const LoggersOwnRows& loggersOwnRows = {});

// The row under a pane's tabs: "RainWise Web Site" on the left, "Help" on the right (object
// names "manufacturerButton" and "helpButton"), which open the maker's site and the pane's
// help page (`controller`'s helpButtonAction()).
void addPaneButtons(SharedControls& controls, AgentViewController& controller, QWidget* pane);

// Keeps the connection type, the adapter address and the log switches and the agent in step.
void bindSharedControls(QObject* context, RainWiseAgent* agent, const SharedControls& controls);

// Notes the tab shown now as the last one selected, and each tab the user shows later.
// `controls` must live as long as `context`.
void trackLastTab(QObject* context, SharedControls& controls);
// Makes `tab` the last one selected and shows it when it is one of the tab view's.
void setLastTabSelected(SharedControls& controls, QWidget* tab);

// Puts `chosen` alone in the first place of `holder`'s box layout; `shown`, the view there before
// (or nullptr), is hidden and given to `parking`, so that it can be chosen again later.
void showInPlaceOf(QWidget* holder, QWidget* shown, QWidget* chosen, QWidget* parking);

// Whether this computer has the kernel's driver for FTDI's USB serial chips (ftdi_sio), loaded
// or installed as a module or built into the kernel. `root` stands for "/" (tests give a folder
// of their own) and `release` for the running kernel's release.
bool isFtdiDriverInstalled();
bool isFtdiDriverInstalled(const QString& root, const QString& release);

// Fills `popUp` with `ports` and keeps it and the agent's serial port in step (a port the agent
// names that is not listed leaves the menu without a selection). `context` ends the binding.
void bindPortName(QObject* context, SerialNetworkAgent* agent, QComboBox* popUp, const QStringList& ports);

}  // namespace rainwise_ui
