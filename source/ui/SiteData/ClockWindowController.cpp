#include "ClockWindowController.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTimeZone>
#include <QVBoxLayout>

#include "CXHeartbeat.h"
#include "Clock.h"
#include "QVLEDClockView.h"
#include "QVLEDClockViewController.h"
#include "Site/SunriseAndSunset.h"
#include "Widgets/ui/CXReadOnlyField.h"

namespace {

// A coordinate text as a number; anything that is not one reads as 0.
double coordinate(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  return ok ? value : 0.0;
}
}  // namespace

ClockWindowController::ClockWindowController() : CXSiteWindowController(tr("Clock")) {}

ClockWindowController::~ClockWindowController() {
  NotificationCenter::defaultCenter().removeObservers(this);
  // The clock deletes its own view, before the window goes.
  clockViewController_.reset();
}

void ClockWindowController::makeClock() {
  clockViewController_ = std::make_unique<QVLEDClockViewController>(this, nullptr);
}

void ClockWindowController::initWithAgent(WeatherAgent* agent) {
  CXWindowController::initWithAgent(agent);
  makeClock();
}

void ClockWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  CXWindowController::encodeWithCoder(coder);
  coder.encodeObject(QStringLiteral("agent"), agent());
  coder.encodeObject(QStringLiteral("clockViewController"), clockViewController_.get());
}

void ClockWindowController::initWithCoder(KeyedUnarchiver& coder) {
  CXWindowController::initWithCoder(coder);
  setAgent(coder.decodeReferencedObject<WeatherAgent>(QStringLiteral("agent")));
  clockViewController_ = coder.decodeOwnedObject<QVLEDClockViewController>(QStringLiteral("clockViewController"));
  if (clockViewController_)
    clockViewController_->setDelegate(this);
  else
    makeClock();
}

QWidget* ClockWindowController::makeWindow() {
  auto* window = new QMainWindow;
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  clockView_ = new QWidget;
  auto* clockLayout = new QVBoxLayout(clockView_);
  clockLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(clockView_, 1);

  auto* sunRow = new QHBoxLayout;
  const auto field = [] {
    auto* edit = new QLineEdit;
    setShownReadOnly(edit);
    edit->setAlignment(Qt::AlignCenter);
    edit->setMinimumWidth(90);
    return edit;
  };
  sunriseTextField_ = field();
  sunsetTextField_ = field();
  sunRow->addWidget(new QLabel(tr("Sunrise:")));
  sunRow->addWidget(sunriseTextField_);
  sunRow->addSpacing(16);
  sunRow->addWidget(new QLabel(tr("Sunset:")));
  sunRow->addWidget(sunsetTextField_);
  sunRow->addStretch(1);
  auto* help = new QPushButton(tr("Help"));
  connect(help, &QPushButton::clicked, this, &ClockWindowController::helpButtonAction);
  sunRow->addWidget(help);
  layout->addLayout(sunRow);
  window->setCentralWidget(content);
  window->resize(460, 220);
  return window;
}

void ClockWindowController::windowDidLoad() {
  followSiteName();
  if (WeatherAgent* site = agent()) {
    connect(site, &WeatherAgent::siteLongitudeChanged, this, &ClockWindowController::updateSunTimes);
    connect(site, &WeatherAgent::siteLatitudeChanged, this, &ClockWindowController::updateSunTimes);
  }
  twentyFourHourClock_ = clockViewController_->twentyFourHourClock();
  connect(clockViewController_.get(), &QVLEDClockViewController::twentyFourHourClockChanged, this, [this](bool on) {
    twentyFourHourClock_ = on;
    updateSunTimes();
  });
  clockView_->layout()->addWidget(clockViewController_->view());
  clockViewController_->setAllowContextMenu(true);
  NotificationCenter::defaultCenter().addObserver(
      kCirroluxOneHourNotification, nullptr, [this](const Notification& notification) { topOfTheHour(notification); },
      this);
  updateSunTimes();
}

QString ClockWindowController::sunTimeText(const QTime& time, bool twentyFourHour) {
  const int hour = time.hour();
  const int minute = time.minute();
  if (twentyFourHour) return QString::asprintf("%02d:%02d", hour, minute);
  const int shown = hour == 0 || hour == 12 ? 12 : hour % 12;
  return QString::asprintf(hour < 12 ? "%d:%02d AM" : "%d:%02d PM", shown, minute);
}

void ClockWindowController::updateSunTimes() {
  if (!sunriseTextField_ || !sunsetTextField_) return;
  const WeatherAgent* site = agent();
  const double lat = site ? coordinate(site->siteLatitude().value_or(QString())) : 0.0;
  const double lon = site ? coordinate(site->siteLongitude().value_or(QString())) : 0.0;
  if (lat == 0.0 && lon == 0.0) {
    sunriseTextField_->setText(tr("N/A"));
    sunsetTextField_->setText(tr("N/A"));
    return;
  }
  const QDateTime now = Clock::now();
  const QTimeZone zone = QTimeZone::systemTimeZone();
  const QVariantMap times = SunriseAndSunset::sunriseAndSetForDate(now, lat, lon, zone);
  const auto text = [this, &times](const QString& key) {
    return sunTimeText(times.value(key).toDateTime().toLocalTime().time(), twentyFourHourClock_);
  };
  sunriseTextField_->setText(text(QStringLiteral("sunrise")));
  sunsetTextField_->setText(text(QStringLiteral("sunset")));
}

void ClockWindowController::topOfTheHour(const Notification& notification) {
  const QDateTime fired = notification.userInfo.value(kHeartBeatNotificationTimeKey).toDateTime();
  if (fired.isValid() && fired.toLocalTime().time().hour() == 0) updateSunTimes();
}

void ClockWindowController::helpButtonAction() { openHelpPage(QStringLiteral("id=clock")); }
