#include "QVLEDClockViewController.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QResizeEvent>
#include <QTimeZone>
#include <array>

#include "Clock.h"
#include "QVAlarmSound.h"
#include "QVLEDClockView.h"
#include "QVLog.h"
#include "QVSegView.h"
#include "QVTextView.h"
#include "UserDefaults.h"

namespace {
ArchivableRegistration<QVLEDClockViewController> registration(QStringLiteral("QVLEDClockViewController"));

// Display theme of each clock theme (the clock lists gray first).
constexpr std::array<int, 8> kSegViewTheme = {7, 0, 1, 3, 2, 4, 5, 6};

QString twoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }
}  // namespace

QVLEDClockViewController::QVLEDClockViewController(QObject* parent) : QObject(parent) { initCommon(); }

QVLEDClockViewController::QVLEDClockViewController(QObject* delegate, QObject* parent) : QObject(parent) {
  initCommon();
  delegate_ = delegate;
}

QVLEDClockViewController::~QVLEDClockViewController() {
  displayTimer_.stop();
  alarmTimer_.stop();
  if (player_) player_->stop();
  delete view_.data();
}

void QVLEDClockViewController::initCommon() {
  allowContextMenu_ = true;
  currentTick_ = 0.0;
  ticksPerSecond_ = 2.0;
  twentyFourHourClock_ = false;
  formatWithColons_ = QStringLiteral("%I:%M:%S");
  formatWithoutColons_ = QStringLiteral("%I;%M;%S");
  glowEffect_ = true;
  alarmSound_ = 0;
  alarmActive_ = false;

  alarmTimer_.setSingleShot(true);
  alarmTimer_.setTimerType(Qt::PreciseTimer);
  connect(&alarmTimer_, &QTimer::timeout, this, &QVLEDClockViewController::soundTheAlarm);

  // First tick on the next whole second, then every half second.
  displayTimer_.setTimerType(Qt::PreciseTimer);
  displayTimer_.setSingleShot(true);
  connect(&displayTimer_, &QTimer::timeout, this, [this] {
    if (displayTimer_.isSingleShot()) {
      displayTimer_.setSingleShot(false);
      displayTimer_.start(static_cast<int>(1000.0 / ticksPerSecond_));
    }
    onTheSecond();
  });
  const QDateTime now = Clock::now();
  displayTimer_.start(static_cast<int>(std::max<qint64>(0, now.msecsTo(nextSecondDate(now)))));
}

QStringList QVLEDClockViewController::clockThemeNames() {
  return {QStringLiteral("Gray"),   QStringLiteral("Red"),    QStringLiteral("Green"),   QStringLiteral("Yellow"),
          QStringLiteral("Blue"),   QStringLiteral("Orange"), QStringLiteral("Magenta"), QStringLiteral("Purple")};
}

int QVLEDClockViewController::segViewThemeFor(int clockTheme) {
  if (clockTheme < 0 || clockTheme >= static_cast<int>(kSegViewTheme.size())) return -1;
  return kSegViewTheme[static_cast<size_t>(clockTheme)];
}

QVLEDClockView* QVLEDClockViewController::view() {
  if (!view_) {
    auto* clock = new QVLEDClockView(this);
    clock->resize(380, 110);
    hoursAndMinutes_ = new QVSegView(clock);
    // A second display for hours and minutes, styled like the main one but never switched on.
    hoursAndMinutes_->hide();
    main_ = new QVSegView(clock);
    amPm_ = new QVTextView(clock);
    alarm_ = new QVTextView(clock);
    view_ = clock;
    clock->resize(clock->size());
    QResizeEvent layout(clock->size(), clock->size());
    QCoreApplication::sendEvent(clock, &layout);
    awakeFromNib();
  }
  return view_;
}

void QVLEDClockViewController::awakeFromNib() {
  view_->setCornerRadius(4.0f);
  for (QVSegView* display : {hoursAndMinutes_.data(), main_.data()}) {
    display->setStroke(false);
    display->setFreeScale(false);
  }
  hoursAndMinutes_->setValue(QStringLiteral("88:88"));
  main_->setValue(QStringLiteral("88:88:88"));
  setGlowEffect(glowEffect_);
  setColorTheme(colorTheme_);
  amPm_->setText(QStringLiteral("PM"));
  alarm_->setText(QStringLiteral("AL"));
  setAlarmActive(alarmActive_);
  main_->setPower(true);
  setTwentyFourHourClock(twentyFourHourClock_);
  view_->update();
  if (delegate_ && delegate_->metaObject()->indexOfMethod("awokeFromNib()") >= 0)
    QMetaObject::invokeMethod(delegate_, "awokeFromNib");
}

