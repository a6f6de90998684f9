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
