#pragma once
// The date-range strip at the top of the data custodian, the historical graph and the extrema
// report: a from-date and a to-date picker, a menu of thirteen preset ranges and one button that
// reads "Refresh" while the owner is idle and "Cancel" while it works. Typed dates settle for one
// second before the owner hears of them; presets tell it at once. The owner (the delegate) does
// the work and says when it is over (refreshComplete). The strip is archived inside its owner
// ("fromDate", "toDate").
//
// Presets step by calendar days, months and years in the local time zone, so a range always runs
// from the start of a day to the start of a day, across a daylight-saving change too; a day whose
// midnight the change skips starts at its first moment. Weeks run Sunday to Saturday.

#include <QDateTime>
#include <QDateTimeEdit>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "KeyedArchiver.h"
#include "TimerClock.h"

class DataClusterViewController;
class QLabel;
class QMenu;
class QPushButton;
class QWidget;

// The owner's side: refresh and cancel are required; dateChanged is told when the owner wants it.
class DataClusterViewControllerDelegate {
 public:
  virtual void refresh(DataClusterViewController& sender) = 0;
  virtual void cancel(DataClusterViewController& sender) = 0;
  virtual bool answersDateChanged() const { return false; }
  virtual void dateChanged(DataClusterViewController&) {}
  virtual bool answersRefresh() const { return true; }
  // An owner that does not follow every date change may still want a Quick Dates choice, a whole
  // range chosen at once, to take effect as Refresh does.
  virtual bool runsOnQuickDates() const { return false; }

 protected:
  ~DataClusterViewControllerDelegate() = default;
};

// Who hears of Return and keypad Enter in a picker.
class DataClusterDatePickerReturnKeyNotification {
 public:
  virtual void returnKeyPressed(QObject* sender) = 0;

 protected:
  ~DataClusterDatePickerReturnKeyNotification() = default;
};

class DataClusterDatePicker : public QDateTimeEdit {
  Q_OBJECT
 public:
  explicit DataClusterDatePicker(QWidget* parent = nullptr);
  DataClusterDatePickerReturnKeyNotification* notifyReturnKey = nullptr;

 protected:
  void keyReleaseEvent(QKeyEvent* event) override;
};

class DataClusterViewController : public QObject, public Archivable, public DataClusterDatePickerReturnKeyNotification {
  Q_OBJECT
 public:
  // The range is today: from the start of today to the start of tomorrow.
  DataClusterViewController();
  ~DataClusterViewController() override;

  CX_ARCHIVED_AS("DataClusterViewController")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  // The strip's view, made on first use (the pickers then show fromDateValue and toDateValue).
  QWidget* view();
  bool isViewLoaded() const { return view_ != nullptr; }

  DataClusterViewControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(DataClusterViewControllerDelegate* delegate) { delegate_ = delegate; }

  // The pickers' dates; setting one does not tell the delegate.
  QDateTime fromDateValue() const;
  QDateTime toDateValue() const;
  void setFromDateValue(const QDateTime& date);
  void setToDateValue(const QDateTime& date);

  // An unbounded end (All Time) is read as such, but its picker shows where the readings drawn
  // begin or end rather than the year 100 or 4001; the end stays unbounded (for Refresh, and in
  // the archive) until the user edits its picker or picks a preset.
  void showExtent(const QDateTime& from, const QDateTime& to);

  // Presets; each tells the delegate at once.
  void setDateRangeToday();
  void setDateRangeLast24Hours();
  void setDateRangeYesterday();
  void setDateRangeThisWeek();
  void setDateRangeLastWeek();
  void setDateRangeLast7Days();
  void setDateRangeThisMonth();
  void setDateRangeLastMonth();
  void setDateRangeLast30Days();
  void setDateRangeThisYear();
  void setDateRangeLastYear();
  void setDateRangeLast12Months();
  void setDateRangeAllTime();
  // The presets in menu order, with their titles.
  struct Preset {
    QString title;
    void (DataClusterViewController::*apply)();
  };
  static const QList<Preset>& presets();

  // Sets the pickers given, then tells the delegate (when it wants to hear).
  void updateDates(const std::optional<QDateTime>& from, const std::optional<QDateTime>& to);
  // A picker was edited: the delegate hears one second after the last edit of a burst.
  void dateChanged();
  void timerFireMethod();

  void refresh();
  void cancel();
  void returnKeyPressed(QObject* sender) override;
  void refreshStarted();
  void refreshComplete();
  bool isWorking() const { return working_; }
  void acceptDates();
  void restorePreviousDate();
  void hideControls();

  // The parts of the strip, for the owners' tests and layouts.
  DataClusterDatePicker* fromDatePicker() { return view(), fromDate_; }
  DataClusterDatePicker* toDatePicker() { return view(), toDate_; }
  QPushButton* refreshButton() { return view(), refreshButton_; }
  QPushButton* quickDatePopupButton() { return view(), quickDatePopupButton_; }
  ClockTimer* dateChangeDelayTimer() const { return dateChangeDelayTimer_.get(); }

  // The earliest and latest dates the pickers hold ("All Time").
  static QDateTime distantPast();
  static QDateTime distantFuture();
  // How long typed dates settle (one second; tests shorten it).
  static void setSettleIntervalForTesting(int milliseconds);

 private:
  void setPicker(DataClusterDatePicker* picker, QDateTime& stored, const QDateTime& date);
  void weekRange(bool forward);

  QPointer<QWidget> view_;  // owned here until a host view takes it
  DataClusterDatePicker* fromDate_ = nullptr;
  DataClusterDatePicker* toDate_ = nullptr;
  QLabel* fromTextField_ = nullptr;
  QLabel* toTextField_ = nullptr;
  QPushButton* quickDatePopupButton_ = nullptr;
  QPushButton* refreshButton_ = nullptr;
  QMenu* quickDateMenu_ = nullptr;
  QDateTime fromDateValue_;
  QDateTime toDateValue_;
  QDateTime previousFromDate_;
  QDateTime previousToDate_;
  std::unique_ptr<ClockTimer> dateChangeDelayTimer_;
  DataClusterViewControllerDelegate* delegate_ = nullptr;
  bool working_ = false;
  bool settingPickers_ = false;
};
