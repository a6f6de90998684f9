#include "WeatherSummaryViewController.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include "Agents/WeatherAgent.h"
#include "Agents/WeatherReporter.h"
#include "CXHeartbeat.h"
#include "Clock.h"
#include "Documents/CXReportPageFrame.h"
#include "NotificationCenter.h"
#include "QVGreenBarTextView.h"
#include "QVLog.h"
#include "QVWrappingLabel.h"
#include "Widgets/ui/CXDesktopServices.h"
#include "Widgets/ui/CXNumberFormatter.h"
#include "ui/SiteData/SiteWindowHelp.h"

namespace {
constexpr const char* kComponent = "WeatherSummary";
}  // namespace

WeatherSummaryViewController::WeatherSummaryViewController() = default;

WeatherSummaryViewController::~WeatherSummaryViewController() {
  NotificationCenter::defaultCenter().removeObservers(this);
  if (talker_) {
    talker_->didFinishSpeaking = nullptr;
    talker_->stop();
  }
  delete view_.data();
}

void WeatherSummaryViewController::initWithAgent(WeatherAgent* agent) {
  agent_ = agent;
  speakInterval_ = 5;
  commonSetUp();
}

void WeatherSummaryViewController::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeObject(QStringLiteral("agent"), agent_.data());
  coder.encodeBool(QStringLiteral("speakAutomatically"), speakAutomatically_);
  coder.encodeInt(QStringLiteral("speakInterval"), speakInterval_);
}

void WeatherSummaryViewController::initWithCoder(KeyedUnarchiver& coder) {
  agent_ = coder.decodeReferencedObject<WeatherAgent>(QStringLiteral("agent"));
  speakAutomatically_ = coder.decodeBool(QStringLiteral("speakAutomatically"));
  const qint64 interval = coder.decodeInt(QStringLiteral("speakInterval"));
  speakInterval_ = interval >= 1 && interval <= 60 ? int(interval) : 5;
  commonSetUp();
}

void WeatherSummaryViewController::commonSetUp() {
  if (agent_)
    connect(agent_.data(), &WeatherAgent::reportChanged, this, &WeatherSummaryViewController::showReport,
            Qt::QueuedConnection);
  view();
  talker_ = SpeechSynthesizer::make();
  talker_->didFinishSpeaking = [this] { speechDidFinish(); };
  NotificationCenter::defaultCenter().removeObservers(this);
  NotificationCenter::defaultCenter().addObserver(
      kCirroluxOneMinuteNotification, nullptr,
      [this](const Notification& notification) { topOfTheMinuteNotification(notification); }, this);
  if (agent_ && !agent_->report().isEmpty()) showReport(agent_->report());
}

QWidget* WeatherSummaryViewController::view() {
  if (view_) return view_;
  auto* view = new QWidget;
  view_ = view;
  auto* layout = new QVBoxLayout(view);
  stack_ = new QStackedWidget;
  reportWaitView_ = new QWidget;
  auto* waitLayout = new QVBoxLayout(reportWaitView_);
  waitLayout->addStretch(1);
  auto* waitLabel = new QLabel(tr("Waiting for weather data."));
  waitLabel->setAlignment(Qt::AlignCenter);
  waitLayout->addWidget(waitLabel);
  auto* spinner = new QProgressBar;
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  waitLayout->addWidget(spinner);
  waitLayout->addStretch(1);
  reportContentView_ = new QWidget;
  auto* contentLayout = new QVBoxLayout(reportContentView_);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  reportView_ = new QVGreenBarTextView;
  reportView_->setReadOnly(true);
  reportView_->setUndoRedoEnabled(false);
  reportView_->setDrawsLinesAndImage(true);
  contentLayout->addWidget(reportView_);
  stack_->addWidget(reportWaitView_);
  stack_->addWidget(reportContentView_);
  layout->addWidget(stack_, 1);

  speechNotice_ = new QVWrappingLabel;
  speechNotice_->hide();
  layout->addWidget(speechNotice_);
  auto* row = new QHBoxLayout;
  auto* help = new QPushButton(tr("Help"));
  connect(help, &QPushButton::clicked, this,
          [] { CXDesktopServices::openURL(siteWindowHelpPage(QStringLiteral("id=summary"))); });
  row->addWidget(help);
  speakAutomaticallyBox_ = new QCheckBox(tr("Speak every"));
  speakAutomaticallyBox_->setChecked(speakAutomatically_);
  connect(speakAutomaticallyBox_, &QCheckBox::toggled, this, &WeatherSummaryViewController::setSpeakAutomatically);
  row->addWidget(speakAutomaticallyBox_);
  speakIntervalBox_ = new CXNumberSpinBox(tr("The interval"), CXNumberFormatter::Range::wholeNumbers(1, 60));  // whole minutes only
  speakIntervalBox_->setObjectName(QStringLiteral("speakIntervalBox"));
  speakIntervalBox_->setSuffix(tr(" min"));
  speakIntervalBox_->setValue(speakInterval_);
  connect(speakIntervalBox_, &QSpinBox::valueChanged, this, &WeatherSummaryViewController::setSpeakInterval);
  row->addWidget(speakIntervalBox_);
  row->addStretch(1);
  speakNowButton_ = new QPushButton(tr("Speak Now"));
  connect(speakNowButton_, &QPushButton::clicked, this, &WeatherSummaryViewController::startSpeaking);
  row->addWidget(speakNowButton_);
  layout->addLayout(row);
  return view;
}

