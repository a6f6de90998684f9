#include "AgentStatusViewController.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QWidget>
#include <cmath>

#include "Widgets/ui/CXLedImage.h"
#include "FirstWindowPaint.h"
#include "NewDocumentWindowController.h"
#include "QVWrappingLabel.h"
#include "TextNumber.h"

namespace {

constexpr int kIndicatorSteps = 1000;

}  // namespace

AgentStatusViewController::AgentStatusViewController(WeatherAgent* agent) : agent_(agent) {
  loadView();
  awakeFromNib();
  clock_.setInterval(1000);
  connect(&clock_, &QTimer::timeout, this, &AgentStatusViewController::refreshRunningTime);
  follow();
}

AgentStatusViewController::~AgentStatusViewController() {
  for (const QMetaObject::Connection& connection : std::as_const(connections_)) disconnect(connection);
  delete view_.data();
}

QString AgentStatusViewController::runningTimeText(qint64 seconds) {
  if (seconds < 0) seconds = 0;
  const qint64 days = seconds / 86400;
  const qint64 rest = seconds % 86400;
  const QString clock = QStringLiteral("%1:%2:%3")
                            .arg(rest / 3600)
                            .arg((rest / 60) % 60, 2, 10, QLatin1Char('0'))
                            .arg(rest % 60, 2, 10, QLatin1Char('0'));
  if (days == 0) return clock;
  return QStringLiteral("%1 %2, %3").arg(days).arg(days == 1 ? QStringLiteral("day") : QStringLiteral("days"), clock);
}

QString AgentStatusViewController::connectionsText(quint64 successful, quint64 total, double percent) {
  if (total == 0) return QString();
  const QString percentText =
      std::ceil(percent) == percent ? printfFormatted("%.0f", percent) : printfFormatted("%.1f", percent);
  return QStringLiteral("%1 of %2 connections succeeded (%3%)").arg(successful).arg(total).arg(percentText);
}

void AgentStatusViewController::loadView() {
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("AgentStatusView"));
  auto* outer = new QHBoxLayout(pane);
  outer->setContentsMargins(0, 0, 0, 0);
  agentBox_ = new QGroupBox(pane);
  agentBox_->setObjectName(QStringLiteral("agentBox"));
  outer->addWidget(agentBox_);
  auto* grid = new QGridLayout(agentBox_);
  agentImage_ = new QLabel(agentBox_);
  agentImage_->setObjectName(QStringLiteral("agentImage"));
  agentImage_->setFixedSize(96, 96);
  agentImage_->setScaledContents(true);
  ledImage_ = new QLabel(agentBox_);
  ledImage_->setObjectName(QStringLiteral("ledImage"));
  ledImage_->setFixedSize(18, 18);
  agentStatus_ = new QVWrappingLabel(QString(), agentBox_);
  agentStatus_->setObjectName(QStringLiteral("agentStatus"));
  agentIndicator_ = new QProgressBar(agentBox_);
  agentIndicator_->setObjectName(QStringLiteral("agentIndicator"));
  agentIndicator_->setRange(0, kIndicatorSteps);
  agentIndicator_->setTextVisible(false);
  agentRunningTimeField_ = new QLabel(agentBox_);
  agentRunningTimeField_->setObjectName(QStringLiteral("agentRunningTimeField"));
  agentConnections_ = new QLabel(agentBox_);
  agentConnections_->setObjectName(QStringLiteral("agentConnections"));
  agentLastConnectionTime_ = new QLabel(agentBox_);
  agentLastConnectionTime_->setObjectName(QStringLiteral("agentLastConnectionTime"));

  grid->addWidget(agentImage_, 0, 0, 5, 1, Qt::AlignTop);
  grid->addWidget(ledImage_, 0, 1);
  grid->addWidget(agentStatus_, 0, 2, 1, 2);
  grid->addWidget(agentIndicator_, 1, 2, 1, 2);
  grid->addWidget(new QLabel(tr("Running time:"), agentBox_), 2, 2);
  grid->addWidget(agentRunningTimeField_, 2, 3);
  grid->addWidget(new QLabel(tr("Connections:"), agentBox_), 3, 2);
  grid->addWidget(agentConnections_, 3, 3);
  grid->addWidget(new QLabel(tr("Last connection:"), agentBox_), 4, 2);
  grid->addWidget(agentLastConnectionTime_, 4, 3);
  grid->setColumnStretch(3, 1);
  view_ = pane;
}

