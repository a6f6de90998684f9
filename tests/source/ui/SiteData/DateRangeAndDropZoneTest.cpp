// The date-range strip, the property drop zone and the details table that the custodian and the
// graphs share, and the drag data between the property list and the drop zones.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardItemModel>

#include "KeyedArchiver.h"
#include "SiteDataTestSupport.h"
#include "TestSupport.h"
#include "TimerClock.h"
#include "ui/SiteData/DataClusterViewController.h"
#include "ui/SiteData/PropertyDragData.h"
#include "ui/SiteData/PropertyDropZone.h"

namespace {

using site_data_test::FixedClock;
using site_data_test::local;
using testing_support::ScopedTimeZone;
using testing_support::waitForPostedWork;

struct RecordingDelegate : DataClusterViewControllerDelegate {
  void refresh(DataClusterViewController&) override { calls << QStringLiteral("refresh"); }
  void cancel(DataClusterViewController&) override { calls << QStringLiteral("cancel"); }
  bool answersDateChanged() const override { return true; }
  void dateChanged(DataClusterViewController&) override { calls << QStringLiteral("dateChanged"); }
  QStringList calls;
};

QString range(DataClusterViewController& strip) {
  return strip.fromDateValue().toLocalTime().toString(QStringLiteral("ddd yyyy-MM-dd HH:mm")) + QStringLiteral(" - ") +
         strip.toDateValue().toLocalTime().toString(QStringLiteral("ddd yyyy-MM-dd HH:mm"));
}

struct PresetCase {
  const char* zone;
  QDateTime (*now)();
  void (DataClusterViewController::*preset)();
  const char* expected;
};

TEST(DataClusterViewControllerTest, PresetsOnAFixedClock) {
  const PresetCase cases[] = {
      // Wednesday 10 March 2010.
      {"UTC", [] { return local(2010, 3, 10, 15, 30); }, &DataClusterViewController::setDateRangeThisWeek,
       "Sun 2010-03-07 00:00 - Sun 2010-03-14 00:00"},
      {"UTC", [] { return local(2010, 3, 10, 15, 30); }, &DataClusterViewController::setDateRangeLastWeek,
       "Sun 2010-02-28 00:00 - Sun 2010-03-07 00:00"},
      {"UTC", [] { return local(2010, 3, 10, 15, 30); }, &DataClusterViewController::setDateRangeToday,
       "Wed 2010-03-10 00:00 - Thu 2010-03-11 00:00"},
      {"UTC", [] { return local(2010, 3, 10, 15, 30); }, &DataClusterViewController::setDateRangeLast24Hours,
       "Tue 2010-03-09 15:30 - Wed 2010-03-10 15:30"},
      {"UTC", [] { return local(2010, 3, 10, 15, 30); }, &DataClusterViewController::setDateRangeLast7Days,
       "Wed 2010-03-03 00:00 - Wed 2010-03-10 00:00"},
      {"UTC", [] { return local(2010, 3, 10, 15, 30); }, &DataClusterViewController::setDateRangeYesterday,
       "Tue 2010-03-09 00:00 - Wed 2010-03-10 00:00"},
      {"UTC", [] { return local(2010, 3, 10, 15, 30); }, &DataClusterViewController::setDateRangeThisYear,
       "Fri 2010-01-01 00:00 - Sat 2011-01-01 00:00"},
      {"UTC", [] { return local(2010, 3, 10, 15, 30); }, &DataClusterViewController::setDateRangeLast12Months,
       "Sun 2009-03-01 00:00 - Mon 2010-03-01 00:00"},
      // A Saturday: both weeks are the one that ends tonight.
      {"UTC", [] { return local(2010, 3, 13, 9, 0); }, &DataClusterViewController::setDateRangeThisWeek,
       "Sun 2010-03-07 00:00 - Sun 2010-03-14 00:00"},
      {"UTC", [] { return local(2010, 3, 13, 9, 0); }, &DataClusterViewController::setDateRangeLastWeek,
       "Sun 2010-03-07 00:00 - Sun 2010-03-14 00:00"},
      // Last month on 15 January.
      {"UTC", [] { return local(2010, 1, 15, 12, 0); }, &DataClusterViewController::setDateRangeLastMonth,
       "Tue 2009-12-01 00:00 - Fri 2010-01-01 00:00"},
      {"UTC", [] { return local(2010, 1, 15, 12, 0); }, &DataClusterViewController::setDateRangeLast30Days,
       "Wed 2009-12-16 00:00 - Fri 2010-01-15 00:00"},
      // Weeks across the daylight-saving changes still run midnight to midnight.
      {"Europe/Berlin", [] { return local(2010, 3, 31, 12, 0); }, &DataClusterViewController::setDateRangeThisWeek,
       "Sun 2010-03-28 00:00 - Sun 2010-04-04 00:00"},
      {"Europe/Berlin", [] { return local(2010, 4, 6, 12, 0); }, &DataClusterViewController::setDateRangeLastWeek,
       "Sun 2010-03-28 00:00 - Sun 2010-04-04 00:00"},
      {"Europe/Berlin", [] { return local(2010, 11, 3, 12, 0); }, &DataClusterViewController::setDateRangeThisWeek,
       "Sun 2010-10-31 00:00 - Sun 2010-11-07 00:00"},
      {"America/New_York", [] { return local(2010, 3, 17, 12, 0); }, &DataClusterViewController::setDateRangeThisWeek,
       "Sun 2010-03-14 00:00 - Sun 2010-03-21 00:00"},
      {"America/New_York", [] { return local(2010, 11, 10, 12, 0); }, &DataClusterViewController::setDateRangeLastWeek,
       "Sun 2010-10-31 00:00 - Sun 2010-11-07 00:00"},
      {"America/New_York", [] { return local(2010, 11, 10, 12, 0); }, &DataClusterViewController::setDateRangeThisWeek,
       "Sun 2010-11-07 00:00 - Sun 2010-11-14 00:00"},
      // Days whose midnight does not exist start at 01:00, their first moment, and that hour is
      // not carried to the days counted from them: Santiago springs forward at the start of
      // Sunday 8 September 2024, Havana at the start of Sunday 10 March 2024.
      {"America/Santiago", [] { return local(2024, 9, 8, 12, 0); }, &DataClusterViewController::setDateRangeToday,
       "Sun 2024-09-08 01:00 - Mon 2024-09-09 00:00"},
      {"America/Santiago", [] { return local(2024, 9, 9, 12, 0); }, &DataClusterViewController::setDateRangeYesterday,
       "Sun 2024-09-08 01:00 - Mon 2024-09-09 00:00"},
      {"America/Santiago", [] { return local(2024, 9, 11, 12, 0); }, &DataClusterViewController::setDateRangeLastWeek,
       "Sun 2024-09-01 00:00 - Sun 2024-09-08 01:00"},
      {"America/Santiago", [] { return local(2024, 9, 11, 12, 0); }, &DataClusterViewController::setDateRangeThisWeek,
       "Sun 2024-09-08 01:00 - Sun 2024-09-15 00:00"},
      {"America/Santiago", [] { return local(2024, 9, 15, 12, 0); }, &DataClusterViewController::setDateRangeLast7Days,
       "Sun 2024-09-08 01:00 - Sun 2024-09-15 00:00"},
      {"America/Santiago", [] { return local(2024, 9, 8, 12, 0); }, &DataClusterViewController::setDateRangeLast7Days,
       "Sun 2024-09-01 00:00 - Sun 2024-09-08 01:00"},
      // Santiago falls back at the end of Saturday 6 April 2024: Sunday's midnight comes once.
      {"America/Santiago", [] { return local(2024, 4, 7, 12, 0); }, &DataClusterViewController::setDateRangeToday,
       "Sun 2024-04-07 00:00 - Mon 2024-04-08 00:00"},
      {"America/Havana", [] { return local(2024, 3, 13, 12, 0); }, &DataClusterViewController::setDateRangeLastWeek,
       "Sun 2024-03-03 00:00 - Sun 2024-03-10 01:00"},
      {"America/Havana", [] { return local(2024, 3, 13, 12, 0); }, &DataClusterViewController::setDateRangeThisWeek,
       "Sun 2024-03-10 01:00 - Sun 2024-03-17 00:00"},
      {"America/Havana", [] { return local(2024, 3, 10, 12, 0); }, &DataClusterViewController::setDateRangeToday,
       "Sun 2024-03-10 01:00 - Mon 2024-03-11 00:00"},
      {"America/Havana", [] { return local(2024, 3, 13, 12, 0); }, &DataClusterViewController::setDateRangeThisMonth,
       "Fri 2024-03-01 00:00 - Mon 2024-04-01 00:00"},
  };
  for (const PresetCase& c : cases) {
    ScopedTimeZone zone(c.zone);
    FixedClock clock(c.now());
    DataClusterViewController strip;
    RecordingDelegate delegate;
    strip.setDelegate(&delegate);
    (strip.*c.preset)();
    EXPECT_EQ(range(strip).toStdString(), c.expected) << c.zone << " " << c.now().toString().toStdString();
    // A preset tells the owner at once.
    EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("dateChanged")});
  }
}

