#pragma once
// A Davis site agent on a real database file for the tests of the site-data windows, with rows
// stored straight into its tables, and a fixed clock.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QPageLayout>
#include <QPrinter>
#include <QPushButton>
#include <QTimeZone>

#include "Clock.h"
#include "DBManager.h"
#include "Davis/DavisAgent.h"
#include "ui/Reports/ReportPrintPanel.h"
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

inline QDateTime local(int year, int month, int day, int hour = 0, int minute = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
}

}  // namespace site_data_test
