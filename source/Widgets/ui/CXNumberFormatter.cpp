#include "CXNumberFormatter.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QRegularExpression>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

QString numberText(double value) { return QLocale::c().toString(value, 'g', 10); }

const char* const kReasonName = "numberFieldReason";
// A line edit's length limit when none is set.
constexpr int kUnlimitedFieldLength = 32767;
const char* const kReasonField = "numberField";

QLabel* reasonLabel(const QLineEdit* field) {
  if (!field || !field->window()) return nullptr;
  for (QLabel* label : field->window()->findChildren<QLabel*>(QLatin1String(kReasonName)))
    if (label->property(kReasonField).value<QObject*>() == field) return label;
  return nullptr;
}

// A tool tip goes as soon as the focus moves, so a text refused on Tab or a click would go back
// with no reason left to read. The reason is also drawn under the field, on the window, until the
// field is typed into again or takes a value.
void drawReason(QLineEdit* field, const QString& reason) {
  QWidget* window = field->window();
  if (!window || window == field) return;
  QLabel* label = reasonLabel(field);
  if (!label) {
    label = new QLabel(window);
    label->setObjectName(QLatin1String(kReasonName));
    label->setProperty(kReasonField, QVariant::fromValue<QObject*>(field));
    label->setWordWrap(true);
    label->setFrameShape(QFrame::Box);
    label->setMargin(3);
    label->setAutoFillBackground(true);
    // Drawn as a tool tip is, so it reads as a note on the field rather than part of the form.
    QPalette palette = QToolTip::palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::ToolTipBase));
    palette.setColor(QPalette::WindowText, palette.color(QPalette::ToolTipText));
    label->setPalette(palette);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QObject::connect(field, &QObject::destroyed, label, &QObject::deleteLater);
  }
  label->setText(reason);
  const QPoint below = field->mapTo(window, QPoint(0, field->height() + 1));
  const int width = std::max(1, std::min(std::max(field->width(), 320), window->width() - below.x() - 2));
  const int height = label->heightForWidth(width);
  QPoint at = below;
  // Above the field when the window ends too soon under it.
  if (at.y() + height > window->height()) at.setY(std::max(0, field->mapTo(window, QPoint(0, 0)).y() - height - 1));
  label->setGeometry(QRect(at, QSize(width, height)));
  label->raise();
  label->show();
}

void hideReason(const QLineEdit* field) {
  if (QLabel* label = reasonLabel(field)) label->hide();
}

void showReason(QLineEdit* field, const QString& reason) {
  if (!field || reason.isEmpty()) return;
  field->setToolTip(reason);
  QToolTip::showText(field->mapToGlobal(QPoint(0, field->height())), reason, field);
  drawReason(field, reason);
}

// Typing into the field again takes the drawn reason away, unless the text is still past saving.
void followTyping(const CXNumberFormatter* formatter, QLineEdit* field) {
  QObject::connect(field, &QLineEdit::textEdited, formatter, [formatter, field](const QString& text) {
    if (formatter->isHopeless(text)) return;
    hideReason(field);
  });
}

struct Road {
  QPointer<QWidget> field;
  std::function<void()> finish;
};

std::vector<Road>& roads() {
  static std::vector<Road> fields;
  return fields;
}

// Every field takes what it shows, but the one being edited in `editing` (or holding it).
void takeEditsOutside(const QWidget* editing);

// Sees the roads out of a field that do not pass through the field itself: a shortcut goes to
// its action while the field keeps the focus, a window may be closed by the window manager, and
// a menu is opened above the field.
class RoadWatcher : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Shortcut:
        CXNumberFormatter::takeEditsInProgress();
        break;
      case QEvent::Show:
        // A field's own context menu (Paste) leaves that field in the middle of its edit.
        if (auto* menu = qobject_cast<QMenu*>(watched)) takeEditsOutside(menu->parentWidget());
        break;
      case QEvent::Close:
      case QEvent::WindowDeactivate:
        if (auto* window = qobject_cast<QWidget*>(watched); window && window->isWindow())
          CXNumberFormatter::takeEditsInProgress(window);
        break;
      default:
        break;
    }
    return false;
  }
};

void watchRoads() {
  static QPointer<RoadWatcher> watcher;
  if (watcher || !qApp) return;
  watcher = new RoadWatcher(qApp);
  qApp->installEventFilter(watcher);
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, watcher, [] { CXNumberFormatter::takeEditsInProgress(); });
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

