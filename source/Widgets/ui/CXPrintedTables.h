#pragma once
// Tables printed over more than one page: each page a table runs on to shows the table's head row
// again, so the rows there can still be read by their columns.

class QTextDocument;

// Every table of `document` with more than one row repeats its first row on each page it is
// split across.
void repeatTableHeadsOnEachPage(QTextDocument& document);
