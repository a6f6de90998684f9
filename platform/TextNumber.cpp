#include "TextNumber.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Finds the longest prefix that is a decimal number and converts only that prefix, so that
// neither the locale's decimal separator nor hexadecimal or "inf"/"nan" spellings (which strtod
// also accepts) can change what a station's text means.
double parseLeading(const char* begin, const char* end, bool* ok) {
  const char* p = begin;
  while (p < end && isBlank(*p)) ++p;
  const char* start = p;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  bool digits = false;
  while (p < end && isDigit(*p)) {
    ++p;
    digits = true;
  }
  if (p < end && *p == '.') {
    ++p;
    while (p < end && isDigit(*p)) {
      ++p;
      digits = true;
    }
  }
  if (!digits) {
    if (ok) *ok = false;
    return 0.0;
  }
  // An exponent counts only when digits follow it: "1e" reads as 1.
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    if (q < end && isDigit(*q)) {
      while (q < end && isDigit(*q)) ++q;
      p = q;
    }
  }
  // std::from_chars is locale-independent and rounds correctly; it takes no "+" sign.
  const char* numberStart = (*start == '+') ? start + 1 : start;
  const bool negative = (*numberStart == '-');
  double value = 0.0;
  const auto result = std::from_chars(numberStart, p, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Overflow gives an infinity of the text's sign, underflow a zero of it.
    const double magnitude = decimalMagnitude(numberStart, p) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    value = negative ? -magnitude : magnitude;
  } else if (result.ec != std::errc()) {
    if (ok) *ok = false;
    return 0.0;
  }
  if (ok) *ok = true;
  return value;
}

}  // namespace

long long decimalMagnitude(const char* begin, const char* end) {
  bool seenPoint = false;
  bool seenSignificant = false;
  long long integerDigits = 0;
  long long leadingFractionZeros = 0;
  const char* p = begin;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  for (; p < end && (isDigit(*p) || *p == '.'); ++p) {
    if (*p == '.') {
      seenPoint = true;
      continue;
    }
    if (*p != '0') seenSignificant = true;
    if (!seenPoint && seenSignificant) ++integerDigits;
    if (seenPoint && !seenSignificant) ++leadingFractionZeros;
  }
  long long magnitude = integerDigits > 0 ? integerDigits : -leadingFractionZeros;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = (*p++ == '-');
    long long exponent = 0;
    // Saturate: an exponent of a thousand digits must not wrap around.
    for (; p < end && isDigit(*p); ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1'000'000'000LL);
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

double leadingDouble(const QByteArray& text, bool* ok) {
  return parseLeading(text.constData(), text.constData() + text.size(), ok);
}

double leadingDouble(const QString& text, bool* ok) {
  return leadingDouble(text.toLatin1(), ok);
}

long long leadingInteger(const QString& text, bool* ok) {
  const double value = leadingDouble(text, ok);
  // 2^63 is exact as a double; everything below it (and -2^63 itself) converts without overflow.
  constexpr double kLimit = 9223372036854775808.0;
  if (std::isnan(value)) return 0;
  if (value >= kLimit) return std::numeric_limits<long long>::max();
  if (value < -kLimit) return std::numeric_limits<long long>::min();
  return static_cast<long long>(value);
}

QString printfFormatted(const char* format, double value) {
  // One C locale for the whole process, switched to on this thread only for the call, so that
  // neither another thread nor the locale the application set from the environment matters.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const locale_t previous = cLocale ? uselocale(cLocale) : static_cast<locale_t>(nullptr);
  char buffer[512];
  const int written = std::snprintf(buffer, sizeof buffer, format, value);
  if (previous) uselocale(previous);
  if (written < 0) return QString();
  return QString::fromLatin1(buffer, std::min<int>(written, static_cast<int>(sizeof buffer) - 1));
}
