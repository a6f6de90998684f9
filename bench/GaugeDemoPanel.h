#pragma once
// A panel of the eight gauges of a station's instrument window, bound to test properties that a
// timer keeps changing, for the gauge demo and the repaint benchmark.

#include <QTimer>
#include <QWidget>
#include <memory>
#include <random>
#include <vector>

class CXGaugeView;
class CXProperty;

class GaugeDemoPanel : public QWidget {
 public:
  explicit GaugeDemoPanel(QWidget* parent = nullptr);
  ~GaugeDemoPanel() override;

  // Every `intervalMs` each property gets a new value far from its last, so the dials are
  // always on their way somewhere.
  void startMoving(int intervalMs);
  void stopMoving();
  // One reading of every property as a station sends it: `changing` moves each value a random
  // step of up to a twentieth of its range (kept inside the range), otherwise each gets the
  // value it has again.
  void pushReading(bool changing);
  const std::vector<CXGaugeView*>& gauges() const { return gauges_; }

 private:
  void changeValues();

  std::vector<std::unique_ptr<CXProperty>> properties_;
  std::vector<CXGaugeView*> gauges_;
  QTimer driver_;
  int round_ = 0;
  std::mt19937 random_{20261218};
};