CXNumberFormatter::Range CXNumberFormatter::Range::withoutEmpty() const {
  Range range = *this;
  range.emptyAllowed = false;
  return range;
}

CXNumberFormatter::Range CXNumberFormatter::Range::withUnitWords(const QList<QPair<QString, double>>& words) const {
  Range range = *this;
  range.unitWords = words;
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
  if (!range_.unitWords.isEmpty()) {
    QStringList words;
    for (const auto& word : range_.unitWords) words << word.first;
    text += QStringLiteral("; a unit may follow after a blank (%1)").arg(words.join(QStringLiteral(", ")));
  }
  return text + QLatin1Char('.');
}

QValidator::State CXNumberFormatter::check(const QString& typed, QString* reason, bool* hopeless) const {
  *hopeless = false;
  // Blanks before and after a number are no part of it, in every number field: a pasted " 12 " is
  // 12, and blanks alone are an empty field.
  const QString input = typed.trimmed();
  if (input.isEmpty()) {
    *reason = QStringLiteral("%1 cannot be empty. ").arg(subject_) + rangeText();
    return range_.emptyAllowed ? Acceptable : Intermediate;
  }
  if (range_.maximumLength > 0 && input.size() > range_.maximumLength) {
    *reason = QStringLiteral("%1 has at most %2 characters. ").arg(subject_).arg(range_.maximumLength) + rangeText();
    *hopeless = true;
    return Intermediate;
  }
  const int blank = range_.unitWords.isEmpty() ? -1 : input.indexOf(QLatin1Char(' '));
  if (blank < 0) return checkNumber(input, 1.0, reason, hopeless);
  const QString word = input.mid(blank + 1);
  bool begun = word.isEmpty();
  for (const auto& [name, factor] : range_.unitWords) {
    if (name.compare(word, Qt::CaseInsensitive) == 0) return checkNumber(input.left(blank), factor, reason, hopeless);
    begun = begun || name.startsWith(word, Qt::CaseInsensitive);
  }
  if (!begun) {
    *reason = QStringLiteral("\"%1\" is not a number. ").arg(input) + rangeText();
    *hopeless = true;
    return Intermediate;
  }
  // A unit on its way: the number before it may already be past saving.
  checkNumber(input.left(blank), 1.0, reason, hopeless);
  if (*hopeless && !reason->startsWith(QLatin1Char('"')))
    *hopeless = false;  // the unit still to come may bring the number into the range
  return Intermediate;
}

