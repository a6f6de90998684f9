#include "DataClusterViewController.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimeZone>
#include <algorithm>

#include "Clock.h"
#include "QVDateUtilities.h"

namespace {

int& settleIntervalMilliseconds() {
  static int interval = 1000;
  return interval;
}

const QString kRefreshTitle = QStringLiteral("Refresh");
const QString kCancelTitle = QStringLiteral("Cancel");

// The presets count in local calendar days and make each day's start only at the end: a day
// whose midnight a daylight-saving change skips starts at its first moment (01:00 in Santiago
// or Havana), and that hour is never carried to the days counted from it.
QDate today() { return Clock::now().toLocalTime().date(); }
QDate firstOfMonth() { return QDate(today().year(), today().month(), 1); }
QDate firstOfYear() { return QDate(today().year(), 1, 1); }
QDateTime startOf(const QDate& day) { return day.startOfDay(); }

}  // namespace

// ---------------------------------------------------------------------------------------------

DataClusterDatePicker::DataClusterDatePicker(QWidget* parent) : QDateTimeEdit(parent) {
  setCalendarPopup(true);
  setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  setDateTimeRange(DataClusterViewController::distantPast().toLocalTime(),
                   DataClusterViewController::distantFuture().toLocalTime());
}

void DataClusterDatePicker::keyReleaseEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && notifyReturnKey)
    notifyReturnKey->returnKeyPressed(this);
  QDateTimeEdit::keyReleaseEvent(event);
}

// ---------------------------------------------------------------------------------------------

DataClusterViewController::DataClusterViewController() {
  fromDateValue_ = startOf(today());
  toDateValue_ = startOf(today().addDays(1));
}

DataClusterViewController::~DataClusterViewController() {
  if (dateChangeDelayTimer_) dateChangeDelayTimer_->stop();
  if (view_) {
    if (fromDate_) fromDate_->notifyReturnKey = nullptr;
    if (toDate_) toDate_->notifyReturnKey = nullptr;
    if (!view_->parent()) delete view_.data();
  }
}

QDateTime DataClusterViewController::distantPast() { return QDateTime(QDate(100, 1, 1), QTime(0, 0), Qt::UTC); }

QDateTime DataClusterViewController::distantFuture() {
  return QDateTime(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC);
}

void DataClusterViewController::setSettleIntervalForTesting(int milliseconds) {
  settleIntervalMilliseconds() = milliseconds > 0 ? milliseconds : 1000;
}

void DataClusterViewController::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeDate(QStringLiteral("fromDate"), fromDateValue());
  coder.encodeDate(QStringLiteral("toDate"), toDateValue());
}

void DataClusterViewController::initWithCoder(KeyedUnarchiver& coder) {
  // A document without the dates (or with dates out of the pickers' range) keeps today.
  const std::optional<QDateTime> from = coder.decodeDate(QStringLiteral("fromDate"));
  const std::optional<QDateTime> to = coder.decodeDate(QStringLiteral("toDate"));
  if (from && from->isValid() && *from >= distantPast() && *from <= distantFuture()) fromDateValue_ = *from;
  if (to && to->isValid() && *to >= distantPast() && *to <= distantFuture()) toDateValue_ = *to;
}

