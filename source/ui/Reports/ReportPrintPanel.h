#pragma once
// The print panel of the report and summary windows: the standard print dialog on a printer the
// window set up, answering whether the user chose to print. Tests put a runner of their own in
// its place, since the dialog waits for a click.

#include <functional>

class QPrinter;
class QWidget;

namespace ReportPrintPanel {

using Runner = std::function<bool(QPrinter& printer, QWidget* parent)>;

// Shows the panel for `printer` over `parent`; true when the user accepted it.
bool run(QPrinter& printer, QWidget* parent);

// Replaces the dialog (an empty runner brings it back).
void setRunnerForTesting(Runner runner);

}  // namespace ReportPrintPanel
