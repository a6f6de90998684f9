#include "CXPrintedTables.h"

#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

void repeatTableHeadsOnEachPage(QTextDocument& document) {
  for (QTextFrame::iterator it = document.rootFrame()->begin(); !it.atEnd(); ++it) {
    auto* table = qobject_cast<QTextTable*>(it.currentFrame());
    if (!table || table->rows() < 2) continue;
    QTextTableFormat format = table->format();
    if (format.headerRowCount() > 0) continue;
    format.setHeaderRowCount(1);
    table->setFormat(format);
  }
}