QWidget* DataClusterViewController::view() {
  if (view_) return view_;
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("DataClusterView"));
  auto* layout = new QHBoxLayout(view);
  layout->setContentsMargins(8, 4, 8, 4);
  fromTextField_ = new QLabel(QStringLiteral("From:"), view);
  fromDate_ = new DataClusterDatePicker(view);
  fromDate_->setObjectName(QStringLiteral("fromDate"));
  toTextField_ = new QLabel(QStringLiteral("To:"), view);
  toDate_ = new DataClusterDatePicker(view);
  toDate_->setObjectName(QStringLiteral("toDate"));
  quickDatePopupButton_ = new QPushButton(QStringLiteral("Quick Dates"), view);
  quickDatePopupButton_->setObjectName(QStringLiteral("quickDatePopupButton"));
  quickDateMenu_ = new QMenu(QStringLiteral("Quick Dates"), quickDatePopupButton_);
  for (const Preset& preset : presets()) {
    auto apply = preset.apply;
    connect(quickDateMenu_->addAction(preset.title), &QAction::triggered, this, [this, apply] {
      (this->*apply)();
      if (!working_ && delegate_ && !delegate_->answersDateChanged() && delegate_->runsOnQuickDates() &&
          delegate_->answersRefresh())
        refresh();
    });
  }
  quickDatePopupButton_->setMenu(quickDateMenu_);
  refreshButton_ = new QPushButton(kRefreshTitle, view);
  refreshButton_->setObjectName(QStringLiteral("refreshButton"));
  layout->addWidget(fromTextField_);
  layout->addWidget(fromDate_);
  layout->addSpacing(8);
  layout->addWidget(toTextField_);
  layout->addWidget(toDate_);
  layout->addSpacing(8);
  layout->addWidget(quickDatePopupButton_);
  layout->addStretch(1);
  layout->addWidget(refreshButton_);
  view_ = view;

  settingPickers_ = true;
  fromDate_->setDateTime(fromDateValue_.toLocalTime());
  toDate_->setDateTime(toDateValue_.toLocalTime());
  settingPickers_ = false;
  fromDate_->notifyReturnKey = this;
  toDate_->notifyReturnKey = this;
  connect(fromDate_, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& date) {
    if (settingPickers_) return;
    fromDateValue_ = date;
    dateChanged();
  });
  connect(toDate_, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& date) {
    if (settingPickers_) return;
    toDateValue_ = date;
    dateChanged();
  });
  // The button does what Return does: refresh while idle, cancel while working.
  connect(refreshButton_, &QPushButton::clicked, this, [this] { returnKeyPressed(refreshButton_); });
  if (working_) refreshStarted();
  return view_;
}

QDateTime DataClusterViewController::fromDateValue() const { return fromDateValue_; }
QDateTime DataClusterViewController::toDateValue() const { return toDateValue_; }

void DataClusterViewController::setPicker(DataClusterDatePicker* picker, QDateTime& stored, const QDateTime& date) {
  if (!date.isValid()) return;
  stored = std::clamp(date, distantPast(), distantFuture());
  if (!picker) return;
  settingPickers_ = true;
  picker->setDateTime(stored.toLocalTime());
  settingPickers_ = false;
}

void DataClusterViewController::setFromDateValue(const QDateTime& date) { setPicker(fromDate_, fromDateValue_, date); }
void DataClusterViewController::setToDateValue(const QDateTime& date) { setPicker(toDate_, toDateValue_, date); }

void DataClusterViewController::showExtent(const QDateTime& from, const QDateTime& to) {
  if (!view_) return;
  settingPickers_ = true;
  if (from.isValid() && fromDateValue_ <= distantPast()) fromDate_->setDateTime(from.toLocalTime());
  if (to.isValid() && toDateValue_ >= distantFuture()) toDate_->setDateTime(to.toLocalTime());
  settingPickers_ = false;
}

void DataClusterViewController::updateDates(const std::optional<QDateTime>& from, const std::optional<QDateTime>& to) {
  if (from) setFromDateValue(*from);
  if (to) setToDateValue(*to);
  if (delegate_ && delegate_->answersDateChanged()) delegate_->dateChanged(*this);
}

void DataClusterViewController::dateChanged() {
  if (!dateChangeDelayTimer_) {
    dateChangeDelayTimer_ = std::make_unique<ClockTimer>();
    dateChangeDelayTimer_->setSingleShot(true);
    dateChangeDelayTimer_->setTimerType(Qt::PreciseTimer);
    connect(dateChangeDelayTimer_.get(), &ClockTimer::timeout, this, &DataClusterViewController::timerFireMethod);
  }
  // A new edit replaces the pending notice.
  dateChangeDelayTimer_->start(settleIntervalMilliseconds());
}

void DataClusterViewController::timerFireMethod() { updateDates(std::nullopt, std::nullopt); }

// ---------------------------------------------------------------------------------------------
// Presets

const QList<DataClusterViewController::Preset>& DataClusterViewController::presets() {
  static const QList<Preset> list{
      {QStringLiteral("Today"), &DataClusterViewController::setDateRangeToday},
      {QStringLiteral("Last 24 Hours"), &DataClusterViewController::setDateRangeLast24Hours},
      {QStringLiteral("Yesterday"), &DataClusterViewController::setDateRangeYesterday},
      {QStringLiteral("This Week"), &DataClusterViewController::setDateRangeThisWeek},
      {QStringLiteral("Last Week"), &DataClusterViewController::setDateRangeLastWeek},
      {QStringLiteral("Last 7 Days"), &DataClusterViewController::setDateRangeLast7Days},
      {QStringLiteral("This Month"), &DataClusterViewController::setDateRangeThisMonth},
      {QStringLiteral("Last Month"), &DataClusterViewController::setDateRangeLastMonth},
      {QStringLiteral("Last 30 Days"), &DataClusterViewController::setDateRangeLast30Days},
      {QStringLiteral("This Year"), &DataClusterViewController::setDateRangeThisYear},
      {QStringLiteral("Last Year"), &DataClusterViewController::setDateRangeLastYear},
      {QStringLiteral("Last 12 Months"), &DataClusterViewController::setDateRangeLast12Months},
      {QStringLiteral("All Time"), &DataClusterViewController::setDateRangeAllTime},
  };
  return list;
}

