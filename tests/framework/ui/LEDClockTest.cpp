#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QTimeZone>
#include <QUrl>
#include <QWindow>

#include "Clock.h"
#include "ClockDelegate.h"
#include "KeyedArchiver.h"
#include "QVAlarmSound.h"
#include "QVLEDClockView.h"
#include "QVLEDClockViewController.h"
#include "QVSegView.h"
#include "QVTextView.h"
#include "TestSupport.h"
#include "UserDefaults.h"

namespace {

class RecordingPlayer : public QVAlarmSoundPlayer {
 public:
  explicit RecordingPlayer(std::vector<int>* played) : played_(played) {}
  void play(int index) override { played_->push_back(index); }
  void stop() override {}

 private:
  std::vector<int>* played_;
};

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

class LEDClockTest : public ::testing::Test {
 protected:
  void SetUp() override { Clock::setFixed(utc(2024, 5, 1, 13, 5, 9)); }
  void TearDown() override {
    Clock::reset();
    UserDefaults::standard().removeValue("alarmTime");
  }

  // A controller whose sounds are recorded, with its view loaded.
  std::unique_ptr<QVLEDClockViewController> makeClock() {
    auto clock = std::make_unique<QVLEDClockViewController>();
    clock->setSoundPlayer(std::make_unique<RecordingPlayer>(&played));
    clock->view();
    return clock;
  }

  // The shared wait, whose bound is generous enough for a loaded machine.
  static void processEventsUntil(const std::function<bool()>& done) { testing_support::waitUntil(done); }

  std::vector<int> played;
};

TEST_F(LEDClockTest, TwelveHourStyleBlinksTheColonsAndLightsPM) {
  auto clock = makeClock();
  QVSegView* display = clock->hoursMinutesAndSeconds();
  ASSERT_TRUE(display->power());
  clock->onTheSecond();
  EXPECT_EQ(display->value(), "01;05;09");
  EXPECT_EQ(clock->amPmView()->text(), "PM");
  EXPECT_EQ(clock->amPmView()->textColor(), display->segmentOnColor());
  clock->onTheSecond();
  EXPECT_EQ(display->value(), "01:05:09");
  clock->onTheSecond();
  EXPECT_EQ(display->value(), "01;05;09");

  Clock::setFixed(utc(2024, 5, 1, 9, 0, 0));
  clock->onTheSecond();
  EXPECT_EQ(display->value(), "09:00:00");
  EXPECT_EQ(clock->amPmView()->textColor(), display->segmentDimColor());
}

TEST_F(LEDClockTest, TwentyFourHourStyleShowsTheHourAndEmptiesPM) {
  auto clock = makeClock();
  std::vector<bool> changes;
  QObject::connect(clock.get(), &QVLEDClockViewController::twentyFourHourClockChanged,
                   [&](bool on) { changes.push_back(on); });
  clock->setTwentyFourHourClock(true);
  EXPECT_EQ(changes, std::vector<bool>({true}));
  clock->onTheSecond();
  EXPECT_EQ(clock->hoursMinutesAndSeconds()->value(), "13;05;09");
  clock->onTheSecond();
  EXPECT_EQ(clock->hoursMinutesAndSeconds()->value(), "13:05:09");
  EXPECT_EQ(clock->amPmView()->text(), "");
  EXPECT_EQ(clock->secondTimeFormatWithColons(), "%H:%M:%S");
}

TEST_F(LEDClockTest, FormatsCoverMidnightAndNoon) {
  EXPECT_EQ(QVLEDClockViewController::formatTime(utc(2024, 1, 1, 0, 7, 3), "%I:%M:%S %p"), "12:07:03 AM");
  EXPECT_EQ(QVLEDClockViewController::formatTime(utc(2024, 1, 1, 12, 0, 0), "%I;%M;%S %p"), "12;00;00 PM");
  EXPECT_EQ(QVLEDClockViewController::formatTime(utc(2024, 1, 1, 23, 59, 59), "%H:%M:%S"), "23:59:59");
  EXPECT_EQ(QVLEDClockViewController::nextSecondDate(utc(2024, 1, 1, 23, 59, 59, 400)), utc(2024, 1, 2, 0, 0, 0));
  EXPECT_EQ(QVLEDClockViewController::nextSecondDate(utc(2024, 1, 1, 10, 0, 0)), utc(2024, 1, 1, 10, 0, 1));
}

TEST_F(LEDClockTest, MenuChoosesColourAndStyleAndCanBeSwitchedOff) {
  auto clock = makeClock();
  QVLEDClockView* view = clock->view();
  std::unique_ptr<QMenu> menu(view->menuForEvent(nullptr));
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->title(), "LED Clock Menu");
  const QList<QAction*> items = menu->actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), "Color");
  EXPECT_EQ(items[1]->text(), "Style");
  QMenu* colors = items[0]->menu();
  ASSERT_TRUE(colors);
  EXPECT_EQ(colors->objectName(), "LED Clock Color Menu");
  QStringList titles;
  for (QAction* a : colors->actions()) {
    titles << a->text();
    EXPECT_FALSE(a->isChecked());
  }
  EXPECT_EQ(titles, QStringList({"Gray", "Red", "Green", "Yellow", "Blue", "Orange", "Magenta", "Purple"}));
  colors->actions()[4]->trigger();  // "Blue"
  EXPECT_EQ(clock->colorTheme(), 4);
  EXPECT_EQ(clock->hoursMinutesAndSeconds()->colorTheme(), 2);
  EXPECT_EQ(clock->hoursAndMinutes()->colorTheme(), 2);
  EXPECT_EQ(clock->backgroundColor(), clock->hoursMinutesAndSeconds()->backgroundOnColor());
  EXPECT_EQ(view->backgroundColor(), clock->backgroundColor());

  QMenu* styles = items[1]->menu();
  ASSERT_TRUE(styles);
  EXPECT_EQ(styles->objectName(), "LED Clock Style Menu");
  std::vector<bool> changes;
  QObject::connect(clock.get(), &QVLEDClockViewController::twentyFourHourClockChanged,
                   [&](bool on) { changes.push_back(on); });
  styles->actions()[1]->trigger();
  EXPECT_TRUE(clock->twentyFourHourClock());
  styles->actions()[0]->trigger();
  EXPECT_FALSE(clock->twentyFourHourClock());
  EXPECT_EQ(changes, std::vector<bool>({true, false}));

  clock->setAllowContextMenu(false);
  EXPECT_EQ(view->menuForEvent(nullptr), nullptr);
  // The clock's own view keeps its right clicks; its displays pass theirs on.
  EXPECT_FALSE(view->ignoreRightClick());
  EXPECT_TRUE(clock->hoursMinutesAndSeconds()->ignoreRightClick());
}

