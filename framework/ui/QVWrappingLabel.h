#pragma once
// A label whose text wraps at its width. A layout asks such a label its height for a width many
// times while a window is laid out (each layout above it, for its minimum and its preferred size),
// and each answer lays the whole text out again; this label keeps its answers for the last few
// widths until anything they depend on changes.

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>
#include <QVarLengthArray>

class QVWrappingLabel : public QLabel {
  Q_OBJECT
 public:
  explicit QVWrappingLabel(const QString& text = QString(), QWidget* parent = nullptr);

  int heightForWidth(int width) const override;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // What the height for a width depends on, besides the width.
  struct Shape {
    QString text;
    QFont font;
    QMargins contents;
    Qt::Alignment alignment;
    Qt::TextFormat format = Qt::AutoText;
    int margin = 0;
    int indent = 0;
    int frameWidth = 0;
    int minimumWidth = 0;
    bool wraps = false;
    bool operator==(const Shape&) const = default;
  };
  Shape currentShape() const;

  static constexpr int kKeptWidths = 8;
  mutable Shape shape_;
  mutable QVarLengthArray<QPair<int, int>, kKeptWidths> heights_;  // width, height; oldest first
};