bool QVLEDClockViewController::isPM(const QDateTime& time) const { return time.time().hour() >= 12; }

QString QVLEDClockViewController::formatTime(const QDateTime& time, const QString& format) {
  const QTime t = time.time();
  const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
  QString out;
  for (qsizetype i = 0; i < format.size(); ++i) {
    if (format[i] != u'%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    switch (format[++i].unicode()) {
      case 'H': out += twoDigits(t.hour()); break;
      case 'I': out += twoDigits(hour12); break;
      case 'M': out += twoDigits(t.minute()); break;
      case 'S': out += twoDigits(t.second()); break;
      case 'p': out += t.hour() >= 12 ? QStringLiteral("PM") : QStringLiteral("AM"); break;
      case '%': out += u'%'; break;
      default: out += u'%'; out += format[i]; break;
    }
  }
  return out;
}

QDateTime QVLEDClockViewController::nextSecondDate(const QDateTime& date) {
  const qint64 ms = date.toMSecsSinceEpoch();
  const qint64 second = ms - (((ms % 1000) + 1000) % 1000);
  return QDateTime::fromMSecsSinceEpoch(second + 1000, date.timeZone());
}

void QVLEDClockViewController::onTheSecond() {
  const QDateTime now = Clock::now();
  currentTick_ += 1.0;
  QString text;
  if (currentTick_ == 1.0) {
    text = formatTime(now, formatWithoutColons_);
  } else {
    currentTick_ = 0.0;
    text = formatTime(now, formatWithColons_);
  }
  if (!main_) return;
  main_->setValue(text);
  if (amPm_)
    amPm_->setTextColor(isPM(now) && !twentyFourHourClock_ ? main_->segmentOnColor() : main_->segmentDimColor());
}

void QVLEDClockViewController::setTwentyFourHourClock(bool on) {
  twentyFourHourClock_ = on;
  if (on) {
    formatWithColons_ = QStringLiteral("%H:%M:%S");
    formatWithoutColons_ = QStringLiteral("%H;%M;%S");
    if (amPm_) amPm_->setText(QString());
  } else {
    formatWithColons_ = QStringLiteral("%I:%M:%S");
    formatWithoutColons_ = QStringLiteral("%I;%M;%S");
    if (amPm_) {
      amPm_->setText(QStringLiteral("PM"));
      if (main_ && isPM(Clock::now())) amPm_->setTextColor(main_->segmentOnColor());
    }
  }
  if (amPm_) amPm_->update();
  emit twentyFourHourClockChanged(on);
}

void QVLEDClockViewController::setColorTheme(int theme) {
  colorTheme_ = theme;
  const int segTheme = segViewThemeFor(theme);
  if (segTheme >= 0) {
    if (hoursAndMinutes_) hoursAndMinutes_->setColorTheme(segTheme);
    if (main_) main_->setColorTheme(segTheme);
  }
  if (!main_) return;
  if (alarm_) alarm_->setTextColor(alarmActive_ ? main_->segmentOnColor() : main_->segmentDimColor());
  setBackgroundColor(main_->backgroundOnColor());
}

void QVLEDClockViewController::setBackgroundColor(const QColor& color) {
  backgroundColor_ = color;
  if (view_) {
    view_->setBackgroundColor(color);
    view_->update();
  }
  for (QVTextView* indicator : {amPm_.data(), alarm_.data()})
    if (indicator) indicator->setBackgroundColor(color);
}

void QVLEDClockViewController::setGlowEffect(bool glow) {
  glowEffect_ = glow;
  for (QVSegView* display : {hoursAndMinutes_.data(), main_.data()})
    if (display) display->setGlow(glow);
  for (QVTextView* indicator : {amPm_.data(), alarm_.data()})
    if (indicator) indicator->setGlow(glow);
}

QDateTime QVLEDClockViewController::alarmDateFor(const QDateTime& now, const QTime& alarmTime) {
  const QDateTime nowSecond = nextSecondDate(now).addSecs(-1);
  const QTime time(alarmTime.hour(), alarmTime.minute(), alarmTime.second());
  const QTimeZone zone = now.timeZone();
  QDateTime alarm(nowSecond.date(), time, zone);
  if (alarm < nowSecond) alarm = QDateTime(nowSecond.date().addDays(1), time, zone);
  return alarm;
}

