#include "StatusViewController.h"

#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QWidget>

#include "Agents/UploadServiceDescriptor.h"
#include "QVWrappingLabel.h"
#include "Services/ServiceController.h"
#include "Widgets/ui/CXLedImage.h"

namespace {

const QString kLedRed = QStringLiteral("LED-Red");

// The indicator counts in thousandths of the service's 0-to-1 progress.
constexpr int kIndicatorSteps = 1000;

}  // namespace

StatusViewController::StatusViewController(const QString& serviceKey, const QString& nibName, WeatherAgent* agent)
    : nibName_(nibName), serviceKey_(serviceKey), agent_(agent) {
  loadView();
  awakeFromNib();
}

ServiceController* StatusViewController::service() const {
  return agent_ ? qobject_cast<ServiceController*>(agent_->service(serviceKey_)) : nullptr;
}

StatusViewController::~StatusViewController() {
  for (const QMetaObject::Connection& connection : std::as_const(serviceConnections_)) disconnect(connection);
  delete view_.data();
}

QString StatusViewController::noUploadsText() { return QStringLiteral("No uploads have happened yet."); }

QString StatusViewController::uploadsText(const ServiceController& service) {
  if (service.totalTransactions() == 0) return noUploadsText();
  return QStringLiteral("%1 of %2 uploads succeeded (%3%)")
      .arg(service.successfulTransactions())
      .arg(service.totalTransactions())
      .arg(service.percentSuccessfulTransactionsFormatted());
}

QString StatusViewController::lastUploadText(const ServiceController& service) {
  const std::optional<QDateTime> when = service.lastSuccessfulTransaction();
  if (!when || !when->isValid()) return QString();
  return QLocale().toString(when->toLocalTime(), QLocale::ShortFormat);
}

void StatusViewController::loadView() {
  auto* pane = new QWidget;
  pane->setObjectName(nibName_);
  auto* grid = new QGridLayout(pane);
  ledImage_ = new QLabel(pane);
  ledImage_->setObjectName(QStringLiteral("ledImage"));
  ledImage_->setFixedSize(18, 18);
  status_ = new QVWrappingLabel(QString(), pane);
  status_->setObjectName(QStringLiteral("status"));
  indicator_ = new QProgressBar(pane);
  indicator_->setObjectName(QStringLiteral("indicator"));
  indicator_->setRange(0, kIndicatorSteps);
  indicator_->setTextVisible(false);
  uploads_ = new QLabel(pane);
  uploads_->setObjectName(QStringLiteral("uploads"));
  lastUploadTime_ = new QLabel(pane);
  lastUploadTime_->setObjectName(QStringLiteral("lastUploadTime"));
  grid->addWidget(ledImage_, 0, 0);
  grid->addWidget(status_, 0, 1, 1, 2);
  grid->addWidget(indicator_, 1, 1, 1, 2);
  grid->addWidget(new QLabel(tr("Uploads:"), pane), 2, 1);
  grid->addWidget(uploads_, 2, 2);
  grid->addWidget(new QLabel(tr("Last upload:"), pane), 3, 1);
  grid->addWidget(lastUploadTime_, 3, 2);
  grid->setColumnStretch(2, 1);
  view_ = pane;
}

void StatusViewController::awakeFromNib() {
  setIndicator(0);
  status_->setText(QString());
  uploads_->setText(noUploadsText());
  setLed(kLedRed);
  lastUploadTime_->setText(QString());
  if (!agent_) return;
  connect(agent_, &WeatherAgent::isRunningChanged, this,
          [this](bool running) { observeValueForKeyPath(QStringLiteral("isRunning"), running); });
  connect(agent_, &WeatherAgent::servicesChanged, this, &StatusViewController::followService);
  followService();
}

void StatusViewController::observeValueForKeyPath(const QString& key, bool newValue) {
  if (key != QLatin1String("isRunning") || newValue) return;
  setLed(kLedRed);
  setIndicator(0);
}

void StatusViewController::followService() {
  ServiceController* current = service();
  if (current == followed_) return;
  for (const QMetaObject::Connection& connection : std::as_const(serviceConnections_)) disconnect(connection);
  serviceConnections_.clear();
  followed_ = current;
  if (!current) return;
  serviceConnections_ << connect(current, &ServiceController::statusChanged, status_, &QLabel::setText);
  serviceConnections_ << connect(current, &ServiceController::progressChanged, this,
                                 &StatusViewController::setIndicator);
  serviceConnections_ << connect(current, &ServiceController::ledStatusChanged, this, &StatusViewController::setLed);
  serviceConnections_ << connect(current, &ServiceController::transactionsChanged, this, [this] {
    if (followed_) uploads_->setText(uploadsText(*followed_));
  });
  serviceConnections_ << connect(current, &ServiceController::lastTransactionDatesChanged, this, [this] {
    if (followed_) lastUploadTime_->setText(lastUploadText(*followed_));
  });
  // A service that has worked already (the panes are made afresh whenever the window loads)
  // shows what it has; one that has done nothing keeps the stopped look.
  if (current->totalTransactions() > 0) {
    uploads_->setText(uploadsText(*current));
    lastUploadTime_->setText(lastUploadText(*current));
  }
  if (agent_ && agent_->isRunning()) {
    status_->setText(current->status());
    setIndicator(current->progress());
    if (!current->ledStatus().isEmpty()) setLed(current->ledStatus());
  }
}

void StatusViewController::setLed(const QString& imageName) {
  ledImageName_ = imageName;
  ledImage_->setPixmap(CXLedImage::pixmap(imageName));
}

void StatusViewController::setIndicator(double progress) {
  indicator_->setValue(int(qBound(0.0, progress, 1.0) * kIndicatorSteps));
}

std::unique_ptr<StatusViewController> StatusViewController::create(const QString& className, WeatherAgent* agent) {
  static const QString kControllerSuffix = QStringLiteral("Controller");
  if (!className.endsWith(kControllerSuffix)) return nullptr;
  for (const UploadServiceDescriptor& row : uploadServices()) {
    if (row.statusViewControllerClass() != className) continue;
    return std::unique_ptr<StatusViewController>(
        new StatusViewController(row.archiveKey, className.chopped(kControllerSuffix.size()), agent));
  }
  return nullptr;
}
