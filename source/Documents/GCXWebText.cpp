#include "GCXWebText.h"

#include <algorithm>

#include "QuorvaneStringAdditions.h"

namespace GCXWebText {

QString xml(const QString& text) {
  return QVString::stringByEscapingXMLText(text);
}

QString json(const QString& text) {
  return QVString::stringByEscapingJSONString(text);
}

namespace {

// Characters an HTML page may not carry as text: the controls (but tab, line feed and carriage
// return), DEL and the C1 controls, and the non-characters U+FFFE and U+FFFF.
// The directional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069) too: one
// left open in a station text would reverse or reorder what the page shows after it, beyond the
// text's own place. The marks (U+200E, U+200F, U+061C) stay: they open nothing.
bool isUnfitForHTML(QChar c) {
  const char16_t u = c.unicode();
  return (u < 0x20 && u != '\t' && u != '\n' && u != '\r') || (u >= 0x7F && u <= 0x9F) || u == 0xFFFE || u == 0xFFFF ||
         (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

}  // namespace

QString html(const QString& text) {
  if (std::none_of(text.begin(), text.end(), isUnfitForHTML)) return QVString::stringByEscapingHTML(text);
  QString fit = text;
  fit.removeIf(isUnfitForHTML);
  return QVString::stringByEscapingHTML(fit);
}

QString urlQueryValue(const QString& text) {
  static const char kHex[] = "0123456789ABCDEF";
  QString out;
  const QByteArray bytes = text.toUtf8();
  out.reserve(bytes.size());
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                      b == '.' || b == '_' || b == '~' || b == ' ';
    if (keep) {
      out += QLatin1Char(char(b));
    } else {
      out += QLatin1Char('%');
      out += QLatin1Char(kHex[b >> 4]);
      out += QLatin1Char(kHex[b & 0x0F]);
    }
  }
  return out;
}

}  // namespace GCXWebText
