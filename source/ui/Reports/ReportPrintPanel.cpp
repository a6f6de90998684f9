#include "ReportPrintPanel.h"

#include <QDialog>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>

#include "PathReplacement.h"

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

bool print(QPrinter& printer, const std::function<void(QPrinter&)>& draw) {
  const QString target = printer.outputFileName();
  if (printer.outputFormat() != QPrinter::PdfFormat || target.isEmpty()) {
    draw(printer);
    return true;
  }
  const bool written = PathReplacement::writeFile(target, [&](const QString& path) {
    printer.setOutputFileName(path);
    draw(printer);
    return QFileInfo(path).size() > 0;
  });
  printer.setOutputFileName(target);
  return written;
}

void setRunnerForTesting(Runner runner) { testRunner() = std::move(runner); }

}  // namespace ReportPrintPanel
