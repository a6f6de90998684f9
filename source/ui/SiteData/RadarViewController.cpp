#include "RadarViewController.h"

#include <QBuffer>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "CXHeartbeat.h"
#include "CXSiteWindowController.h"
#include "NotificationCenter.h"
#include "QVLog.h"
#include "QVMessageViewController.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXNumberFormatter.h"

namespace {
constexpr const char* kComponent = "Radar";

double& requestTimeout() {
  static double seconds = HTTPOperation::kDefaultTimeoutSeconds;
  return seconds;
}

// The radii offered, in miles.
const QList<int> kRadii{25, 50, 100, 200, 300, 500};

float coordinate(const std::optional<QString>& text) {
  bool ok = false;
  const float value = text.value_or(QString()).trimmed().toFloat(&ok);
  return ok ? value : 0.0f;
}
}  // namespace

RadarViewController::RadarViewController() {
  resizeSettle_.setSingleShot(true);
  resizeSettle_.setInterval(kResizeSettleMilliseconds);
  connect(&resizeSettle_, &QTimer::timeout, this, &RadarViewController::doRadar);
}

RadarViewController::~RadarViewController() {
  NotificationCenter::defaultCenter().removeObservers(this);
  cancelConnection();
}

void RadarViewController::setRequestTimeoutForTesting(double seconds) { requestTimeout() = seconds; }

void RadarViewController::initWithAgent(WeatherAgent* agent) { agent_ = agent; }

QWidget* RadarViewController::view() {
  if (!view_) loadView();
  return view_;
}

void RadarViewController::loadView() {
  view_ = new QWidget;
  auto* layout = new QVBoxLayout(view_);
  layout->setContentsMargins(0, 0, 0, 0);
  radarView_ = new QLabel;
  radarView_->setAlignment(Qt::AlignCenter);
  radarView_->setMinimumSize(160, 120);
  radarView_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  radarView_->setStyleSheet(QStringLiteral("QLabel { background: #202830; }"));
  layout->addWidget(radarView_, 1);

  auto* controls = new QHBoxLayout;
  controls->setContentsMargins(8, 4, 8, 6);
  controls->addWidget(new QLabel(tr("Radius:")));
  radiusButton_ = new QComboBox;
  for (int radius : kRadii) radiusButton_->addItem(tr("%1 miles").arg(radius), radius);
  controls->addWidget(radiusButton_);
  controls->addSpacing(12);
  controls->addWidget(new QLabel(tr("Frames:")));
  frameCountField_ = new CXNumberSpinBox(tr("The number of frames"), CXNumberFormatter::Range::wholeNumbers(1, 15));
  frameCountField_->setObjectName(QStringLiteral("frameCountField"));
  frameCountField_->setValue(frameCountValue_);
  controls->addWidget(frameCountField_);
  controls->addSpacing(12);
  progress_ = new QProgressBar;
  progress_->setRange(0, 0);
  progress_->setMaximumWidth(120);
  // It takes the room the row has left: shown during each download, it must not widen the
  // window it appears in.
  progress_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  progress_->setMinimumWidth(40);
  progress_->setTextVisible(false);
  progress_->hide();
  controls->addWidget(progress_);
  controls->addStretch(1);
  auto* help = new QPushButton(tr("Help"));
  controls->addWidget(help);
  layout->addLayout(controls);

  messageViewController_ = std::make_unique<QVMessageViewController>();
  messageViewController_->centerOnView(*radarView_, tr("Failed to connect to server"));
  messageViewController_->view()->hide();
  const int index = radiusButton_->findData(radiusValue_);
  radiusButton_->setCurrentIndex(index >= 0 ? index : radiusButton_->findData(50));

  connect(radiusButton_, &QComboBox::currentIndexChanged, this, [this] {
    radiusValue_ = radiusButton_->currentData().toInt();
    doRadar();
  });
  connect(frameCountField_, &QSpinBox::valueChanged, this, [this](int frames) {
    frameCountValue_ = frames;
    doRadar();
  });
  connect(help, &QPushButton::clicked, this, &RadarViewController::helpButtonAction);
  NotificationCenter::defaultCenter().addObserver(
      kCirroluxOneMinuteNotification, nullptr, [this](const Notification&) { doRadar(); }, this);
}

QString RadarViewController::overlayMessage() const {
  if (!messageViewController_) return {};
  QVMessageView* overlay = messageViewController_->view();
  return overlay && !overlay->isHidden() ? messageViewController_->messageField()->text() : QString();
}

void RadarViewController::showOverlay(const QString& message) {
  if (radarView_) messageViewController_->centerOnView(*radarView_, message);
}

void RadarViewController::hideOverlay() {
  if (messageViewController_ && messageViewController_->view()) messageViewController_->view()->hide();
}

