#include "APRSCallSign.h"

namespace APRSCallSign {

namespace {

bool isCallCharacter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

QString shown(QChar c) {
  if (c.isPrint() && !c.isSpace()) return QStringLiteral("\"%1\"").arg(c);
  return QStringLiteral("U+") + QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

}  // namespace

Check check(const QString& text, const QString& subject) {
  if (text.isEmpty()) return {Form::Unfinished, QStringLiteral("%1 is missing.").arg(subject)};
  if (text.size() > kMaximumLength)
    return {Form::Invalid, QStringLiteral("%1 has more than %2 characters.").arg(subject).arg(kMaximumLength)};
  const qsizetype dash = text.indexOf(QLatin1Char('-'));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (isCallCharacter(c) || (c == QLatin1Char('-') && i == dash && i > 0)) continue;
    if (c == QLatin1Char('-'))
      return {Form::Invalid,
              QStringLiteral("%1 may hold one \"-\", after its first characters, before the SSID.").arg(subject)};
    return {Form::Invalid,
            QStringLiteral("%1 may hold only the letters A to Z, the digits 0 to 9 and one \"-\" before the SSID, "
                           "not %2.")
                .arg(subject, shown(c))};
  }
  if (dash == text.size() - 1)
    return {Form::Unfinished, QStringLiteral("%1 needs an SSID after its \"-\".").arg(subject)};
  return {};
}

}  // namespace APRSCallSign
