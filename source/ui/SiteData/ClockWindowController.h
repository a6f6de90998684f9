#pragma once
// The clock window: the LED clock with today's sunrise and sunset at the site below it. The sun
// times follow the site's coordinates and the clock's 12- or 24-hour style, and move to the new
// day at midnight.
//
// Archive, after the base's keys: "agent" (a reference), "clockViewController" (the clock with its
// style, alarm and colours).

#include <QDateTime>
#include <QPointer>
#include <QTime>
#include <memory>

#include "CXSiteWindowController.h"
#include "NotificationCenter.h"

#include <QLineEdit>

class QVLEDClockViewController;

class ClockWindowController : public CXSiteWindowController {
  Q_OBJECT
 public:
  ClockWindowController();
  ~ClockWindowController() override;

  void initWithAgent(WeatherAgent* agent) override;
  using CXWindowController::initWithAgent;

  CX_ARCHIVED_AS("ClockWindowController")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  QVLEDClockViewController* clockViewController() const { return clockViewController_.get(); }
  QLineEdit* sunriseTextField() const { return sunriseTextField_; }
  QLineEdit* sunsetTextField() const { return sunsetTextField_; }
  bool twentyFourHourClock() const { return twentyFourHourClock_; }

  // Recomputes both sun times for today at the site.
  void updateSunTimes();
  // The one-hour heartbeat: at hour 0 the times move to the new day.
  void topOfTheHour(const Notification& notification);
  void helpButtonAction();

  // "06:05" in 24-hour style; "6:05 AM", "12:40 PM", "12:15 AM" in 12-hour style.
  static QString sunTimeText(const QTime& time, bool twentyFourHour);

 public slots:
  // The clock tells its delegate when its view is ready.
  void awokeFromNib() {}

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  void makeClock();

  std::unique_ptr<QVLEDClockViewController> clockViewController_;
  QPointer<QLineEdit> sunriseTextField_;
  QPointer<QLineEdit> sunsetTextField_;
  QPointer<QWidget> clockView_;
  bool twentyFourHourClock_ = false;
};
