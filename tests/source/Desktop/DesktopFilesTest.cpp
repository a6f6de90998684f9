// The desktop entry and the site folder type that the install rules install: the entry opens
// sites of the type the type file declares, and the type matches "<name>.cxsite" folders.

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QXmlStreamReader>

#include "TestSupport.h"

namespace {

QString packagingFile(const QString& name) { return testing_support::fixturesDir() + QStringLiteral("/../../packaging/") + name; }

TEST(DesktopFilesTest, TheEntryOpensSiteFoldersOfTheDeclaredType) {
  QFile types(packagingFile(QStringLiteral("org.cirrolux.Cirrolux.mime.xml")));
  ASSERT_TRUE(types.open(QIODevice::ReadOnly));
  QXmlStreamReader xml(&types);
  QString type, glob, parent;
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    const QString pattern = xml.attributes().value(QStringLiteral("pattern")).toString();
    const QString named = xml.attributes().value(QStringLiteral("type")).toString();
    if (xml.name() == QLatin1String("mime-type")) type = named;
    if (xml.name() == QLatin1String("glob")) glob = pattern;
    if (xml.name() == QLatin1String("sub-class-of")) parent = named;
  }
  ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(type, QStringLiteral("application/x-cirrolux-site"));
  EXPECT_EQ(glob, QStringLiteral("*.cxsite"));
  EXPECT_EQ(parent, QStringLiteral("inode/directory"));

  QFile entry(packagingFile(QStringLiteral("org.cirrolux.Cirrolux.desktop.in")));
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text));
  QMap<QString, QString> keys;
  const QList<QByteArray> lines = entry.readAll().split('\n');
  ASSERT_EQ(lines.value(0), "[Desktop Entry]");
  for (const QByteArray& line : lines) {
    const qsizetype equals = line.indexOf('=');
    if (equals > 0) keys.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
  }
  EXPECT_EQ(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
  EXPECT_EQ(keys.value(QStringLiteral("MimeType")), type + u';');
  EXPECT_TRUE(keys.value(QStringLiteral("Exec")).endsWith(QStringLiteral(" %F")));
  EXPECT_TRUE(keys.value(QStringLiteral("Categories")).endsWith(u';'));
}

}  // namespace
