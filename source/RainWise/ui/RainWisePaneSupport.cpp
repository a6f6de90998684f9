#include "RainWisePaneSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QSignalBlocker>
#include <sys/utsname.h>

#include "Agents/SerialNetworkAgent.h"
#include "QVWrappingLabel.h"
#include "RainWise/RainWiseAgent.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXDesktopServices.h"

namespace rainwise_ui {

namespace {

QString trimmedAddress(const QString& key) {
  QString address = UserDefaults::standard().stringForKey(key).trimmed();
  while (address.endsWith(u'/')) address.chop(1);
  return address;
}

}  // namespace

void registerDefaults() {
  UserDefaults::standard().registerDefaults({
      {kUserGuideAddressKey, QStringLiteral("https://www.cirrolux.org/guide")},
      {kManufacturerAddressKey, QStringLiteral("https://rainwise.com")},
      {kFtdiHostKey, QStringLiteral("https://ftdichip.com")},
  });
}

QUrl userGuidePage(const QString& pageId) {
  registerDefaults();
  return QUrl(QStringLiteral("%1/doku.php?%2").arg(trimmedAddress(kUserGuideAddressKey), pageId));
}

PaneButtons addPaneButtons(QWidget* pane, QBoxLayout* layout) {
  auto* buttons = new QHBoxLayout;
  auto* manufacturer = new QPushButton(QCoreApplication::translate("rainwise_ui", "RainWise Web Site"), pane);
  manufacturer->setObjectName(QStringLiteral("manufacturerButton"));
  auto* help = new QPushButton(QCoreApplication::translate("rainwise_ui", "Help"), pane);
  help->setObjectName(QStringLiteral("helpButton"));
  buttons->addWidget(manufacturer);
  buttons->addStretch(1);
  buttons->addWidget(help);
  layout->addLayout(buttons);
  return {manufacturer, help};
}

QUrl manufacturerWebSite() {
  registerDefaults();
  return QUrl(trimmedAddress(kManufacturerAddressKey));
}

QUrl ftdiDriverPage() {
  registerDefaults();
  return QUrl(trimmedAddress(kFtdiHostKey) + QStringLiteral("/Drivers/VCP.htm"));
}

void openPage(const QUrl& url) {
  if (url.isValid() && !url.isEmpty()) CXDesktopServices::openURL(url);
}

bool isFtdiDriverInstalled() {
  utsname name{};
  const QString release = uname(&name) == 0 ? QString::fromLocal8Bit(name.release) : QString();
  return isFtdiDriverInstalled(QStringLiteral("/"), release);
}

bool isFtdiDriverInstalled(const QString& root, const QString& release) {
  const QString base = root.endsWith(QLatin1Char('/')) ? root.chopped(1) : root;
  // Loaded now (a built-in driver shows here too once the USB serial core registered it).
  if (QFileInfo::exists(base + QStringLiteral("/sys/bus/usb-serial/drivers/ftdi_sio")) ||
      QFileInfo::exists(base + QStringLiteral("/sys/module/ftdi_sio")))
    return true;
  if (release.isEmpty()) return false;
  const QString modules = base + QStringLiteral("/lib/modules/") + release;
  for (const QString& suffix : {QStringLiteral(".ko"), QStringLiteral(".ko.xz"), QStringLiteral(".ko.zst"),
                                QStringLiteral(".ko.gz")})
    if (QFileInfo::exists(modules + QStringLiteral("/kernel/drivers/usb/serial/ftdi_sio") + suffix)) return true;
  // Built into the kernel: the kernel's list of built-in modules names it.
  QFile builtin(modules + QStringLiteral("/modules.builtin"));
  if (builtin.open(QIODevice::ReadOnly)) {
    while (!builtin.atEnd())
      if (builtin.readLine().trimmed() == "kernel/drivers/usb/serial/ftdi_sio.ko") return true;
  }
  return false;
}

void bindConnectionType(QObject* context, SerialNetworkAgent* agent, QComboBox* popUp) {
  if (!agent || !popUp) return;
  popUp->clear();
  popUp->addItems(agent->connectionTypes());
  auto show = [popUp](const QString& type) {
    const QSignalBlocker blocker(popUp);
    popUp->setCurrentIndex(popUp->findText(type));
  };
  show(agent->connectionType());
  QObject::connect(agent, &SerialNetworkAgent::connectionTypeChanged, popUp, show);
  QObject::connect(popUp, &QComboBox::activated, context, [guarded = QPointer(agent), popUp](int index) {
    if (guarded && index >= 0) guarded->setConnectionType(popUp->itemText(index));
  });
}

void bindNetworkAddress(QObject* context, SerialNetworkAgent* agent, QLineEdit* field) {
  if (!agent || !field) return;
  field->setText(agent->networkAddress());
  QObject::connect(agent, &SerialNetworkAgent::networkAddressChanged, field, [field](const QString& address) {
    if (field->text() != address) field->setText(address);
  });
  QObject::connect(field, &QLineEdit::editingFinished, context, [guarded = QPointer(agent), field] {
    if (guarded && field->text() != guarded->networkAddress()) guarded->setNetworkAddress(field->text());
  });
}

void selectPort(SerialNetworkAgent* agent, QComboBox* popUp) {
  if (!agent || !popUp) return;
  const QSignalBlocker blocker(popUp);
  popUp->setCurrentIndex(popUp->findText(agent->portName()));
}

void bindPortName(QObject* context, SerialNetworkAgent* agent, QComboBox* popUp, const QStringList& ports) {
  if (!agent || !popUp) return;
  popUp->clear();
  // Only the ports discovery lists can be chosen; nothing typed by hand becomes a device path.
  popUp->addItems(ports);
  selectPort(agent, popUp);
  QObject::connect(agent, &SerialNetworkAgent::portNameChanged, popUp, [agent, popUp] { selectPort(agent, popUp); });
  QObject::connect(popUp, &QComboBox::activated, context, [guarded = QPointer(agent), popUp](int index) {
    if (guarded && index >= 0) guarded->setPortName(popUp->itemText(index));
  });
}

void bindLogSwitches(QObject* context, RainWiseAgent* agent, QCheckBox* obtainArchive, QCheckBox* clearArchive,
                     QCheckBox* syncTime) {
  if (!agent) return;
  const QPointer<RainWiseAgent> guarded(agent);
  using Setter = void (RainWiseAgent::*)(bool);
  using Getter = bool (RainWiseAgent::*)() const;
  const struct {
    QCheckBox* box;
    Getter get;
    Setter set;
  } switches[] = {{obtainArchive, &RainWiseAgent::obtainArchive, &RainWiseAgent::setObtainArchive},
                  {clearArchive, &RainWiseAgent::clearArchive, &RainWiseAgent::setClearArchive},
                  {syncTime, &RainWiseAgent::syncTimeToMac, &RainWiseAgent::setSyncTimeToMac}};
  for (const auto& entry : switches) {
    QCheckBox* box = entry.box;
    if (!box) continue;
    const Getter get = entry.get;
    const Setter set = entry.set;
    auto refresh = [guarded, box, get] {
      if (!guarded) return;
      const QSignalBlocker blocker(box);
      box->setChecked((guarded.data()->*get)());
    };
    refresh();
    QObject::connect(agent, &RainWiseAgent::settingsChanged, box, refresh);
    QObject::connect(box, &QCheckBox::toggled, context, [guarded, set](bool on) {
      if (guarded) (guarded.data()->*set)(on);
    });
  }
}

QWidget* addMemoryNotice(QWidget* tab, QBoxLayout* layout, RainWiseAgent* agent) {
  auto* notice = new QVWrappingLabel(agent ? agent->standingNotice() : QString(), tab);
  notice->setObjectName(QStringLiteral("memoryNotice"));
  notice->setVisible(agent && !agent->standingNotice().isEmpty());
  layout->addWidget(notice);
  if (agent)
    QObject::connect(agent, &WeatherAgent::standingNoticeChanged, notice, [notice](const QString& text) {
      notice->setText(text);
      notice->setVisible(!text.isEmpty());
    });
  return notice;
}

}  // namespace rainwise_ui
