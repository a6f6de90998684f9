#include "QVWrappingLabel.h"

#include <QEvent>

QVWrappingLabel::QVWrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setWordWrap(true); }

QVWrappingLabel::Shape QVWrappingLabel::currentShape() const {
  return Shape{text(),    font(),   contentsMargins(), alignment(),    textFormat(),
               margin(),  indent(), frameWidth(),      minimumWidth(), wordWrap()};
}

int QVWrappingLabel::heightForWidth(int width) const {
  // No width asks for the label's own choice of width, which depends on more than the shape.
  if (width < 0) return QLabel::heightForWidth(width);
  Shape shape = currentShape();
  if (!(shape == shape_)) {
    heights_.clear();
    shape_ = std::move(shape);
  }
  for (const auto& [known, height] : heights_)
    if (known == width) return height;
  const int height = QLabel::heightForWidth(width);
  if (heights_.size() == kKeptWidths) heights_.remove(0);
  heights_.append({width, height});
  return height;
}

void QVWrappingLabel::changeEvent(QEvent* event) {
  // The style and the screen change the text's measures without changing the shape's parts.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) heights_.clear();
  QLabel::changeEvent(event);
}