TEST(DataClusterViewControllerTest, NewStripShowsTodayAndArchivedStripItsDates) {
  ScopedTimeZone zone("UTC");
  FixedClock clock(local(2010, 3, 10, 15, 30));
  DataClusterViewController strip;
  EXPECT_EQ(range(strip).toStdString(), "Wed 2010-03-10 00:00 - Thu 2010-03-11 00:00");
  strip.setDateRangeLastWeek();
  const QByteArray archive = KeyedArchiver::archivedData(strip);
  KeyedUnarchiver reader(archive);
  std::unique_ptr<DataClusterViewController> decoded = reader.decodeRoot<DataClusterViewController>();
  ASSERT_TRUE(decoded);
  EXPECT_EQ(range(*decoded).toStdString(), "Sun 2010-02-28 00:00 - Sun 2010-03-07 00:00");
  decoded->view();
  EXPECT_EQ(decoded->fromDatePicker()->dateTime(), local(2010, 2, 28));
}

TEST(DataClusterViewControllerTest, TypedEditsSettleOneSecondAfterTheLast) {
  // The settling runs on a clock the test moves, so a busy machine cannot stretch a gap between
  // two edits past the second.
  TimerClock::setManual();
  const auto realTimers = qScopeGuard([] { TimerClock::reset(); });
  using std::chrono::milliseconds;
  DataClusterViewController strip;
  RecordingDelegate delegate;
  strip.setDelegate(&delegate);
  strip.view();
  const auto edit = [&] { strip.fromDatePicker()->setDateTime(strip.fromDatePicker()->dateTime().addSecs(60)); };
  // Three edits 0.4 s apart: each one puts the notice off again, to a second after it.
  edit();
  for (int more = 0; more < 2; ++more) {
    TimerClock::advance(milliseconds(400));
    EXPECT_TRUE(delegate.calls.isEmpty()) << more;
    edit();
  }
  TimerClock::advance(milliseconds(999));
  EXPECT_TRUE(delegate.calls.isEmpty());
  // A preset in between tells at once; the pending notice still follows, a second after the last edit.
  strip.setDateRangeToday();
  EXPECT_EQ(delegate.calls.size(), 1);
  TimerClock::advance(milliseconds(1));
  EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("dateChanged"), QStringLiteral("dateChanged")}));
  // Nothing more is pending once the delay's timer has stopped.
  EXPECT_FALSE(strip.dateChangeDelayTimer()->isActive());
  TimerClock::advance(milliseconds(5000));
  ASSERT_TRUE(waitForPostedWork());
  EXPECT_EQ(delegate.calls.size(), 2);
  // Dates set by the owner tell nothing.
  strip.setFromDateValue(local(2011, 1, 1));
  strip.acceptDates();
  strip.setToDateValue(local(2012, 1, 1));
  strip.restorePreviousDate();
  EXPECT_FALSE(strip.dateChangeDelayTimer()->isActive());
  TimerClock::advance(milliseconds(5000));
  ASSERT_TRUE(waitForPostedWork());
  EXPECT_EQ(delegate.calls.size(), 2);
}

