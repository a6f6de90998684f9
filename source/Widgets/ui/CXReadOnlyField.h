#pragma once
// A text field the user reads but does not edit (a server that is a setting of the program, a
// station's firmware): drawn on the window's own colour rather than a field's white, passed by
// Tab, so it does not invite typing that would be ignored. Its text can still be selected with
// the mouse and copied from its menu.

class QLineEdit;

void setShownReadOnly(QLineEdit* field, bool readOnly = true);
