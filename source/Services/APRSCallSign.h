#pragma once
// The form of a station's name as the source of an APRS-IS packet, which a CWOP station ID must
// have: a base of letters A–Z and digits, optionally followed by "-" and an SSID of letters and
// digits, at most 9 characters in all ("CW1234", "EW0042", "DW5678-2", "K1ABC-13"). APRS-IS
// servers and the parsers that read their feed (aprs.fi's among them) drop a packet whose source
// has any other character or is longer. Letters are upper case on the air; the check takes lower
// case as the upper case it stands for.

#include <QString>
#include <optional>

namespace APRSCallSign {

constexpr int kMaximumLength = 9;

enum class Form {
  Valid,       // a complete source call
  Unfinished,  // not yet one, but more typing can make it one ("", "CW1234-")
  Invalid,     // no typing can make it one (a character out of place, too long)
};

struct Check {
  Form form = Form::Valid;
  // Why the text is not a source call; empty when it is.
  QString reason;
};

// The text as it stands; `subject` names it in the reason ("The station ID").
Check check(const QString& text, const QString& subject = QStringLiteral("The station ID"));

}  // namespace APRSCallSign
