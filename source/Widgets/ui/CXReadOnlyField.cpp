#include "CXReadOnlyField.h"

#include <QLineEdit>
#include <QPalette>

void setShownReadOnly(QLineEdit* field, bool readOnly) {
  if (!field) return;
  field->setReadOnly(readOnly);
  field->setFocusPolicy(readOnly ? Qt::NoFocus : Qt::StrongFocus);
  QPalette palette = field->palette();
  if (readOnly) {
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    field->setPalette(palette);
  } else {
    // Back to what the field inherits from its window.
    field->setPalette(QPalette());
  }
}
