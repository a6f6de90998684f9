#pragma once
// The rain tube: a wide glass tube with a rounded top, a scale on both sides of its middle,
// translucent blue water standing at the day's rain, a mark for today's highest value, the
// property's name and short unit above the tube and the LCD panel under it. The range is fixed
// per display unit: 0 to 4 inches, 10 centimetres or 100 millimetres.

#include <vector>

#include "CXGaugeView.h"

class CXRainGaugeView : public CXGaugeView {
  Q_OBJECT
 public:
  explicit CXRainGaugeView(QWidget* parent = nullptr);

  QRectF nativeRect() const override { return QRectF(0, 0, 98, 512); }

  double level(double value) const { return startPosition_ + step_ * (value - motion_.minimum); }
  // The water's surface for the value shown now, native units.
  double waterLevel() const { return minimumPosition_ + step_ * motion_.transitionValue; }
  std::vector<CXColumnMark> tickMarks() const;

  void setValue(CXProperty* property) override { CXGaugeView::setValue(property); }
  void setupLayers() override;
  void moveIndicatorSpecific() override;
  void resetIndicators();
  void setHiIndicatorTo(double value) override;
  void resetHiIndicator() override;
  void resetHiLoIndicators() override { resetHiIndicator(); }
  bool indicatorIsMoving() const override { return motion_.isMoving(); }

 protected:
  void observeValueForKeyPath(QStringView keyPath, QStringView context, const QVariant& newValue) override;
  void drawPictures() override;
  void drawIndicatorPicture() override;

 private:
  static constexpr double kMarkSize = 20.0;
  QPainterPath rainBodyPath() const;
  // The part of the water's picture shown for the value shown now (native units).
  QRectF waterClip() const;
  double clampToRange(double value) const;
  void computeStep();
};
