#pragma once
// The compass dial: the scale runs once round from north through east, south and west back to
// north, with an arrow needle and five small markers that keep the last five directions.

#include <array>

#include "CXRoundGaugeView.h"

class CXWindDirectionGaugeView : public CXRoundGaugeView {
  Q_OBJECT
 public:
  static constexpr int kHistoryLength = 5;

  explicit CXWindDirectionGaugeView(QWidget* parent = nullptr);

  QString labelAtMajorTickLocation(double value) const override;
  QString labelAtMinorTickLocation(double value) const override;

  void setValue(CXProperty* property) override;
  void setupLayers() override;
  void moveIndicatorSpecific() override;

  const std::array<CXGaugeLayer, kHistoryLength>& directionHistory() const { return directionHistory_; }
  // The marker that follows the needle now; -1 for none.
  int currentDirectionIndicator() const { return currentDirectionIndicator_; }
  // The readout's panel, drawn above the needle (the face draws it below as well).
  const CXGaugeLayer& readoutPanelLayer() const { return readoutPanelLayer_; }
  qint64 nextHistoryIndicator() const { return nextHistoryIndicator_; }

 protected:
  void observeValueForKeyPath(QStringView keyPath, QStringView context, const QVariant& newValue) override;
  void drawIndicator(QPainter& painter) override;
  void drawPictures() override;
  QPolygonF needleHull() const override;

 private:
  std::array<CXGaugeLayer, kHistoryLength> directionHistory_;
  CXGaugeLayer readoutPanelLayer_;
  int currentDirectionIndicator_ = -1;
  qint64 nextHistoryIndicator_ = 0;
};
