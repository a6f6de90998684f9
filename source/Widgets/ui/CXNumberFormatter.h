#pragma once
// What the user may type into a number field (a port, a latitude, a barometer value), checked at
// every keystroke: a text that cannot be a number, or a value past the field's range that more
// typing cannot bring back, stays as typed, beeps, and the reason is shown at the field at once.
// Such a text, and one only on its way to a number ("-", or 5 in a field that starts at 20), is
// never taken: when the user leaves the field or presses Return with it, the reason is shown and
// the field goes back to the last value it took, which is the one that stays saved.
//
// Numbers are written with "." as the decimal point, whatever the locale: they are stored and
// sent to stations in that form.

#include <QString>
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

    // A field that must hold a whole number (a port).
    static Range wholeNumbers(double minimum, double maximum);
    // A field of decimals, which may be left empty.
    static Range decimals(double minimum, double maximum, const QString& unit);
    Range withZeroAllowed() const;
  };

  // `subject` names the value in the reason: "The port", "The latitude".
  CXNumberFormatter(const QString& subject, const Range& range, QObject* parent = nullptr);

  State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;

  // Why a complete text is not taken; none when it is.
  std::optional<QString> problem(const QString& text) const;
  // The reason given for the last refusal.
  QString lastRefusal() const { return lastRefusal_; }
  QString rangeText() const;

  // Gives `field` a formatter (owned by the field) and shows each refusal's reason as the
  // field's tool tip, at the field.
  static CXNumberFormatter* attach(QLineEdit* field, const QString& subject, const Range& range);

 private:
  // `hopeless`: no further typing can make the text a value.
  State check(const QString& input, QString* reason, bool* hopeless) const;

  QString subject_;
  Range range_;
  QString committed_;
  mutable QString lastRefusal_;
  mutable bool restored_ = false;
  QLineEdit* field_ = nullptr;
};
