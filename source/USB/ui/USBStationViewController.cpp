#include "USBStationViewController.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "QVLog.h"
#include "QVWrappingLabel.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXDesktopServices.h"

namespace {

constexpr const char* kComponent = "USB Station Pane";

// The web addresses the panes open, registered once unless the application registered them.
void registerAddressDefaults() {
  static bool done = false;
  if (done) return;
  done = true;
  UserDefaults& defaults = UserDefaults::standard();
  const QVariantMap registered = defaults.registeredDefaults();
  const std::pair<const char*, const char*> addresses[] = {
      {"UserGuideAddress", "https://www.cirrolux.org/guide"},
      {"AmbientWeatherWebSite", "https://ambientweather.com"},
      {"WeatherwiseWebSite", "https://www.weatherwise.com"},
      {"MaplinWebSite", "https://www.maplin.co.uk"},
      {"TyconWebSite", "https://www.tyconsystems.com"},
      {"NationalGeographicShopWebSite", "https://shop.nationalgeographic.com"},
      {"OregonScientificWebSite", "https://www.oregonscientific.com"},
  };
  QVariantMap missing;
  for (const auto& [key, address] : addresses)
    if (!registered.contains(QString::fromLatin1(key))) missing.insert(QString::fromLatin1(key), QString::fromLatin1(address));
  if (!missing.isEmpty()) defaults.registerDefaults(missing);
}

// A round lamp and a line of text: the sub-panes of the connection view.
QWidget* statusSubPane(const QString& objectName, const QColor& lamp, const QString& text) {
  auto* pane = new QWidget;
  pane->setObjectName(objectName);
  auto* row = new QHBoxLayout(pane);
  auto* light = new QLabel(pane);
  light->setObjectName(QStringLiteral("lamp"));
  light->setFixedSize(14, 14);
  light->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 7px; border: 1px solid rgba(0,0,0,90);")
                           .arg(lamp.name()));
  row->addWidget(light, 0, Qt::AlignTop);
  auto* label = new QVWrappingLabel(text, pane);
  label->setObjectName(QStringLiteral("statusText"));
  row->addWidget(label, 1);
  return pane;
}

}  // namespace

USBStationViewController::USBStationViewController() {
  registerAddressDefaults();
}

USBStationViewController::~USBStationViewController() = default;

QString USBStationViewController::logoPath(const QString& imageName) { return QStringLiteral(":/logos/%1.png").arg(imageName); }

QString USBStationViewController::stationPicturePath(const QString& imageName) {
  return QStringLiteral(":/stations/%1.png").arg(imageName);
}

QWidget* USBStationViewController::loadView() {
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("USBStationView"));
  auto* layout = new QVBoxLayout(pane);

  auto* header = new QHBoxLayout;
  logoButton_ = new QToolButton(pane);
  logoButton_->setObjectName(QStringLiteral("logoButton"));
  logoButton_->setAutoRaise(true);
  logoButton_->setIconSize(QSize(200, 60));
  logoButton_->setFixedSize(212, 72);
  header->addWidget(logoButton_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  stationNameBanner_ = new QVWrappingLabel(laidOutBanner(), pane);
  stationNameBanner_->setObjectName(QStringLiteral("stationNameBanner"));
  QFont bannerFont = stationNameBanner_->font();
  bannerFont.setPointSizeF(bannerFont.pointSizeF() * 1.5);
  bannerFont.setBold(true);
  stationNameBanner_->setFont(bannerFont);
  texts->addWidget(stationNameBanner_);
  stationDescription_ = new QVWrappingLabel(laidOutDescription(), pane);
  stationDescription_->setObjectName(QStringLiteral("stationDescription"));
  stationDescription_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  texts->addWidget(stationDescription_, 1);
  header->addLayout(texts, 1);
  layout->addLayout(header);
  setLogoImage(logoImageName());

  auto* connection = new QGroupBox(tr("Connection"), pane);
  connection->setObjectName(QStringLiteral("connectionView"));
  connection->setMinimumHeight(90);
  new QVBoxLayout(connection);
  layout->addWidget(connection);
  setConnectionView(connection);
  setAgentStoppedView(statusSubPane(QStringLiteral("agentStoppedView"), QColor(150, 150, 150),
                                    tr("The agent is stopped. Start it to look for the console on the USB bus.")));
  setStationConnectedView(statusSubPane(QStringLiteral("stationConnectedView"), QColor(40, 190, 60),
                                        tr("The console is connected to this computer's USB port.")));
  setStationNotConnectedView(statusSubPane(
      QStringLiteral("stationNotConnectedView"), QColor(230, 160, 30),
      tr("No console is attached. Plug the console's USB cable into this computer; the agent takes it up as soon as it appears.")));

  auto* settings = new QFormLayout;
  addSettings(*settings, pane);
  if (settings->rowCount() > 0)
    layout->addLayout(settings);
  else
    delete settings;
  layout->addStretch(1);

  auto* buttons = new QHBoxLayout;
  helpButton_ = new QPushButton(tr("Help"), pane);
  helpButton_->setObjectName(QStringLiteral("helpButton"));
  connect(helpButton_, &QPushButton::clicked, this, &USBStationViewController::helpButtonAction);
  buttons->addWidget(helpButton_);
  buttons->addStretch(1);
  if (!webSiteKey().isEmpty()) {
    webSiteButton_ = new QPushButton(tr("Visit Web Site"), pane);
    webSiteButton_->setObjectName(QStringLiteral("webSiteButton"));
    connect(webSiteButton_, &QPushButton::clicked, this, &USBStationViewController::visitManufacturerWebSiteButtonAction);
    connect(logoButton_, &QToolButton::clicked, this, &USBStationViewController::visitManufacturerWebSiteButtonAction);
    buttons->addWidget(webSiteButton_);
  }
  layout->addLayout(buttons);
  return pane;
}

void USBStationViewController::setLogoImage(const QString& imageName) {
  if (!logoButton_) return;
  const QPixmap logo(logoPath(imageName));
  if (logo.isNull()) {
    QVLog::log(QVLog::kWarning, QStringLiteral("The logo %1 is not built in").arg(imageName), kComponent);
    logoButton_->setIcon(QIcon());
    logoButton_->setText(imageName);
    return;
  }
  logoButton_->setIcon(QIcon(logo));
  logoButton_->setIconSize(logo.size().scaled(QSize(200, 60), Qt::KeepAspectRatio));
  logoButton_->setProperty("logoImageName", imageName);
}

void USBStationViewController::helpButtonAction() {
  openSetting(kUserGuideKey, QStringLiteral("/doku.php?") + helpPageIdentifier());
}

void USBStationViewController::visitManufacturerWebSiteButtonAction() {
  const QString key = webSiteKey();
  if (!key.isEmpty()) openSetting(key, QString());
}

void USBStationViewController::openSetting(const QString& key, const QString& suffix) {
  CXDesktopServices::openPageBelowSetting(key, suffix, kComponent);
}
