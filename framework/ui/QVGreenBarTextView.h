#pragma once
// A text view on striped listing paper: alternate lines sit on bands of two colours, and the
// bands run on below the last line at the same pitch. A picture can show faintly behind the
// text, with or without the bands. The text is set in a fixed-pitch font.

#include <QColor>
#include <QImage>
#include <QTextEdit>

class QVGreenBarTextView : public QTextEdit {
  Q_OBJECT
 public:
  explicit QVGreenBarTextView(QWidget* parent = nullptr);

  QColor lineColor() const { return lineColor_; }
  void setLineColor(const QColor& color);
  QColor alternateLineColor() const { return alternateLineColor_; }
  void setAlternateLineColor(const QColor& color);
  QImage image() const { return image_; }
  void setImage(const QImage& image);
  // With a picture: YES draws the bands over it as well, NO the picture alone.
  bool drawsLinesAndImage() const { return drawsLinesAndImage_; }
  void setDrawsLinesAndImage(bool draws);

  // Height of one band: the default line height of the typing font.
  double bandHeight() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void drawViewBackground(QPainter& painter, const QRectF& visible);

  QColor lineColor_;
  QColor alternateLineColor_;
  QImage image_;
  bool drawsLinesAndImage_ = false;
};