TEST_F(LEDClockTest, OutOfRangeThemeKeepsTheColoursButRefreshesTheIndicator) {
  auto clock = makeClock();
  clock->setColorTheme(2);
  const QColor on = clock->hoursMinutesAndSeconds()->segmentOnColor();
  clock->setColorTheme(9);
  EXPECT_EQ(clock->colorTheme(), 9);
  EXPECT_EQ(clock->hoursMinutesAndSeconds()->segmentOnColor(), on);
  EXPECT_EQ(clock->alarmView()->textColor(), clock->hoursMinutesAndSeconds()->segmentDimColor());
}

TEST_F(LEDClockTest, AlarmComesTheSameDayOrTheNext) {
  UserDefaults::standard().setValue("alarmTime", QDateTime(QDate(2001, 1, 1), QTime(7, 30, 0), QTimeZone::utc()));
  struct Case {
    QDateTime armedAt;
    QDateTime firstSound;
  };
  const Case cases[] = {
      {utc(2024, 5, 1, 10, 0, 0), utc(2024, 5, 2, 7, 30, 0)},
      {utc(2024, 5, 1, 7, 0, 0), utc(2024, 5, 1, 7, 30, 0)},
      {utc(2024, 5, 1, 7, 29, 59, 999), utc(2024, 5, 1, 7, 30, 0)},
      {utc(2024, 5, 1, 7, 30, 0, 600), utc(2024, 5, 1, 7, 30, 0)},  // this very second
      {utc(2024, 5, 1, 7, 30, 1), utc(2024, 5, 2, 7, 30, 0)},
  };
  for (const Case& c : cases) {
    Clock::setFixed(c.armedAt);
    auto clock = makeClock();
    clock->setAlarmActive(true);
    EXPECT_EQ(clock->nextAlarmDate(), c.firstSound) << c.armedAt.toString(Qt::ISODateWithMs).toStdString();
    EXPECT_EQ(clock->alarmView()->textColor(), clock->hoursMinutesAndSeconds()->segmentOnColor());
  }
}

