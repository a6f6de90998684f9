#pragma once
// The formatter of TCP port fields: at most five digits, values 0 to 65535. It holds no widget;
// the line edit that uses it sounds the beep that isPartialStringValid asks for.

#include <QString>
#include <QVariant>

class IPPortFormatter {
 public:
  // A number gives its decimal text, a text is returned as it is; anything else its plain text.
  QString stringForObjectValue(const QVariant& value) const;
  // The object value of a field is a copy of its text.
  QVariant getObjectValue(const QString& text) const;
  // Whether the field may take the proposed text. A text of six or more characters, or one with a
  // character that is no digit, is refused with *beep set; a value above 65535 is refused silently.
  bool isPartialStringValid(const QString& proposed, bool* beep) const;

  static constexpr int kMaximumPort = 65535;
  static constexpr int kMaximumLength = 5;
};