void DataClusterViewController::setDateRangeToday() { updateDates(startOf(today()), startOf(today().addDays(1))); }

void DataClusterViewController::setDateRangeLast24Hours() {
  const QDateTime now = Clock::now();
  updateDates(QVDate::dateBySubtractingDays(now, 1), now);
}

void DataClusterViewController::setDateRangeYesterday() { updateDates(startOf(today().addDays(-1)), startOf(today())); }

void DataClusterViewController::weekRange(bool forward) {
  QDate saturday = today();
  while (saturday.dayOfWeek() != Qt::Saturday) saturday = saturday.addDays(forward ? 1 : -1);
  // Calendar days, not 24 hours: a week with a daylight-saving change still runs from the start
  // of a Sunday to the start of the next.
  const QDate sunday = saturday.addDays(1);
  updateDates(startOf(sunday.addDays(-7)), startOf(sunday));
}

void DataClusterViewController::setDateRangeThisWeek() { weekRange(true); }
void DataClusterViewController::setDateRangeLastWeek() { weekRange(false); }

void DataClusterViewController::setDateRangeLast7Days() { updateDates(startOf(today().addDays(-7)), startOf(today())); }

void DataClusterViewController::setDateRangeThisMonth() {
  updateDates(startOf(firstOfMonth()), startOf(firstOfMonth().addMonths(1)));
}

void DataClusterViewController::setDateRangeLastMonth() {
  updateDates(startOf(firstOfMonth().addMonths(-1)), startOf(firstOfMonth()));
}

void DataClusterViewController::setDateRangeLast30Days() {
  updateDates(startOf(today().addDays(-30)), startOf(today()));
}

void DataClusterViewController::setDateRangeThisYear() {
  updateDates(startOf(firstOfYear()), startOf(firstOfYear().addYears(1)));
}

void DataClusterViewController::setDateRangeLastYear() {
  updateDates(startOf(firstOfYear().addYears(-1)), startOf(firstOfYear()));
}

void DataClusterViewController::setDateRangeLast12Months() {
  updateDates(startOf(firstOfMonth().addMonths(-12)), startOf(firstOfMonth()));
}

void DataClusterViewController::setDateRangeAllTime() { updateDates(distantPast(), distantFuture()); }

// ---------------------------------------------------------------------------------------------
// Working state

void DataClusterViewController::refresh() {
  refreshStarted();
  if (delegate_) delegate_->refresh(*this);
}

void DataClusterViewController::cancel() {
  refreshComplete();
  if (delegate_) delegate_->cancel(*this);
}

void DataClusterViewController::returnKeyPressed(QObject*) {
  if (working_) {
    refreshComplete();
    if (delegate_) delegate_->cancel(*this);
  } else if (delegate_ && delegate_->answersRefresh()) {
    refreshStarted();
    delegate_->refresh(*this);
  }
}

void DataClusterViewController::refreshStarted() {
  working_ = true;
  if (!view_) return;
  fromDate_->setEnabled(false);
  toDate_->setEnabled(false);
  quickDatePopupButton_->setEnabled(false);
  refreshButton_->setText(kCancelTitle);
}

void DataClusterViewController::refreshComplete() {
  working_ = false;
  if (!view_) return;
  fromDate_->setEnabled(true);
  toDate_->setEnabled(true);
  quickDatePopupButton_->setEnabled(true);
  refreshButton_->setText(kRefreshTitle);
}

void DataClusterViewController::acceptDates() {
  previousFromDate_ = fromDateValue();
  previousToDate_ = toDateValue();
}

void DataClusterViewController::restorePreviousDate() {
  setToDateValue(previousToDate_);
  setFromDateValue(previousFromDate_);
}

void DataClusterViewController::hideControls() {
  view();
  fromDate_->hide();
  toDate_->hide();
  fromTextField_->hide();
  toTextField_->hide();
  quickDatePopupButton_->hide();
}
