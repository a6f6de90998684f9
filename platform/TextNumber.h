#pragma once
// Reading numbers out of station and network texts the way C's strtod does in the C locale:
// leading blanks, an optional sign, digits with an optional "." fraction and exponent; whatever
// follows is ignored. A text that does not start with a number reads as 0. The user's locale
// never changes the result ("1,5" reads as 1).

#include <QByteArray>
#include <QString>

double leadingDouble(const QString& text, bool* ok = nullptr);
double leadingDouble(const QByteArray& text, bool* ok = nullptr);
// The integer part of leadingDouble(), as an integer reader of such texts would give it.
long long leadingInteger(const QString& text, bool* ok = nullptr);
// The decimal exponent of the number written in [begin, end) as above (from its sign on, if it
// has one): where its first significant digit stands relative to the units place, plus the
// written exponent. Only its sign matters: it tells a number too large for a floating type from
// one too close to zero, where a reader gives up on it.
long long decimalMagnitude(const char* begin, const char* end);

// `value` written by C's printf with `format` in the C locale, whatever the user's locale: a "."
// for the decimal point, no grouping, and rounding of the exact binary value, so that an exact
// half goes to the even neighbour (202.5 with "%.0f" is "202", 22.5 is "22"). The upload
// protocols and the station documents define their numbers this way. `format` is one of our own
// constant formats holding exactly one conversion of a double ("%.1f", "%03.0f").
QString printfFormatted(const char* format, double value);