void AgentStatusViewController::awakeFromNib() {
  agentIndicator_->setValue(0);
  agentRunningTimeField_->setText(QString());
  agentStatus_->setText(QString());
  agentConnections_->setText(QString());
  agentLastConnectionTime_->setText(QString());
}

void AgentStatusViewController::setAgent(WeatherAgent* agent) {
  if (agent_ == agent) return;
  agent_ = agent;
  follow();
}

void AgentStatusViewController::follow() {
  for (const QMetaObject::Connection& connection : std::as_const(connections_)) disconnect(connection);
  connections_.clear();
  WeatherAgent* a = agent_;
  if (!a) {
    clock_.stop();
    return;
  }
  connections_ << connect(a, &WeatherAgent::statusChanged, agentStatus_, &QLabel::setText);
  connections_ << connect(a, &WeatherAgent::progressChanged, this, [this](double progress) {
    agentIndicator_->setValue(int(qBound(0.0, progress, 1.0) * kIndicatorSteps));
  });
  connections_ << connect(a, &WeatherAgent::ledStatusChanged, this, &AgentStatusViewController::setLed);
  connections_ << connect(a, &WeatherAgent::transactionsChanged, this, &AgentStatusViewController::refreshConnections);
  connections_ << connect(a, &WeatherAgent::lastSuccessfulTransactionChanged, this,
                          &AgentStatusViewController::refreshConnections);
  connections_ << connect(a, &WeatherAgent::isRunningChanged, this, [this](bool running) {
    if (running)
      clock_.start();
    else
      clock_.stop();
    refreshRunningTime();
  });
  connections_ << connect(a, &WeatherAgent::startTimeChanged, this, &AgentStatusViewController::refreshRunningTime);
  connections_ << connect(a, &WeatherAgent::stationNameChanged, agentBox_, &QGroupBox::setTitle);

  agentBox_->setTitle(a->stationName());
  // The station's picture is drawn once the window is on the screen: its letter is set in a font
  // of its own, and loading that font is a good part of making the first window.
  runAfterFirstWindowPaint(this, [this, a] {
    if (agent_ == a) agentImage_->setPixmap(NewDocumentViewController::imageNamed(a->agentImage(), a->agentName()));
  });
  agentStatus_->setText(a->status());
  agentIndicator_->setValue(int(qBound(0.0, a->progress(), 1.0) * kIndicatorSteps));
  setLed(a->isRunning() && !a->ledStatus().isEmpty() ? a->ledStatus() : QStringLiteral("LED-Red"));
  refreshConnections();
  if (a->isRunning()) clock_.start();
  refreshRunningTime();
}

void AgentStatusViewController::refreshRunningTime() {
  WeatherAgent* a = agent_;
  if (!a || !a->isRunning()) {
    agentRunningTimeField_->setText(QString());
    return;
  }
  const std::optional<QDateTime> started = a->startTime();
  agentRunningTimeField_->setText(
      started ? runningTimeText(started->secsTo(QDateTime::currentDateTime())) : runningTimeText(0));
}

void AgentStatusViewController::refreshConnections() {
  WeatherAgent* a = agent_;
  if (!a) return;
  agentConnections_->setText(
      connectionsText(a->successfulTransactions(), a->totalTransactions(), a->percentSuccessfulTransactions()));
  const std::optional<QDateTime> when = a->lastSuccessfulTransaction();
  agentLastConnectionTime_->setText(when && when->isValid() ? QLocale().toString(when->toLocalTime(), QLocale::ShortFormat)
                                                            : QString());
}

void AgentStatusViewController::setLed(const QString& imageName) {
  ledImageName_ = imageName;
  ledImage_->setPixmap(CXLedImage::pixmap(imageName));
}
