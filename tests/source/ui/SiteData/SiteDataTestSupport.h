#pragma once
// A Davis site agent on a real database file for the tests of the site-data windows, with rows
// stored straight into its tables, and a fixed clock.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPrinter>
#include <QPushButton>
#include <QTimeZone>
#include <condition_variable>
#include <mutex>

#include "Clock.h"
#include "DBManager.h"
#include "Davis/DavisAgent.h"
#include "ui/Reports/ReportPrintPanel.h"
#include "ui/SiteData/StoredReadings.h"
#include "ui/StationUITestSupport.h"

namespace site_data_test {

struct DavisSite : station_ui_test::AgentOnDisk<DavisAgent> {
  // Stores (time, value text) rows into `table`.
  void store(const QString& table, const QList<QPair<qint64, QString>>& rows) {
    QList<DBTimedValue> values;
    for (const auto& row : rows) values.append({row.first, row.second});
    ASSERT_TRUE(db->insertValues(table, values).isOK());
  }
  // The stored rows of `table` as "time=value".
  QStringList rows(const QString& table) {
    QStringList texts;
    db->executeSQL(QStringLiteral("SELECT time, value FROM %1 ORDER BY time;").arg(DBManager::quotedIdentifier(table)),
                   [&](const DBRowReader& row) {
                     texts << QStringLiteral("%1=%2").arg(row.integerValue(0)).arg(row.textValue(1));
                     return true;
                   });
    return texts;
  }
};

// Holds each point read on the database's queue until released (also when the test fails).
struct HeldPointReads {
  HeldPointReads() {
    StoredReadingsRequest::setHoldBeforeReadsForTesting([this] {
      std::unique_lock lock(mutex);
      released.wait(lock, [this] { return open; });
    });
  }
  ~HeldPointReads() {
    release();
    StoredReadingsRequest::setHoldBeforeReadsForTesting({});
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    released.notify_all();
  }
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
};

// A fixed clock for the life of the object.
struct FixedClock {
  explicit FixedClock(const QDateTime& now) { Clock::setFixed(now); }
  ~FixedClock() { Clock::reset(); }
};

// Clicks the "Print..." button of a report or summary window with the print panel replaced: the
// panel answers `accept`, and when it accepts it points the printer at a PDF file at `pdf`, as a
// user picking "Print to File" does. What the panel was shown with is kept.
struct PrintPanelCall {
  int shown = 0;
  QWidget* parent = nullptr;
  QPageLayout::Orientation orientation = QPageLayout::Landscape;
};
inline PrintPanelCall clickPrint(QWidget& window, const QString& pdf, bool accept) {
  PrintPanelCall call;
  ReportPrintPanel::setRunnerForTesting([&](QPrinter& printer, QWidget* parent) {
    ++call.shown;
    call.parent = parent;
    call.orientation = printer.pageLayout().orientation();
    if (!accept) return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    return true;
  });
  QPushButton* print = nullptr;
  for (QPushButton* button : window.findChildren<QPushButton*>())
    if (button->text() == QStringLiteral("Print...")) print = button;
  EXPECT_NE(print, nullptr);
  if (print) print->click();
  ReportPrintPanel::setRunnerForTesting({});
  return call;
}

// Double-clicks a graph colour cell of `table`, as the window system delivers a double-click,
// and picks `name` in the list that opens; false when no list opened or it has no such name.
inline bool chooseGraphColor(QAbstractItemView& table, const QModelIndex& cell, const QString& name) {
  table.scrollTo(cell);
  QWidget* port = table.viewport();
  const QPoint at = table.visualRect(cell).center();
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                  QEvent::MouseButtonRelease}) {
    const bool down = type != QEvent::MouseButtonRelease;
    QMouseEvent event(type, at, port->mapToGlobal(at), Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(port, &event);
  }
  auto* list = table.findChild<QComboBox*>(QStringLiteral("graphColorEditor"));
  if (!list) return false;
  const int choice = list->findText(name);
  if (choice < 0) return false;
  list->setCurrentIndex(choice);
  emit list->activated(choice);
  return true;
}

inline QDateTime local(int year, int month, int day, int hour = 0, int minute = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
}

}  // namespace site_data_test
