#pragma once
// The round dial: a square face with a scale arc of ticks and numbers, a two-coloured needle
// turning about the centre, arrow marks for today's highest and lowest value just beyond the
// needle's tip, a caption with the property's display name and short unit, the LCD panel near
// the bottom and a glass sheen over the upper half. Drawn on a 512 by 512 native square.

#include <vector>

#include "CXGaugeView.h"

// One tick of the scale walk.
struct CXDialMark {
  double value = 0.0;
  double angle = 0.0;  // radians, counter-clockwise from the positive x axis
  bool major = false;
  QString label;  // empty when the tick has none
};

class CXRoundGaugeView : public CXGaugeView {
  Q_OBJECT
 public:
  explicit CXRoundGaugeView(QWidget* parent = nullptr);

  QRectF nativeRect() const override { return QRectF(0, 0, 512, 512); }
  virtual QString labelAtMajorTickLocation(double value) const;
  virtual QString labelAtMinorTickLocation(double value) const;
  virtual double radialTransform(double x) const { return x; }

  // step, startPosition and endPosition from the range.
  void computeGaugeMarkPositions();
  // The ticks from the maximum (at minimumPosition) down to the minimum.
  std::vector<CXDialMark> scaleMarks() const;
  // The rotation of a layer that shows `value`, radians counter-clockwise.
  double rotationForValue(double value) const;

  void setupLayers() override;
  void moveIndicatorSpecific() override;
  void resetIndicators();
  void setHiIndicatorTo(double value) override;
  void setLoIndicatorTo(double value) override;
  void resetHiIndicator() override;
  void resetLoIndicator() override;
  void resetHiLoIndicators() override;
  bool indicatorIsMoving() const override { return motion_.isMoving(); }

 protected:
  void observeValueForKeyPath(QStringView keyPath, QStringView context, const QVariant& newValue) override;
  void drawPictures() override;
  void drawIndicatorPicture() override;
  // The needle's shape in native units (the direction dial draws an arrow instead).
  virtual void drawIndicator(QPainter& painter);
  // Builds the round dial's stack (without pictures); subclasses add their layers after it.
  void setupRoundLayers();
  // The target the property's current reading gives (the minimum for no reading).
  double targetFor(const CXProperty& property) const;
  QPixmap drawHiLoIndicator(const QColor& color1, const QColor& color2) const;
  // Draws `draw` as a layer with the layers' shadow (black, 2 points down, radius 2, 0.85).
  QPixmap drawLayerPicture(const std::function<void(QPainter&)>& draw, bool withShadow) const;
  double clampToRange(double value) const;
  // Outlines of the needle and of a mark whose tip is at `tipHeight`, for partial repaints.
  virtual QPolygonF needleHull() const;
  QPolygonF markHull(double tipHeight) const;
  // The white panel behind the value text (the direction dial draws it again above its needle).
  void drawLCDArea(QPainter& painter, const gauge_drawing::NativeFrame& frame) const;

 private:
  QPixmap drawGauge() const;
  void drawGaugeBody(QPainter& painter, const gauge_drawing::NativeFrame& frame) const;
  void drawGaugeMarks(QPainter& painter, const gauge_drawing::NativeFrame& frame) const;
  QPixmap drawGlass() const;
};
