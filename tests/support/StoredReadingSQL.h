#pragma once
// The tests' own plain SQL of what a stored value of a number table is as a reading: a number as
// it is; a text by the number at its front, blanks and a plus sign before it skipped; NULL, a blob
// and a text without a number in front no reading (the windows draw no point for it and the info
// rows count it for nothing).

#include <QString>

namespace testing_support {

inline QString storedReadingSQL() {
  const QString trimmed = QStringLiteral("ltrim(value, ' ' || char(9, 10))");
  return QStringLiteral(
             "(CASE WHEN typeof(value) IN ('integer', 'real') THEN value "
             "WHEN typeof(value) = 'text' AND (%1 GLOB '[0-9]*' OR %1 GLOB '[-+][0-9]*' OR %1 GLOB '.[0-9]*' "
             "OR %1 GLOB '[-+].[0-9]*') THEN CAST(value AS REAL) END)")
      .arg(trimmed);
}

}  // namespace testing_support