TEST(DataClusterViewControllerTest, ReturnCancelsWhileWorkingElseRefreshes) {
  DataClusterViewController strip;
  RecordingDelegate delegate;
  strip.setDelegate(&delegate);
  strip.view();
  const auto pressReturn = [&](int key) {
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(strip.toDatePicker(), &release);
  };
  pressReturn(Qt::Key_Return);
  EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("refresh")});
  EXPECT_EQ(strip.refreshButton()->text(), QStringLiteral("Cancel"));
  EXPECT_FALSE(strip.fromDatePicker()->isEnabled());
  EXPECT_FALSE(strip.quickDatePopupButton()->isEnabled());
  // While working the pickers are disabled; what a picker sends on Return then cancels.
  strip.returnKeyPressed(strip.toDatePicker());
  EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("refresh"), QStringLiteral("cancel")}));
  EXPECT_EQ(strip.refreshButton()->text(), QStringLiteral("Refresh"));
  EXPECT_TRUE(strip.fromDatePicker()->isEnabled());
  // The button does the same.
  strip.refreshButton()->click();
  strip.refreshButton()->click();
  EXPECT_EQ(delegate.calls.size(), 4);
  EXPECT_EQ(delegate.calls.mid(2), (QStringList{QStringLiteral("refresh"), QStringLiteral("cancel")}));
  // Keypad Enter refreshes too; other keys pass.
  pressReturn(Qt::Key_Enter);
  EXPECT_EQ(delegate.calls.size(), 5);
  strip.refreshComplete();
  pressReturn(Qt::Key_A);
  EXPECT_EQ(delegate.calls.size(), 5);
}

// ---------------------------------------------------------------------------------------------

