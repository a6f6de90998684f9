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

// Prints with `draw`. A printer writing a PDF file writes it beside its name and puts it at the
// name whole, so that a file or a link at the name is replaced, never written through or left
// half written. False when the file could not be written.
bool print(QPrinter& printer, const std::function<void(QPrinter&)>& draw);

}  // namespace ReportPrintPanel
