#include "ReportPrintPanel.h"

#include <QDialog>
#include <QPrintDialog>
#include <QPrinter>

namespace ReportPrintPanel {
namespace {
Runner& testRunner() {
  static Runner runner;
  return runner;
}
}  // namespace

bool run(QPrinter& printer, QWidget* parent) {
  if (const Runner& runner = testRunner()) return runner(printer, parent);
  QPrintDialog panel(&printer, parent);
  return panel.exec() == QDialog::Accepted;
}

void setRunnerForTesting(Runner runner) { testRunner() = std::move(runner); }

}  // namespace ReportPrintPanel