void QVLEDClockViewController::setAlarmActive(bool active) {
  alarmActive_ = active;
  alarmTimer_.stop();
  nextSoundDate_ = QDateTime();
  soundCounter_ = 0;
  if (player_) player_->stop();
  const QColor dim = main_ ? main_->segmentDimColor() : QColor();
  if (!active) {
    if (alarm_) alarm_->setTextColor(dim);
    return;
  }
  const QVariant stored = UserDefaults::standard().value(QStringLiteral("alarmTime"));
  QTime alarmTime;
  if (stored.canConvert<QDateTime>() && stored.toDateTime().isValid())
    alarmTime = stored.toDateTime().toLocalTime().time();
  else if (stored.canConvert<QTime>() && stored.toTime().isValid())
    alarmTime = stored.toTime();
  else
    alarmTime = QTime::fromString(stored.toString(), QStringLiteral("HH:mm:ss"));
  if (!alarmTime.isValid()) {
    // Nothing to sound at: the alarm stays switched on but waits for an alarm time.
    QVLog::log(QVLog::kNotice, QStringLiteral("Alarm switched on without an alarm time"), "QVLEDClock");
    if (alarm_) alarm_->setTextColor(dim);
    return;
  }
  nextSoundDate_ = alarmDateFor(Clock::now(), alarmTime);
  scheduleAlarm();
  if (alarm_ && main_) alarm_->setTextColor(main_->segmentOnColor());
}

void QVLEDClockViewController::cancelAlarm() { setAlarmActive(alarmActive_); }

void QVLEDClockViewController::scheduleAlarm() {
  if (!nextSoundDate_.isValid()) return;
  const qint64 wait = Clock::now().msecsTo(nextSoundDate_);
  alarmTimer_.start(static_cast<int>(std::clamp<qint64>(wait, 0, 2LL * 24 * 3600 * 1000)));
}

void QVLEDClockViewController::soundTheAlarm() {
  if (!alarmActive_ || !nextSoundDate_.isValid()) return;
  const QDateTime now = Clock::now();
  if (now < nextSoundDate_) {
    // Early (or asked twice for one second): wait for the second itself.
    scheduleAlarm();
    return;
  }
  if (soundCounter_ == 0 && view_) {
    QWidget* window = view_->window();
    window->show();
    window->raise();
    window->activateWindow();
  }
  ++soundCounter_;
  playAlarmSound();
  if (soundCounter_ >= kSoundsPerAlarm) {
    setAlarmActive(true);
    return;
  }
  // A second missed while the event loop was busy is skipped, not played late.
  do {
    nextSoundDate_ = nextSoundDate_.addSecs(1);
  } while (nextSoundDate_ <= now);
  scheduleAlarm();
}

void QVLEDClockViewController::setSoundPlayer(std::unique_ptr<QVAlarmSoundPlayer> player) {
  player_ = std::move(player);
}

void QVLEDClockViewController::playAlarmSound() {
  if (!player_) player_ = std::make_unique<QVSoundEffectPlayer>();
  player_->play(alarmSound_);
}

void QVLEDClockViewController::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeBool(QStringLiteral("twentyFourHourClock"), twentyFourHourClock_);
  coder.encodeBool(QStringLiteral("alarmActive"), alarmActive_);
  coder.encodeInt(QStringLiteral("alarmSound"), alarmSound_);
  coder.encodeBool(QStringLiteral("glowEffect"), glowEffect_);
  coder.encodeInt(QStringLiteral("colorTheme"), colorTheme_);
}

void QVLEDClockViewController::initWithCoder(KeyedUnarchiver& coder) {
  // The values take effect when the view loads.
  twentyFourHourClock_ = coder.decodeBool(QStringLiteral("twentyFourHourClock"));
  alarmActive_ = coder.decodeBool(QStringLiteral("alarmActive"));
  alarmSound_ = static_cast<int>(coder.decodeInt(QStringLiteral("alarmSound")));
  glowEffect_ = coder.decodeBool(QStringLiteral("glowEffect"));
  colorTheme_ = static_cast<int>(coder.decodeInt(QStringLiteral("colorTheme")));
}
