#include "QVRandom.h"

#include <stdlib.h>
#include <cstdint>
#include <utility>

qint64 QVRandom::randomGenerator() const {
  qint64 low = min_.value_or(0);
  qint64 high = max_.value_or(0);
  if (high < low) std::swap(high, low);

  // The span (high + 1 - low) reaches 2^64 for the widest range, so it is counted in 128 bits.
  const unsigned __int128 span = static_cast<unsigned __int128>(static_cast<__int128>(high) - low) + 1;
  quint64 offset;
  if (span <= (static_cast<unsigned __int128>(1) << 32)) {
    // A 32-bit draw reduced modulo the span: small results come slightly more often when the
    // span does not divide 2^32.
    offset = static_cast<quint64>(arc4random() % static_cast<quint64>(span));
  } else {
    // Wider spans need a 64-bit draw, or most of the range could never come out.
    quint64 draw = 0;
    arc4random_buf(&draw, sizeof draw);
    offset = span > UINT64_MAX ? draw : draw % static_cast<quint64>(span);
  }
  return static_cast<qint64>(static_cast<quint64>(low) + offset);
}
