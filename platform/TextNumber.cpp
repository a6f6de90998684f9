#include "TextNumber.h"

#include <cctype>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

// Finds the longest prefix that is a decimal number and converts only that prefix, so that
// neither the locale's decimal separator nor hexadecimal or "inf"/"nan" spellings (which strtod
// also accepts) can change what a station's text means.
double parseLeading(const char* begin, const char* end, bool* ok) {
  const char* p = begin;
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')) ++p;
  const char* start = p;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  const char* digitsStart = p;
  bool digits = false;
  while (p < end && std::isdigit(static_cast<unsigned char>(*p))) { ++p; digits = true; }
  if (p < end && *p == '.') {
    ++p;
    while (p < end && std::isdigit(static_cast<unsigned char>(*p))) { ++p; digits = true; }
  }
  if (!digits) {
    if (ok) *ok = false;
    return 0.0;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    if (q < end && std::isdigit(static_cast<unsigned char>(*q))) {
      while (q < end && std::isdigit(static_cast<unsigned char>(*q))) ++q;
      p = q;
    }
  }
  (void)digitsStart;
  // std::from_chars is locale-independent and rounds correctly; it takes no "+" sign.
  const char* numberStart = (*start == '+') ? start + 1 : start;
  double value = 0.0;
  const auto result = std::from_chars(numberStart, p, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Overflow gives an infinity of the text's sign, underflow gives zero.
    bool negative = (*numberStart == '-');
    bool hugeExponent = false;
    for (const char* q = numberStart; q < p; ++q)
      if (*q == 'e' || *q == 'E') hugeExponent = (q + 1 < p && q[1] != '-');
    value = hugeExponent ? (negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity())
                         : (negative ? -0.0 : 0.0);
  }
  if (ok) *ok = true;
  return value;
}

}  // namespace

double leadingDouble(const QByteArray& text, bool* ok) {
  return parseLeading(text.constData(), text.constData() + text.size(), ok);
}

double leadingDouble(const QString& text, bool* ok) { return leadingDouble(text.toLatin1(), ok); }

long long leadingInteger(const QString& text, bool* ok) {
  const double value = leadingDouble(text, ok);
  if (!std::isfinite(value)) return value > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
  if (value >= 9.2e18) return std::numeric_limits<long long>::max();
  if (value <= -9.2e18) return std::numeric_limits<long long>::min();
  return static_cast<long long>(value);
}
