#pragma once
// The rain tube: a wide glass tube with a rounded top, a scale on both sides of its middle,
// translucent blue water standing at the day's rain, a mark for today's highest value, the
// property's name and short unit above the tube and the LCD panel under it. The range is fixed
// per display unit: 0 to 4 inches, 10 centimetres or 100 millimetres.

#include <vector>

#include "CXColumnGaugeView.h"

class CXRainGaugeView : public CXColumnGaugeView {
  Q_OBJECT
 public:
  explicit CXRainGaugeView(QWidget* parent = nullptr);

  // The water's surface for the value shown now, native units.
  double waterLevel() const { return minimumPosition_ + step_ * motion_.transitionValue; }
  std::vector<CXColumnMark> tickMarks() const;

  void setupLayers() override;
  void moveIndicatorSpecific() override;
  void resetIndicators();
  void setHiIndicatorTo(double value) override;
  void resetHiIndicator() override;
  void resetHiLoIndicators() override { resetHiIndicator(); }

 protected:
  void useUnit(const QString& unit) override;
  QPainterPath tubePath() const override;
  void drawScales(QPainter& painter, const gauge_drawing::NativeFrame& frame, QPainterPath& ticks) override;

 private:
  // The part of the water's picture shown for the value shown now (native units).
  QRectF waterClip() const;
  double clampToRange(double value) const;
  void computeStep();
};
