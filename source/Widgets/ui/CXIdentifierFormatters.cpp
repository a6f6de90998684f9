/*
 * Validators that check the whole text of an identifier field at each change and rewrite its
 * letter case in place. They test the length or form first, then rewrite, so refused text is never
 * altered. Most refusals pass through refuseWithBeep(), whose sound tests can replace by a
 * process-wide hook.
 */
#include "CXIdentifierFormatters.h"

#include <QApplication>
#include <QLineEdit>

#include "CXNumberFormatter.h"
#include "Services/APRSCallSign.h"

namespace {

std::function<void()>& beeper() {
  static std::function<void()> hook;
  return hook;
}

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

QValidator::State refuseWithBeep() {
  CXIdentifierFormatter::beep();
  return QValidator::Invalid;
}

}  // namespace

void CXIdentifierFormatter::beep() {
  if (beeper()) {
    beeper()();
    return;
  }
  QApplication::beep();
}

void CXIdentifierFormatter::setBeeperForTesting(std::function<void()> hook) { beeper() = std::move(hook); }

QValidator::State WUStationIDFormatter::validate(QString& input, int&) const {
  if (input.size() > kMaximumLength) return refuseWithBeep();
  if (input.isEmpty()) return Acceptable;
  if (!input.front().isLetter()) return refuseWithBeep();
  const QString upper = input.toUpper();
  // `input` is the field's own text, passed by reference; it is assigned only when the case
  // differs, so text already in upper case is left untouched.
  if (upper != input) input = upper;
  return Acceptable;
}

QValidator::State WBPublisherIDFormatter::validate(QString& input, int&) const {
  if (input.size() > kMaximumLength) return refuseWithBeep();
  if (input.isEmpty()) return Acceptable;
  if (input.front() != QLatin1Char('P') && input.front() != QLatin1Char('p')) return refuseWithBeep();
  // Starts at 1 because the letter was checked above. A lone "P" passes and becomes "p"; "P12x" is
  // refused in silence.
  for (qsizetype i = 1; i < input.size(); ++i)
    if (!isAsciiDigit(input.at(i))) return Invalid;
  const QString lower = input.toLower();
  if (lower != input) input = lower;
  return Acceptable;
}

QValidator::State WBStationNoFormatter::validate(QString& input, int&) const {
  if (input.size() > kMaximumLength) return refuseWithBeep();
  // Empty text has no digit to fail, so it is acceptable.
  for (QChar c : std::as_const(input))
    if (!isAsciiDigit(c)) return refuseWithBeep();
  return Acceptable;
}

QValidator::State CWOPStationIDFormatter::validate(QString& input, int&) const {
  const APRSCallSign::Check check = APRSCallSign::check(input);
  // Null when the formatter has no parent or its parent is not a line edit; the check works the
  // same without a field.
  auto* field = qobject_cast<QLineEdit*>(parent());
  if (check.form == APRSCallSign::Form::Invalid) {
    CXNumberFormatter::showReasonAt(field, check.reason);
    return refuseWithBeep();
  }
  // Text that passes again takes away the reason left by an earlier refusal.
  CXNumberFormatter::hideReasonAt(field);
  if (field) field->setToolTip(QString());
  const QString upper = input.toUpper();
  if (upper != input) input = upper;
  // Intermediate lets the user go on typing, but the field does not yet count as holding
  // acceptable input.
  return check.form == APRSCallSign::Form::Valid ? Acceptable : Intermediate;
}