TEST(PropertyDragDataTest, DecodesAListOfTextsAndNothingElse) {
  const QStringList keys{QStringLiteral("outdoorTemperature"), QStringLiteral("forecast"), QString()};
  EXPECT_EQ(PropertyDragData::decode(PropertyDragData::encode(keys)), keys);
  EXPECT_EQ(PropertyDragData::decode(PropertyDragData::encode({})), QStringList());
  const QByteArray good = PropertyDragData::encode({QStringLiteral("outdoorTemperature")});
  QByteArray huge = good;
  huge[0] = char(0x7f);  // a count of two thousand million texts
  QByteArray otherValue;
  {
    QDataStream stream(&otherValue, QIODevice::WriteOnly);
    stream << QVariant(QStringLiteral("outdoorTemperature"));
  }
  for (const QByteArray& bad : {QByteArray(), good.left(good.size() - 1), good + QByteArray("x"), huge, otherValue,
                                QByteArray(7, '\xff')})
    EXPECT_FALSE(PropertyDragData::decode(bad).has_value()) << bad.toHex().toStdString();
}

struct RecordingOwner : PropertyDropProtocol, PropertyDetailsTableViewDelegate {
  QString dragType() const override { return PropertyDragData::mimeType(QStringLiteral("42")); }
  void addProperties(const QStringList& names) override { added.append(names); }
  void markDeletedRows(const QList<int>& rows) override { marked = rows; }
  bool removeDeletedRows() override {
    removed.append(marked);
    return true;
  }
  QList<QStringList> added;
  QList<int> marked;
  QList<int> removed;
};

bool drop(PropertyDragDropView& zone, QMimeData& mime) {
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&zone, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&zone, &dropped);
  return dropped.isAccepted();
}

TEST(PropertyDragDropViewTest, TakesDropsOfItsOwnSiteOnly) {
  RecordingOwner owner;
  PropertyDragDropView zone;
  zone.setDelegate(&owner);
  QMimeData mine;
  mine.setData(PropertyDragData::mimeType(QStringLiteral("42")), PropertyDragData::encode({"a", "b"}));
  EXPECT_TRUE(drop(zone, mine));
  ASSERT_EQ(owner.added.size(), 1);
  EXPECT_EQ(owner.added.first(), (QStringList{"a", "b"}));

  QMimeData otherSite;
  otherSite.setData(PropertyDragData::mimeType(QStringLiteral("43")), PropertyDragData::encode({"a"}));
  QMimeData text;
  text.setText(QStringLiteral("outdoorTemperature"));
  QMimeData garbage;
  garbage.setData(PropertyDragData::mimeType(QStringLiteral("42")), QByteArray("\x00\x00\x00\x05zz", 6));
  EXPECT_FALSE(drop(zone, otherSite));
  EXPECT_FALSE(drop(zone, text));
  drop(zone, garbage);
  EXPECT_EQ(owner.added.size(), 1);
}

TEST(PropertyDetailsTableViewTest, RemovesByKeysMenuAndDraggingOut) {
  RecordingOwner owner;
  QStandardItemModel model(4, 2);
  PropertyDetailsTableView table;
  table.setModel(&model);
  table.setDetailsDelegate(&owner);
  table.resize(300, 200);
  table.show();
  table.selectRow(1);
  table.selectionModel()->select(model.index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

  QKeyEvent arrow(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(&table, &arrow);
  EXPECT_TRUE(owner.removed.isEmpty());
  EXPECT_EQ(table.selectedRowList(), (QList<int>{1, 3}));
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(&table, &del);
  EXPECT_EQ(owner.removed, (QList<int>{1, 3}));

  // A right click on an unselected row selects it alone and offers "Remove".
  owner.removed.clear();
  const QPoint row2 = table.visualRect(model.index(2, 0)).center();
  std::unique_ptr<QMenu> menu(table.menuForEvent(row2, true));
  EXPECT_EQ(menu->title(), QStringLiteral("Contextual Menu"));
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Remove"));
  EXPECT_EQ(table.selectedRowList(), QList<int>{2});
  menu->actions().first()->trigger();
  EXPECT_EQ(owner.removed, QList<int>{2});

  // A drag released over the table removes nothing; outside it removes the marked row.
  owner.removed.clear();
  owner.markDeletedRows({0});
  table.draggedRowsEndedAt(table.viewport()->mapToGlobal(table.viewport()->rect().center()));
  EXPECT_TRUE(owner.removed.isEmpty());
  table.draggedRowsEndedAt(table.viewport()->mapToGlobal(QPoint(-40, -40)));
  EXPECT_EQ(owner.removed, QList<int>{0});
}

}  // namespace
