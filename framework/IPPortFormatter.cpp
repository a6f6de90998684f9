#include "IPPortFormatter.h"

#include "QuorvaneStringAdditions.h"

#include <algorithm>

namespace {

bool isNumber(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
      return true;
    default:
      return false;
  }
}

}  // namespace

QString IPPortFormatter::stringForObjectValue(const QVariant& value) const {
  if (isNumber(value)) {
    // A char-sized number is still a number, not a character.
    if (value.typeId() == QMetaType::Char || value.typeId() == QMetaType::SChar) return QString::number(value.toInt());
    if (value.typeId() == QMetaType::UChar) return QString::number(value.toUInt());
    return QVString::textualDescription(value);
  }
  return value.toString();
}

QVariant IPPortFormatter::getObjectValue(const QString& text) const {
  return QVariant(text);
}

bool IPPortFormatter::isPartialStringValid(const QString& proposed, bool* beep) const {
  if (beep != nullptr) *beep = false;
  // Every character must be a digit: a port read later as a leading integer would otherwise
  // silently drop what follows ("80a" would be taken as 80).
  const bool digitsOnly = std::all_of(proposed.begin(), proposed.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
  if (proposed.size() > kMaximumLength || !digitsOnly) {
    if (beep != nullptr) *beep = true;
    return false;
  }
  return proposed.isEmpty() || proposed.toInt() <= kMaximumPort;
}
