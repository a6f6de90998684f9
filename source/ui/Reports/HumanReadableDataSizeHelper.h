#pragma once
// Byte counts as size texts: "1.46 MiB" (base 1024 with the binary prefixes, the form the database
// report shows), or with SI prefixes and/or the SI multiplier (1000) in any combination.

#include <QString>
#include <QtGlobal>

class HumanReadableDataSizeHelper {
 public:
  static QString humanReadableSizeFromBytes(quint64 bytes);
  static QString humanReadableSizeFromBytes(quint64 bytes, bool useSiPrefixes, bool useSiMultiplier);
};
