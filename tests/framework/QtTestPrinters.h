#pragma once
// Readable GoogleTest failure messages for the Qt and framework values the tests compare.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << '[';
  for (qsizetype i = 0; i < list.size(); ++i) *os << (i ? ", \"" : "\"") << list[i].toStdString() << '"';
  *os << ']';
}

inline void PrintTo(const QDateTime& date, std::ostream* os) {
  *os << (date.isValid() ? date.toString(Qt::ISODateWithMs).toStdString() : std::string("(invalid date)"));
}
