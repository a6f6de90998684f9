#pragma once
// A short glowing label stretched to fill its view and slanted like the segments of a
// seven-segment display: the LED clock's "PM" and "AL" indicators.

#include <QColor>
#include <QString>

#include "QVView.h"

class QVTextView : public QVView {
  Q_OBJECT
 public:
  explicit QVTextView(QWidget* parent = nullptr);

  QString text() const { return text_; }
  // Stores only; the next drawing shows it.
  void setText(const QString& text) { text_ = text; }
  QColor textColor() const { return textColor_; }
  // Redraws at once, and only when the colour actually changes.
  void setTextColor(const QColor& color);
  bool glow() const { return glow_; }
  void setGlow(bool glow) { glow_ = glow; }
  float blurRadius() const { return blurRadius_; }

  // How many times the view has painted itself (the clock repaints an indicator only on change).
  int paintCount() const { return paintCount_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QColor textColor_;
  float blurRadius_ = 8.0f;
  bool glow_ = false;
  int paintCount_ = 0;
};
