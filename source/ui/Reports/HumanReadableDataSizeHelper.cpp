#include "HumanReadableDataSizeHelper.h"

#include <QLocale>
#include <QStringList>

QString HumanReadableDataSizeHelper::humanReadableSizeFromBytes(quint64 bytes) {
  return humanReadableSizeFromBytes(bytes, false, false);
}

QString HumanReadableDataSizeHelper::humanReadableSizeFromBytes(quint64 bytes, bool useSiPrefixes,
                                                                bool useSiMultiplier) {
  static const QStringList kSi{QString(), "k", "M", "G", "T", "P", "E", "Z", "Y"};
  static const QStringList kBinary{QString(), "ki", "Mi", "Gi", "Ti", "Pi", "Ei", "Zi", "Yi"};
  const QStringList& prefixes = useSiPrefixes ? kSi : kBinary;
  const double multiplier = useSiMultiplier ? 1000.0 : 1024.0;
  double value = double(bytes);
  qsizetype prefix = 0;
  while (value >= multiplier && prefix + 1 < prefixes.size()) {
    value /= multiplier;
    ++prefix;
  }
  // Decimal style with grouping and at most two fraction digits (no trailing zeros).
  QString number = QLocale().toString(value, 'f', 2);
  const QChar point = QLocale().decimalPoint().at(0);
  if (number.contains(point)) {
    while (number.endsWith(u'0')) number.chop(1);
    if (number.endsWith(point)) number.chop(1);
  }
  return QStringLiteral("%1 %2B").arg(number, prefixes.at(prefix));
}