void WeatherSummaryViewController::setSpeakAutomatically(bool on) {
  speakAutomatically_ = on;
  if (speakAutomaticallyBox_ && speakAutomaticallyBox_->isChecked() != on) speakAutomaticallyBox_->setChecked(on);
}

void WeatherSummaryViewController::setSpeakInterval(int minutes) {
  speakInterval_ = minutes >= 1 ? minutes : 5;
  if (speakIntervalBox_ && speakIntervalBox_->value() != speakInterval_) speakIntervalBox_->setValue(speakInterval_);
}

bool WeatherSummaryViewController::isWaiting() const { return stack_ && stack_->currentWidget() == reportWaitView_; }

void WeatherSummaryViewController::showReport(const QString& report) {
  view();
  stack_->setCurrentWidget(reportContentView_);
  reportView_->setPlainText(report);
}

QString WeatherSummaryViewController::freshReport() const {
  if (!agent_) return {};
  // The driver's own reporter, or the common one for a station that has none.
  return agent_->reporter().generateReport(*agent_);
}

void WeatherSummaryViewController::startSpeaking() {
  if (isSpeaking_) {
    talker_->stop();
    speakNowButton()->setText(tr("Speak Now"));
    return;
  }
  // Every request tries again: the sound server may have come up (or back) since speech failed.
  talker_->tryAgain();
  if (!talker_->isAvailable()) {
    tellUnavailable();
    return;
  }
  if (toldUnavailable_) {
    toldUnavailable_ = false;
    speechNotice()->hide();
  }
  // What is spoken is the summary of this moment, as the station's reporter writes it; storing it
  // as the agent's report shows it in the window too.
  if (agent_) agent_->setReport(freshReport());
  const QString text = agent_ ? agent_->report() : QString();
  if (agent_) showReport(text);
  isSpeaking_ = true;
  speakNowButton()->setText(tr("Stop Speaking"));
  talker_->say(text);
}

void WeatherSummaryViewController::speechDidFinish() {
  isSpeaking_ = false;
  speakNowButton()->setText(tr("Speak Now"));
  // Speech that failed on its way (the audio device went) says why, as a refused request does.
  if (!talker_->isAvailable()) tellUnavailable();
}

void WeatherSummaryViewController::tellUnavailable() {
  const QString reason = talker_->unavailableReason();
  speechNotice()->setText(tr("Speech is not available: %1").arg(reason));
  speechNotice()->show();
  // Logged once while speech stays unavailable; the window goes on without it.
  if (toldUnavailable_) return;
  toldUnavailable_ = true;
  QVLog::log(QVLog::kInfo, QStringLiteral("The summary cannot be spoken: %1").arg(reason), kComponent);
}

void WeatherSummaryViewController::topOfTheMinuteNotification(const Notification& notification) {
  if (!speakAutomatically_ || speakInterval_ < 1) return;
  const QDateTime fired = notification.userInfo.value(kHeartBeatNotificationTimeKey).toDateTime();
  if (!fired.isValid()) return;
  if (fired.toLocalTime().time().minute() % speakInterval_ == 0) startSpeaking();
}

QString WeatherSummaryViewController::reportForPrinting() const {
  QString page = QStringLiteral("<html>") + CXReportPageFrame::styleBlock();
  const QDateTime now = Clock::now().toLocalTime();
  page += QStringLiteral("<header><h1>Weather Summary</h1><h2>Reported at %1</h2></header><body>")
              .arg(QLocale().toString(now, QLocale::ShortFormat).toHtmlEscaped());
  const QString report = agent_ ? agent_->report() : QString();
  if (report.isEmpty())
    page += QStringLiteral("Waiting for weather data.");
  else
    page += report.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  page += QStringLiteral("</body></html>");
  return page;
}

void WeatherSummaryViewController::printDocument(QPrinter& printer) const {
  QTextDocument document;
  document.setHtml(reportForPrinting());
  document.print(&printer);
}
