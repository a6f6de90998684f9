#pragma once
// The base of the two column gauges (thermometer and rain tube): a face 512 native units tall
// with a glass tube, a column in it cut at the value shown, scales beside the tube, arrow marks
// for today's extremes and the LCD panel. The concrete gauge supplies the tube's outline, its
// scales, the column's colours and the range of its scale for a unit.

#include <QGradientStops>
#include <vector>

#include "CXGaugeView.h"

class CXColumnGaugeView : public CXGaugeView {
  Q_OBJECT
 public:
  QRectF nativeRect() const override { return QRectF(0, 0, look_.width, 512); }
  // The height of a display value on the face, native units.
  double level(double value) const { return startPosition_ + step_ * (value - motion_.minimum); }
  bool indicatorIsMoving() const override { return motion_.isMoving(); }

 protected:
  // What tells one column gauge from the other beside its scales.
  struct Look {
    double width = 0.0;  // native; the face is 512 tall
    double markSize = 0.0;
    bool lowMark = false;  // a mark for today's lowest value beside the one for the highest
    double lcdPointSize = 0.0;
    bool lcdTextScales = false;
    QGradientStops tubeGlass;
    QColor columnLeft;
    QColor columnRight;
  };
  CXColumnGaugeView(Look look, QWidget* parent);

  void observeValueForKeyPath(QStringView keyPath, QStringView context, const QVariant& newValue) override;
  // The bound property's unit is now `unit`: the scale takes its range.
  virtual void useUnit(const QString& unit) = 0;
  // A new value of the bound property is about to be shown.
  virtual void prepareForValue() {}

  // Resets the stack's layers (column, LCD line, marks, glass) and their order.
  void setupColumnLayers();

  void drawPictures() override;
  void drawIndicatorPicture() override;
  // The tube's outline, native units; the column fills it.
  virtual QPainterPath tubePath() const = 0;
  // Draws the scales' labels and adds their ticks to `ticks`, which is stroked after.
  virtual void drawScales(QPainter& painter, const gauge_drawing::NativeFrame& frame, QPainterPath& ticks) = 0;
  // One scale: a tick for each of `marks` from x = `edge` outward (`side` 1 to the right, -1 to
  // the left), longer for the major ones, whose labels stand beyond the ticks.
  void drawScale(QPainter& painter, const gauge_drawing::NativeFrame& frame, QPainterPath& ticks,
                 const std::vector<CXColumnMark>& marks, double edge, int side, const QFont& font) const;

 private:
  const Look look_;
};
