#pragma once
// The LED clock: the local time in a seven-segment display whose colons blink twice a second, a
// "PM" indicator in 12-hour style, an "AL" indicator for the daily alarm, eight colour themes and
// a right-click menu for the colour and the 12- or 24-hour style. The alarm plays one of three
// sounds once a second for 30 seconds, then arms itself for the same time the next day.
//
// The time comes from the shared Clock, so tests pin it; the alarm's sound goes through a
// QVAlarmSoundPlayer, which tests replace.

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTime>
#include <QTimer>
#include <memory>

#include "KeyedArchiver.h"
#include "QVLEDClockView.h"
#include "QVSegView.h"
#include "QVTextView.h"

class QVAlarmSoundPlayer;

class QVLEDClockViewController : public QObject, public Archivable {
  Q_OBJECT
  Q_PROPERTY(bool twentyFourHourClock READ twentyFourHourClock WRITE setTwentyFourHourClock NOTIFY
                 twentyFourHourClockChanged)
 public:
  static constexpr int kSoundsPerAlarm = 30;

  explicit QVLEDClockViewController(QObject* parent = nullptr);
  // `delegate` (not owned) is told "awokeFromNib()" once the view is ready, when it has that slot.
  QVLEDClockViewController(QObject* delegate, QObject* parent);
  ~QVLEDClockViewController() override;

  // The clock view, made and set up on first use; the caller places it (its parent then owns it).
  QVLEDClockView* view();
  bool isViewLoaded() const { return view_ != nullptr; }
  QVSegView* hoursMinutesAndSeconds() const { return main_; }
  QVSegView* hoursAndMinutes() const { return hoursAndMinutes_; }
  QVTextView* amPmView() const { return amPm_; }
  QVTextView* alarmView() const { return alarm_; }

  bool twentyFourHourClock() const { return twentyFourHourClock_; }
  void setTwentyFourHourClock(bool on);
  QString secondTimeFormatWithColons() const { return formatWithColons_; }
  QString secondTimeFormatWithoutColons() const { return formatWithoutColons_; }

  // Clock themes in menu order: "Gray", "Red", "Green", "Yellow", "Blue", "Orange", "Magenta",
  // "Purple"; each maps to a display theme.
  static QStringList clockThemeNames();
  static int segViewThemeFor(int clockTheme);
  int colorTheme() const { return colorTheme_; }
  void setColorTheme(int theme);

  QColor backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const QColor& color);
  bool glowEffect() const { return glowEffect_; }
  void setGlowEffect(bool glow);
  bool allowContextMenu() const { return allowContextMenu_; }
  void setAllowContextMenu(bool allow) { allowContextMenu_ = allow; }
  QObject* delegate() const { return delegate_; }
  void setDelegate(QObject* delegate) { delegate_ = delegate; }

  // The alarm: armed for the time of day of the user-defaults value "alarmTime".
  bool alarmActive() const { return alarmActive_; }
  void setAlarmActive(bool active);
  // Silences a sounding alarm; an armed alarm is armed again for its next time.
  void cancelAlarm();
  int alarmSound() const { return alarmSound_; }
  void setAlarmSound(int index) { alarmSound_ = index; }
  void playAlarmSound();
  // When the alarm sounds next (invalid while off).
  QDateTime nextAlarmDate() const { return nextSoundDate_; }
  unsigned soundCounter() const { return soundCounter_; }
  // Replaces the sound player (made on first use otherwise).
  void setSoundPlayer(std::unique_ptr<QVAlarmSoundPlayer> player);

  // The first instant at or after `now` (to the whole second) whose time of day is `alarmTime`,
  // in `now`'s time zone; a later day is the next calendar day, so the alarm keeps its wall-clock
  // time across a daylight-saving change.
  static QDateTime alarmDateFor(const QDateTime& now, const QTime& alarmTime);
  // The start of the next whole second after `date`.
  static QDateTime nextSecondDate(const QDateTime& date);
  // `format`'s %H, %I, %M, %S and %p filled from `time`.
  static QString formatTime(const QDateTime& time, const QString& format);

  QString archiveClassName() const override { return QStringLiteral("QVLEDClockViewController"); }
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 public slots:
  // The display timer's action, twice a second.
  void onTheSecond();
  // The alarm timer's action, once a second while the alarm sounds.
  void soundTheAlarm();

 signals:
  void twentyFourHourClockChanged(bool on);

 private:
  void initCommon();
  void awakeFromNib();
  void scheduleAlarm();
  bool isPM(const QDateTime& time) const;

  QString formatWithColons_;
  QString formatWithoutColons_;
  double ticksPerSecond_ = 2.0;
  double currentTick_ = 0.0;
  bool twentyFourHourClock_ = false;
  bool alarmActive_ = false;
  int alarmSound_ = 0;
  bool glowEffect_ = true;
  QTimer alarmTimer_;
  QDateTime nextSoundDate_;
  unsigned soundCounter_ = 0;
  std::unique_ptr<QVAlarmSoundPlayer> player_;
  QTimer displayTimer_;
  int colorTheme_ = 0;
  QColor backgroundColor_;
  QPointer<QObject> delegate_;
  bool allowContextMenu_ = true;
  QPointer<QVLEDClockView> view_;
  QPointer<QVSegView> hoursAndMinutes_;
  QPointer<QVSegView> main_;
  QPointer<QVTextView> amPm_;
  QPointer<QVTextView> alarm_;
};