TEST_F(LEDClockTest, AlarmAtTheCurrentSecondSoundsAtOnce) {
  UserDefaults::standard().setValue("alarmTime", QTime(13, 5, 9));
  Clock::setFixed(utc(2024, 5, 1, 13, 5, 9, 500));
  auto clock = makeClock();
  clock->setAlarmSound(2);
  clock->setAlarmActive(true);
  processEventsUntil([&] { return !played.empty(); });
  ASSERT_EQ(played, std::vector<int>({2}));
  EXPECT_EQ(clock->soundCounter(), 1u);
}

TEST_F(LEDClockTest, AlarmSoundsThirtyTimesThenArmsForTheNextDay) {
  UserDefaults::standard().setValue("alarmTime", QTime(7, 30, 0));
  Clock::setFixed(utc(2024, 5, 1, 7, 29, 0));
  auto clock = makeClock();
  clock->setAlarmActive(true);
  // Before its time the alarm stays quiet however often it is asked.
  clock->soundTheAlarm();
  EXPECT_TRUE(played.empty());

  Clock::setFixed(utc(2024, 5, 1, 7, 30, 0));
  for (int i = 0; i < 30; ++i) {
    clock->soundTheAlarm();
    clock->soundTheAlarm();  // a second call within the same second plays nothing more
    if (i < 29) Clock::advance(1.0);
  }
  EXPECT_EQ(played.size(), 30u);
  EXPECT_EQ(clock->soundCounter(), 0u);
  EXPECT_TRUE(clock->alarmActive());
  EXPECT_EQ(clock->nextAlarmDate(), utc(2024, 5, 2, 7, 30, 0));
  EXPECT_EQ(clock->alarmView()->textColor(), clock->hoursMinutesAndSeconds()->segmentOnColor());

  clock->setAlarmActive(false);
  EXPECT_FALSE(clock->nextAlarmDate().isValid());
  EXPECT_EQ(clock->alarmView()->textColor(), clock->hoursMinutesAndSeconds()->segmentDimColor());
}

TEST_F(LEDClockTest, CancelSilencesASoundingAlarmAndKeepsItArmed) {
  UserDefaults::standard().setValue("alarmTime", QTime(7, 30, 0));
  Clock::setFixed(utc(2024, 5, 1, 7, 30, 0));
  auto clock = makeClock();
  clock->setAlarmActive(true);
  clock->soundTheAlarm();
  Clock::advance(1.0);
  clock->soundTheAlarm();
  ASSERT_EQ(played.size(), 2u);
  clock->cancelAlarm();
  EXPECT_TRUE(clock->alarmActive());
  EXPECT_EQ(clock->nextAlarmDate(), utc(2024, 5, 2, 7, 30, 0));
  Clock::advance(1.0);
  clock->soundTheAlarm();
  EXPECT_EQ(played.size(), 2u);
}

TEST_F(LEDClockTest, AlarmKeepsItsWallClockTimeAcrossDaylightSavingChanges) {
  const QTimeZone berlin("Europe/Berlin");
  ASSERT_TRUE(berlin.isValid());
  // Spring forward in the night to 31 March 2024, fall back in the night to 27 October.
  const QDateTime beforeSpring(QDate(2024, 3, 30), QTime(10, 0, 0), berlin);
  const QDateTime spring = QVLEDClockViewController::alarmDateFor(beforeSpring, QTime(7, 30, 0));
  EXPECT_EQ(spring, QDateTime(QDate(2024, 3, 31), QTime(7, 30, 0), berlin));
  EXPECT_EQ(beforeSpring.secsTo(spring), 20 * 3600 + 30 * 60);
  const QDateTime beforeAutumn(QDate(2024, 10, 26), QTime(7, 30, 0), berlin);
  const QDateTime autumn = QVLEDClockViewController::alarmDateFor(beforeAutumn.addSecs(1), QTime(7, 30, 0));
  EXPECT_EQ(autumn.toTimeZone(berlin).time(), QTime(7, 30, 0));
  EXPECT_EQ(beforeAutumn.secsTo(autumn), 25 * 3600);
}

