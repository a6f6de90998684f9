#pragma once
// A liquid thermometer: a tall face with a glass tube ending in a bulb, a Fahrenheit scale right
// of the tube and a Celsius scale left of it, a red column, arrow marks for today's extremes and
// the LCD panel under the bulb. The scale spans a fixed width in °F (95 at first); when a reading
// leaves it, the window jumps so that the reading lies inside, its moving edge on a whole ten.

#include <vector>

#include "CXColumnGaugeView.h"

class CXThermometerGaugeView : public CXColumnGaugeView {
  Q_OBJECT
 public:
  explicit CXThermometerGaugeView(QWidget* parent = nullptr);

  static double roundDownToNearestTensPlace(double value);

  double minimumF() const { return minimumF_; }
  double maximumF() const { return maximumF_; }
  double minimumC() const { return minimumC_; }
  double maximumC() const { return maximumC_; }
  double stepF() const { return stepF_; }
  double stepC() const { return stepC_; }

  std::vector<CXColumnMark> fahrenheitMarks() const;
  std::vector<CXColumnMark> celsiusMarks() const;

  void setupLayers() override;
  void moveIndicatorSpecific() override;
  void resetIndicator();
  void setHiIndicatorTo(double value) override;
  void setLoIndicatorTo(double value) override;
  void resetHiIndicator() override;
  void resetLoIndicator() override;
  void resetHiLoIndicators() override;

 protected:
  void useUnit(const QString& unit) override;
  void prepareForValue() override;
  QPainterPath tubePath() const override;
  void drawScales(QPainter& painter, const gauge_drawing::NativeFrame& frame, QPainterPath& ticks) override;

 private:
  // The part of the column's picture shown for the value shown now (native units).
  QRectF columnClip() const;
  void updateDerivedScales();

  double minimumF_ = 0.0;
  double maximumF_ = 95.0;
  double minimumC_ = 0.0;
  double maximumC_ = 0.0;
  double stepF_ = 0.0;
  double stepC_ = 0.0;
};
