#include "InterfaceFont.h"

#include <QApplication>
#include <QFont>

QStringList interfaceFontFamilies() {
  return {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans"),
          QStringLiteral("FreeSans")};
}

void chooseInterfaceFont() {
  QFont font = QApplication::font();
  // fontconfig's generic names, which pick no family of their own.
  const QString family = font.family().toLower();
  if (family != QLatin1String("sans serif") && family != QLatin1String("sans-serif") && family != QLatin1String("sans"))
    return;
  font.setFamilies(interfaceFontFamilies());
  QApplication::setFont(font);
}