TEST_F(LEDClockTest, ArmedWithoutAnAlarmTimeWaitsQuietly) {
  auto clock = makeClock();
  clock->setAlarmActive(true);
  EXPECT_TRUE(clock->alarmActive());
  EXPECT_FALSE(clock->nextAlarmDate().isValid());
  EXPECT_EQ(clock->alarmView()->textColor(), clock->hoursMinutesAndSeconds()->segmentDimColor());
}

TEST_F(LEDClockTest, ArchiveRoundTripAppliesTheSettingsWhenTheViewLoads) {
  QVLEDClockViewController original;
  original.setTwentyFourHourClock(true);
  original.setColorTheme(0);
  original.setGlowEffect(false);
  original.setAlarmSound(1);
  const QByteArray data = KeyedArchiver::archivedData(original);

  KeyedUnarchiver coder(data);
  auto decoded = coder.decodeRoot<QVLEDClockViewController>();
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->isViewLoaded());
  EXPECT_TRUE(decoded->twentyFourHourClock());
  EXPECT_EQ(decoded->alarmSound(), 1);
  decoded->view();
  // Clock theme 0 is gray: display theme 7.
  EXPECT_EQ(decoded->hoursMinutesAndSeconds()->colorTheme(), 7);
  EXPECT_EQ(decoded->hoursMinutesAndSeconds()->segmentOnColor(), QColor::fromRgbF(0.85f, 0.85f, 0.85f));
  EXPECT_FALSE(decoded->hoursMinutesAndSeconds()->glow());
  EXPECT_FALSE(decoded->amPmView()->glow());
  EXPECT_EQ(decoded->amPmView()->text(), "");
  EXPECT_EQ(decoded->alarmView()->text(), "AL");
  EXPECT_FLOAT_EQ(decoded->view()->cornerRadius(), 4.0f);
  EXPECT_FALSE(decoded->hoursMinutesAndSeconds()->freeScale());
}

TEST_F(LEDClockTest, PMIndicatorRepaintsOnlyWhenItsColourChanges) {
  auto clock = makeClock();
  clock->view()->show();
  processEventsUntil([&] { return clock->view()->windowHandle() && clock->view()->windowHandle()->isExposed(); });
  clock->onTheSecond();
  QVTextView* pm = clock->amPmView();
  const int painted = pm->paintCount();
  clock->onTheSecond();
  clock->onTheSecond();
  EXPECT_EQ(pm->paintCount(), painted);
  Clock::setFixed(utc(2024, 5, 1, 9, 0, 0));
  clock->onTheSecond();
  EXPECT_EQ(pm->paintCount(), painted + 1);
}

TEST_F(LEDClockTest, DelegateHearsOnceThatTheViewHasLoaded) {
  ClockDelegate delegate;
  QVLEDClockViewController clock(&delegate, nullptr);
  EXPECT_EQ(delegate.calls, 0);
  clock.view();
  clock.view();
  EXPECT_EQ(delegate.calls, 1);
  // A delegate without the slot is simply not told.
  QObject plain;
  QVLEDClockViewController other(&plain, nullptr);
  EXPECT_NE(other.view(), nullptr);
}

}  // namespace

namespace {

TEST(AlarmSoundTest, BuiltInSoundsAreWaveFilesInIndexOrder) {
  const QStringList addresses = qvAlarmSoundAddresses();
  ASSERT_EQ(addresses.size(), 3);
  const char* names[] = {"whoo", "buzz", "yeah"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(addresses[i].contains(names[i]));
    QFile file(u':' + QUrl(addresses[i]).path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << addresses[i].toStdString();
    const QByteArray head = file.read(12);
    EXPECT_TRUE(head.startsWith("RIFF") && head.endsWith("WAVE"));
  }
}

}  // namespace
