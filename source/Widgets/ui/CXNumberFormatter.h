#pragma once
// What the user may type into a number field (a port, a latitude, a barometer value), checked at
// every keystroke: a text that cannot be a number, or a value past the field's range that more
// typing cannot bring back, stays as typed, beeps, and the reason is shown at the field at once.
// Such a text, and one only on its way to a number ("-", or 5 in a field that starts at 20), is
// never taken: when the user leaves the field or presses Return with it, the reason is shown and
// the field goes back to the last value it took, which is the one that stays saved. The reason
// stays drawn under the field after the focus has gone elsewhere, until the field is typed into
// again or takes a value. Blanks around a number are no part of it.
//
// A field hands its value on only when it takes one (Return, leaving the field), never key by
// key: 1000 is not saved on the way to 10000. Every other road out of a field takes what it shows
// first (takeEditsInProgress): a shortcut (Ctrl+S, Ctrl+W, Ctrl+Q), a menu opened, a window
// closed or left for another, the program quitting, and the document's own save.
//
// Numbers are written with "." as the decimal point, whatever the locale: they are stored and
// sent to stations in that form.

#include <QList>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QSpinBox>
#include <QString>
#include <functional>
#include <optional>

#include "CXIdentifierFormatters.h"

class QLineEdit;

class CXNumberFormatter : public CXIdentifierFormatter {
 public:
  struct Range {
    double minimum = 0.0;
    double maximum = 0.0;
    bool wholeNumber = false;  // no decimals, no sign
    bool emptyAllowed = true;  // an empty field means "not set"
    bool zeroAllowed = false;  // 0 is taken even when below the minimum
    QString unit;              // shown after the limits in the reason ("inHg")
    // Unit words that may follow the number after one blank ("300 m"), each with the factor
    // that turns it into `unit` for the range check.
    QList<QPair<QString, double>> unitWords;
    // The most characters the number may have, counted without the blanks around it (0: no
    // limit). A field's own length limit would cut a pasted or typed text before its blanks
    // are trimmed ("  8124 " would become 812): a number field's limit is this one, and a limit
    // the field has when it is attached is taken over as this one.
    int maximumLength = 0;

    // A field that must hold a whole number (a port).
    static Range wholeNumbers(double minimum, double maximum);
    // A field of decimals, which may be left empty.
    static Range decimals(double minimum, double maximum, const QString& unit);
    Range withZeroAllowed() const;
    Range withoutEmpty() const;
    Range withUnitWords(const QList<QPair<QString, double>>& words) const;
  };

  // `subject` names the value in the reason: "The port", "The latitude".
  CXNumberFormatter(const QString& subject, const Range& range, QObject* parent = nullptr);

  State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;

  // Why a complete text is not taken; none when it is.
  std::optional<QString> problem(const QString& text) const;
  // No further typing can make `text` a value.
  bool isHopeless(const QString& text) const;
  // The reason drawn under `field` since a refusal, while it is; empty when none is.
  static QString shownReason(const QLineEdit* field);
  // Shows `reason` at `field` as a refusal's reason is shown (another kind of field's checks),
  // and takes it away again; nothing without a field.
  static void showReasonAt(QLineEdit* field, const QString& reason);
  static void hideReasonAt(const QLineEdit* field);
  // The reason given for the last refusal.
  QString lastRefusal() const { return lastRefusal_; }
  QString rangeText() const;

  // Gives `field` a formatter (owned by the field) and shows each refusal's reason as the
  // field's tool tip, at the field. `take` receives each value the field takes, once per change.
  static CXNumberFormatter* attach(QLineEdit* field, const QString& subject, const Range& range,
                                   std::function<void(const QString&)> take = {});

  // Every number field of `window` (of every window when none) takes what it shows: a valid
  // text goes to its `take`, a refused one is put back with its reason.
  static void takeEditsInProgress(const QWidget* window = nullptr);
  // A field of another kind (a spin box) joins the roads above with what takes its text.
  static void joinRoads(QWidget* field, std::function<void()> finish);

 private:
  friend class CXNumberSpinBox;
  // `hopeless`: no further typing can make the text a value.
  State check(const QString& input, QString* reason, bool* hopeless) const;
  State checkNumber(const QString& number, double factor, QString* reason, bool* hopeless) const;
  // Return or leaving the field: the text shown is taken.
  void take();
  // Any other road: a refused text is put back first.
  void finishEditing();

  QString subject_;
  Range range_;
  QString committed_;
  mutable QString lastRefusal_;
  mutable bool restored_ = false;
  QLineEdit* field_ = nullptr;
  std::function<void(const QString&)> take_;
};

// A number field with arrows: the same rules, reasons and roads as a line edit with a
// CXNumberFormatter; valueChanged comes only once a value is taken. A prefix or suffix
// (" min") and the text a box may show for its lowest value are its own, never part of the number.
class CXNumberSpinBox : public QSpinBox {
 public:
  CXNumberSpinBox(const QString& subject, const CXNumberFormatter::Range& range, QWidget* parent = nullptr);

  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
  const CXNumberFormatter& formatter() const { return *formatter_; }

 private:
  QString numberPart(const QString& text) const;
  CXNumberFormatter* formatter_ = nullptr;
};
