#include "CXNumberFormatter.h"

#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QToolTip>
#include <cmath>

namespace {

QString numberText(double value) { return QLocale::c().toString(value, 'g', 10); }

void showReason(QLineEdit* field, const QString& reason) {
  if (!field || reason.isEmpty()) return;
  field->setToolTip(reason);
  QToolTip::showText(field->mapToGlobal(QPoint(0, field->height())), reason, field);
}

}  // namespace

CXNumberFormatter::Range CXNumberFormatter::Range::wholeNumbers(double minimum, double maximum) {
  Range range;
  range.minimum = minimum;
  range.maximum = maximum;
  range.wholeNumber = true;
  range.emptyAllowed = false;
  return range;
}

CXNumberFormatter::Range CXNumberFormatter::Range::decimals(double minimum, double maximum, const QString& unit) {
  Range range;
  range.minimum = minimum;
  range.maximum = maximum;
  range.unit = unit;
  return range;
}

CXNumberFormatter::Range CXNumberFormatter::Range::withZeroAllowed() const {
  Range range = *this;
  range.zeroAllowed = true;
  return range;
}

CXNumberFormatter::CXNumberFormatter(const QString& subject, const Range& range, QObject* parent)
    : CXIdentifierFormatter(parent), subject_(subject), range_(range) {}

QString CXNumberFormatter::rangeText() const {
  const QString unit = range_.unit.isEmpty() ? QString() : QLatin1Char(' ') + range_.unit;
  QString text = QStringLiteral("%1 must be %2 from %3 to %4%5")
                     .arg(subject_, range_.wholeNumber ? QStringLiteral("a whole number") : QStringLiteral("a number"),
                          numberText(range_.minimum), numberText(range_.maximum), unit);
  if (range_.zeroAllowed) text += QStringLiteral(", or 0");
  return text + QLatin1Char('.');
}

QValidator::State CXNumberFormatter::check(const QString& input, QString* reason, bool* hopeless) const {
  *hopeless = false;
  if (input.isEmpty()) {
    *reason = QStringLiteral("%1 cannot be empty. ").arg(subject_) + rangeText();
    return range_.emptyAllowed ? Acceptable : Intermediate;
  }
  static const QRegularExpression wholeForm(QStringLiteral("^\\d*$"));
  static const QRegularExpression decimalForm(QStringLiteral("^[+-]?\\d*(\\.\\d*)?$"));
  if (!(range_.wholeNumber ? wholeForm : decimalForm).match(input).hasMatch()) {
    *reason = QStringLiteral("\"%1\" is not a number. ").arg(input) + rangeText();
    *hopeless = true;
    return Intermediate;
  }
  *reason = rangeText();
  bool ok = false;
  const double value = QLocale::c().toDouble(input, &ok);
  if (!ok) return Intermediate;  // a sign or a point alone
  // More digits only move a value further from zero, so one past the limit on its side of zero
  // cannot come back.
  if (!std::isfinite(value) || (value > range_.maximum && value >= 0.0) || (value < range_.minimum && value < 0.0)) {
    *hopeless = true;
    return Intermediate;
  }
  if (value >= range_.minimum && value <= range_.maximum) return Acceptable;
  return range_.zeroAllowed && value == 0.0 ? Acceptable : Intermediate;
}

// The field keeps what the user typed, even a text that can never be a value: refusing the
// keystroke would leave a shorter number the user never meant (70000 would become 7000) and take
// it. Such a text beeps and says why at once; it is never taken, and leaving the field puts back
// the last value it took.
QValidator::State CXNumberFormatter::validate(QString& input, int&) const {
  QString reason;
  bool hopeless = false;
  const State state = check(input, &reason, &hopeless);
  if (hopeless) {
    lastRefusal_ = reason;
    beep();
    showReason(field_, reason);
  }
  return state;
}

std::optional<QString> CXNumberFormatter::problem(const QString& text) const {
  QString reason;
  bool hopeless = false;
  if (check(text, &reason, &hopeless) == Acceptable) return std::nullopt;
  return reason;
}

void CXNumberFormatter::fixup(QString& input) const {
  const std::optional<QString> reason = problem(input);
  if (!reason) return;
  lastRefusal_ = *reason;
  restored_ = true;
  showReason(field_, *reason);
  input = committed_;
}

CXNumberFormatter* CXNumberFormatter::attach(QLineEdit* field, const QString& subject, const Range& range) {
  auto* formatter = new CXNumberFormatter(subject, range, field);
  formatter->field_ = field;
  formatter->committed_ = field->text();
  field->setValidator(formatter);
  QObject::connect(field, &QLineEdit::editingFinished, formatter, [formatter, field] {
    formatter->committed_ = field->text();
    // A text put back keeps telling why; a text taken as typed needs no reason any more.
    if (!formatter->restored_) field->setToolTip(QString());
    formatter->restored_ = false;
  });
  // A text set by the program (the agent's value) is what the field goes back to.
  QObject::connect(field, &QLineEdit::textChanged, formatter, [formatter, field](const QString& text) {
    if (!field->isModified() && formatter->problem(text) == std::nullopt) formatter->committed_ = text;
  });
  return formatter;
}