void RadarViewController::stopProgress() {
  if (progress_) progress_->hide();
}

QUrl RadarViewController::radarAddress(const QString& server, float latitude, float longitude, int radius,
                                       int frames, const QSize& size) {
  QString base = server;
  while (base.endsWith(u'/')) base.chop(1);
  const QString query = QString::asprintf(
      "/cgi-bin/radar/WUNIDS_composite?centerlat=%f&centerlon=%f&radius=%d&type=N0R&frame=0&num=%d&width=%d&"
      "height=%d&newmaps=1&timelabel=1&timelabel.x=10&timelabel.y=10",
      static_cast<double>(latitude), static_cast<double>(longitude), radius, frames, size.width(), size.height());
  return QUrl(base + query);
}

void RadarViewController::viewDidResize() { resizeSettle_.start(); }

void RadarViewController::doRadar() {
  if (downloadOperation_) return;
  if (!radarView_) return;
  if (showing_ ? !showing_() : !view_->isVisible()) return;
  const float latitude = agent_ ? coordinate(agent_->siteLatitude()) : 0.0f;
  const float longitude = agent_ ? coordinate(agent_->siteLongitude()) : 0.0f;
  if (latitude == 0.0f && longitude == 0.0f) {
    showOverlay(tr("Longitude and latitude are not set"));
    stopProgress();
    return;
  }
  const QSize size(radarView_->width(), radarView_->height());
  const QString server = UserDefaults::standard().stringForKey(kRadarServerKey);
  const QUrl address = radarAddress(server.isEmpty() ? kDefaultRadarServer : server, latitude, longitude,
                                    radiusValue_, frameCountValue_, size);
  hideOverlay();
  progress_->show();
  auto operation = std::make_shared<HTTPOperation>(address);
  operation->setEncodedURL(address.toEncoded());
  operation->setTimeoutInterval(requestTimeout());
  operation->setMaximumResponseSize(kMaximumPictureBytes);
  // The picture comes from the radar server the settings name, and from no other.
  operation->setFollowsRedirectsToOtherHosts(false);
  // The whole address is fine to log: it holds the site's place, no secret.
  operation->setLoggableURL(address.toString());
  operation->setDelegate(this);
  downloadOperation_ = operation;
  operation->start();
}

void RadarViewController::connectionDidComplete(HTTPOperation& operation, const OptionalError& error) {
  if (&operation != downloadOperation_.get()) return;
  const std::shared_ptr<HTTPOperation> finished = std::move(downloadOperation_);
  finished->setDelegate(nullptr);
  stopProgress();
  if (error) {
    QVLog::log(QVLog::kInfo, tr("Radar download failed: %1").arg(error->localizedDescription()), kComponent);
    showOverlay(tr("Failed to connect to server."));
    emit downloadFinished(false);
    return;
  }
  QByteArray body = finished->responseBody();
  QBuffer buffer(&body);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(kPictureAllocationLimitMB);
  const QImage image = reader.read();
  if (image.isNull()) {
    QVLog::log(QVLog::kInfo, tr("The radar server's answer is not a picture (%1)").arg(reader.errorString()),
               kComponent);
    showOverlay(tr("Failed to connect to server."));
    emit downloadFinished(false);
    return;
  }
  picture_ = image;
  radarView_->setPixmap(QPixmap::fromImage(image));
  QVLog::log(QVLog::kDebug, QStringLiteral("Radar image successfully loaded"), kComponent);
  emit downloadFinished(true);
}

void RadarViewController::cancelConnection() {
  stopProgress();
  if (!downloadOperation_) return;
  const std::shared_ptr<HTTPOperation> operation = std::move(downloadOperation_);
  operation->setDelegate(nullptr);
  operation->cancel();
}

void RadarViewController::helpButtonAction() { CXSiteWindowController::openHelpPage(QStringLiteral("id=radar")); }

void RadarViewController::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeObject(QStringLiteral("agent"), agent_.data());
  coder.encodeInt(QStringLiteral("radiusValue"), radiusValue_);
  coder.encodeInt(QStringLiteral("frameCountValue"), frameCountValue_);
}

void RadarViewController::initWithCoder(KeyedUnarchiver& coder) {
  agent_ = coder.decodeReferencedObject<WeatherAgent>(QStringLiteral("agent"));
  radiusValue_ = static_cast<int>(coder.decodeInt(QStringLiteral("radiusValue"), 50));
  frameCountValue_ = static_cast<int>(coder.decodeInt(QStringLiteral("frameCountValue"), 6));
  if (radiusValue_ <= 0) radiusValue_ = 50;
  if (frameCountValue_ <= 0) frameCountValue_ = 6;
}