QValidator::State CXNumberFormatter::checkNumber(const QString& number, double factor, QString* reason,
                                                 bool* hopeless) const {
  static const QRegularExpression wholeForm(QStringLiteral("^\\d*$"));
  static const QRegularExpression decimalForm(QStringLiteral("^[+-]?\\d*(\\.\\d*)?$"));
  if (number.isEmpty() || !(range_.wholeNumber ? wholeForm : decimalForm).match(number).hasMatch()) {
    *reason = QStringLiteral("\"%1\" is not a number. ").arg(number) + rangeText();
    *hopeless = true;
    return Intermediate;
  }
  *reason = rangeText();
  bool ok = false;
  const double value = QLocale::c().toDouble(number, &ok) * factor;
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

bool CXNumberFormatter::isHopeless(const QString& text) const {
  QString reason;
  bool hopeless = false;
  check(text, &reason, &hopeless);
  return hopeless;
}

void CXNumberFormatter::showReasonAt(QLineEdit* field, const QString& reason) {
  showReason(field, reason);
}

void CXNumberFormatter::hideReasonAt(const QLineEdit* field) {
  if (!field) return;
  hideReason(field);
}

QString CXNumberFormatter::shownReason(const QLineEdit* field) {
  const QLabel* label = reasonLabel(field);
  return label && label->isVisible() ? label->text() : QString();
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

CXNumberFormatter* CXNumberFormatter::attach(QLineEdit* field, const QString& subject, const Range& range,
                                             std::function<void(const QString&)> take) {
  auto* formatter = new CXNumberFormatter(subject, range, field);
  // The field's own limit would cut the text before its blanks are trimmed: the formatter
  // counts the number's characters instead.
  if (const int limit = field->maxLength(); limit < kUnlimitedFieldLength) {
    if (formatter->range_.maximumLength <= 0 || limit < formatter->range_.maximumLength)
      formatter->range_.maximumLength = limit;
    field->setMaxLength(kUnlimitedFieldLength);
  }
  formatter->field_ = field;
  formatter->committed_ = field->text();
  formatter->take_ = std::move(take);
  field->setValidator(formatter);
  QObject::connect(field, &QLineEdit::editingFinished, formatter, [formatter] { formatter->take(); });
  followTyping(formatter, field);
  // A text set by the program (the agent's value) is what the field goes back to.
  QObject::connect(field, &QLineEdit::textChanged, formatter, [formatter, field](const QString& text) {
    if (!field->isModified() && formatter->problem(text) == std::nullopt) formatter->committed_ = text;
  });
  joinRoads(field, [guarded = QPointer(formatter)] {
    if (guarded) guarded->finishEditing();
  });
  return formatter;
}

void CXNumberFormatter::take() {
  if (!field_) return;
  QString text = field_->text();
  const bool typed = field_->isModified();
  // The field shows, and hands on, the number without the blanks around it.
  if (const QString bare = text.trimmed(); bare != text && !problem(bare)) text = bare;
  const bool changed = text != committed_;
  committed_ = text;
  if (text != field_->text()) field_->setText(text);
  field_->setModified(false);
  // A text put back keeps telling why; a text taken as typed needs no reason any more.
  if (typed && !restored_) {
    field_->setToolTip(QString());
    hideReason(field_);
  }
  restored_ = false;
  if (changed && take_ && !problem(text)) take_(text);
}

void CXNumberFormatter::finishEditing() {
  if (!field_ || !field_->isModified()) return;
  QString text = field_->text();
  if (problem(text)) {
    fixup(text);
    field_->setText(text);
  }
  take();
}

void CXNumberFormatter::joinRoads(QWidget* field, std::function<void()> finish) {
  watchRoads();
  std::erase_if(roads(), [](const Road& road) { return !road.field; });
  roads().push_back({field, std::move(finish)});
}

namespace {

void takeEditsOutside(const QWidget* editing) {
  std::erase_if(roads(), [](const Road& road) { return !road.field; });
  const std::vector<Road> fields = roads();
  for (const Road& road : fields)
    if (road.field && !(editing && (road.field == editing || road.field->isAncestorOf(editing)))) road.finish();
}

}  // namespace

void CXNumberFormatter::takeEditsInProgress(const QWidget* window) {
  std::erase_if(roads(), [](const Road& road) { return !road.field; });
  // A value taken may build or remove fields; the list is walked as it was.
  const std::vector<Road> fields = roads();
  for (const Road& road : fields)
    if (road.field && (!window || road.field->window() == window)) road.finish();
}

// ---- the spin box ----------------------------------------------------------------------------

CXNumberSpinBox::CXNumberSpinBox(const QString& subject, const CXNumberFormatter::Range& range, QWidget* parent)
    : QSpinBox(parent), formatter_(new CXNumberFormatter(subject, range, this)) {
  formatter_->field_ = lineEdit();
  setRange(int(range.zeroAllowed ? std::min(0.0, range.minimum) : range.minimum), int(range.maximum));
  // The value is handed on once taken, not at each key: 100 is not kept on the way to 1000.
  setKeyboardTracking(false);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  connect(this, &QSpinBox::editingFinished, this, [this] {
    if (!formatter_->restored_) {
      lineEdit()->setToolTip(QString());
      hideReason(lineEdit());
    }
    formatter_->restored_ = false;
  });
  connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
    if (!formatter_->isHopeless(numberPart(text))) hideReason(lineEdit());
  });
  CXNumberFormatter::joinRoads(this, [guarded = QPointer(this)] {
    if (guarded && guarded->lineEdit()->isModified()) {
      guarded->interpretText();
      guarded->lineEdit()->setModified(false);
    }
  });
}

QString CXNumberSpinBox::numberPart(const QString& text) const {
  QString number = text;
  if (!prefix().isEmpty() && number.startsWith(prefix())) number.remove(0, prefix().size());
  if (!suffix().isEmpty() && number.endsWith(suffix())) number.chop(suffix().size());
  return number.trimmed();
}

QValidator::State CXNumberSpinBox::validate(QString& input, int& pos) const {
  if (!specialValueText().isEmpty() && input == specialValueText()) return QValidator::Acceptable;
  QString number = numberPart(input);
  return formatter_->validate(number, pos);
}

void CXNumberSpinBox::fixup(QString& input) const {
  const std::optional<QString> reason = formatter_->problem(numberPart(input));
  if (!reason) return;
  // The box itself goes back to the value it had; the field says why.
  formatter_->lastRefusal_ = *reason;
  formatter_->restored_ = true;
  showReason(formatter_->field_, *reason);
}
