#pragma once
// Whole random numbers in an inclusive range, from the system's cryptographic-quality generator.
// A bound that was never set counts as 0. Bounds given the wrong way round (maximum below
// minimum) are taken as the range between them, so every answer lies between the two bounds.

#include <QtGlobal>
#include <optional>

class QVRandom {
 public:
  QVRandom() = default;
  QVRandom(std::optional<qint64> min, std::optional<qint64> max) : min_(min), max_(max) {}

  void setRangeMin(std::optional<qint64> min) { min_ = min; }
  void setRangeMax(std::optional<qint64> max) { max_ = max; }
  void setRangeMin(std::optional<qint64> min, std::optional<qint64> andMax) {
    min_ = min;
    max_ = andMax;
  }
  std::optional<qint64> rangeMin() const { return min_; }
  std::optional<qint64> rangeMax() const { return max_; }

  qint64 randomGenerator() const;
  qint64 generate() const { return randomGenerator(); }

 private:
  std::optional<qint64> min_;
  std::optional<qint64> max_;
};
