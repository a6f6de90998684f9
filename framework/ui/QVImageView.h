#pragma once
// A picture over a background colour, always centred, in one of three scaling modes: cover (the
// picture fills the view and is cut at two sides), stretch, or natural size.

#include <QColor>
#include <QImage>
#include <QWidget>

#include "KeyedArchiver.h"

class QVImageView : public QWidget, public Archivable {
  Q_OBJECT
 public:
  enum Scaling : quint64 { kScaleToCover = 0, kScaleToFill = 1, kNaturalSize = 2 };

  explicit QVImageView(QWidget* parent = nullptr);
  ~QVImageView() override;

  QImage image() const { return image_; }
  virtual void setImage(const QImage& image);
  // 0 cover, 1 stretch, any other value natural size.
  quint64 imageScaling() const { return scaling_; }
  void setImageScaling(quint64 scaling);
  // An invalid colour fills nothing.
  QColor backgroundColor() const { return bgColor_; }
  void setBackgroundColor(const QColor& color);

  // Where the picture is drawn for the view's current size (null without a picture).
  QRectF imageRect() const;
  static QRectF imageRectFor(const QSizeF& bounds, const QSizeF& imageSize, quint64 scaling);

  // The archive holds the background colour and the mode only, never the picture.
  QString archiveClassName() const override { return QStringLiteral("QVImageView"); }
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  QColor bgColor_;
  quint64 scaling_ = kScaleToCover;
};
