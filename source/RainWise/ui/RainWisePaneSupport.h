#pragma once
// What the CC-3000 and WS-2000 settings panes share: their web pages and the controls that edit
// the settings both loggers have (connection type, adapter address, serial port, the log
// download switches), each kept in step with the agent in both directions.

#include <QString>
#include <QStringList>
#include <QUrl>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QObject;
class QPushButton;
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

// The row under a pane's tabs, added to `layout`: "RainWise Web Site" on the left, "Help" on the
// right (object names "manufacturerButton" and "helpButton"); the pane connects them.
struct PaneButtons {
  QPushButton* manufacturer;
  QPushButton* help;
};
PaneButtons addPaneButtons(QWidget* pane, QBoxLayout* layout);

// Whether this computer has the kernel's driver for FTDI's USB serial chips (ftdi_sio), loaded
// or installed as a module or built into the kernel. `root` stands for "/" (tests give a folder
// of their own) and `release` for the running kernel's release.
bool isFtdiDriverInstalled();
bool isFtdiDriverInstalled(const QString& root, const QString& release);

// Fills `popUp` with the agent's connection types and keeps it and the agent's connection type
// in step; the same for the adapter address in `field` (taken when editing ends), for the
// serial port in `popUp` (filled with `ports`; a port the agent names that is not listed leaves
// the menu without a selection), and for the three log switches. `context` ends the bindings.
void bindConnectionType(QObject* context, SerialNetworkAgent* agent, QComboBox* popUp);
void bindNetworkAddress(QObject* context, SerialNetworkAgent* agent, QLineEdit* field);
void bindPortName(QObject* context, SerialNetworkAgent* agent, QComboBox* popUp, const QStringList& ports);
// Selects the agent's port in `popUp` when it is listed (else no selection).
void selectPort(SerialNetworkAgent* agent, QComboBox* popUp);
void bindLogSwitches(QObject* context, RainWiseAgent* agent, QCheckBox* obtainArchive, QCheckBox* clearArchive,
                     QCheckBox* syncTime);
// A label on the Log tab (object name "memoryNotice", added to `layout`) that shows the agent's
// standing notice (a memory not cleared, and why) while it has one, and is hidden otherwise.
QWidget* addMemoryNotice(QWidget* tab, QBoxLayout* layout, RainWiseAgent* agent);

}  // namespace rainwise_ui
