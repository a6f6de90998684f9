#include "GCXWebText.h"

#include "QuorvaneStringAdditions.h"

namespace GCXWebText {

QString xml(const QString& text) { return QVString::stringByEscapingXMLText(text); }

QString json(const QString& text) { return QVString::stringByEscapingJSONString(text); }

QString html(const QString& text) { return QVString::stringByEscapingHTML(text); }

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
