#include "QVTextField.h"

#include <QContextMenuEvent>

void QVTextField::contextMenuEvent(QContextMenuEvent* event) { event->ignore(); }
