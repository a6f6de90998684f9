// The package's pieces that need no window: frame texts, the archives of "VersionInfo" and
// "WindowFrames", and the all-or-nothing replacement of archive entries.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "Site/CXSitePackage.h"

namespace {

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(SitePackageTest, FrameTextsReadBackAndFlipToTheLowerLeftOrigin) {
  EXPECT_EQ(CXSitePackage::stringFromRect(QRectF(10, 20, 300, 200.5)), QStringLiteral("{{10, 20}, {300, 200.5}}"));
  EXPECT_EQ(CXSitePackage::rectFromString(QStringLiteral("{{10, 20}, {300, 200.5}}")), QRectF(10, 20, 300, 200.5));
  EXPECT_EQ(CXSitePackage::rectFromString(QStringLiteral(" { {-5,7},{1e2, 3} } ")), QRectF(-5, 7, 100, 3));
  EXPECT_EQ(CXSitePackage::rectFromString(QStringLiteral("{{0,0},{0,0}}\n")), QRectF(0, 0, 0, 0));
  EXPECT_EQ(CXSitePackage::rectFromString(QStringLiteral("\t{{+1.5, -2e1}, {3E0, .5}}\r\n")), QRectF(1.5, -20, 3, 0.5));
  for (const char* bad : {"", "{{1, 2}, {3}}", "{{a, 2}, {3, 4}}", "{{1, 2}, {-3, 4}}", "{{1, 2}, {3, 4}} x",
                          "{{nan, 2}, {3, 4}}", "{{1e999, 2}, {3, 4}}", "{{1, 2}, {3, 4}", "{{1, 2} {3, 4}}",
                          "{{1 2}, {3, 4}}", "{{1, 2}, {3, 4}}}", "{{1-, 2}, {3, 4}}", "{1, 2}, {3, 4}}"})
    EXPECT_FALSE(CXSitePackage::rectFromString(QString::fromLatin1(bad))) << bad;

  // A 400 by 300 window 100 pixels below the top of an 800-pixel screen sits 400 above its foot.
  const QRectF stored = CXSitePackage::storedRectFromWindowRect(QRect(50, 100, 400, 300), 800);
  EXPECT_EQ(stored, QRectF(50, 400, 400, 300));
  EXPECT_EQ(CXSitePackage::windowRectFromStoredRect(stored, 800), QRect(50, 100, 400, 300));
}

TEST(SitePackageTest, VersionInfoIsARecordOrAnArchiveOfNoObject) {
  bool valid = false;
  EXPECT_FALSE(CXSitePackage::decodeVersionInfo(CXSitePackage::versionInfoArchive(std::nullopt), &valid));
  EXPECT_TRUE(valid);
  const QVariantMap record{{QStringLiteral("cxVersion"), QStringLiteral("7")},
                           {QStringLiteral("osVersion"), QStringLiteral("Debian 12")}};
  EXPECT_EQ(CXSitePackage::decodeVersionInfo(CXSitePackage::versionInfoArchive(record)), record);
  EXPECT_FALSE(CXSitePackage::decodeVersionInfo("not an archive", &valid));
  EXPECT_FALSE(valid);
  EXPECT_EQ(CXSitePackage::decodeWindowFrames(CXSitePackage::windowFramesArchive({"{{0, 0}, {1, 1}}", "x"})),
            (QStringList{"{{0, 0}, {1, 1}}", "x"}));
}

TEST(SitePackageTest, EntriesAreReplacedWholeOrNotAtAll) {
  QTemporaryDir dir;
  const QString package = dir.path() + "/Site.cxsite";
  ASSERT_TRUE(QDir().mkdir(package));
  QString problem;
  ASSERT_TRUE(CXSitePackage::writeEntries(package, {{"VersionInfo", "v1"}, {"Windows", "w1"}}, &problem));
  EXPECT_EQ(readAll(package + "/Windows"), "w1");

  // An entry that is a folder cannot be renamed over, even by root; nothing may change.
  ASSERT_TRUE(QDir().mkpath(package + "/WindowFrames/inside"));
  EXPECT_FALSE(CXSitePackage::writeEntries(package, {{"VersionInfo", "v2"}, {"Windows", "w2"}, {"WindowFrames", "f2"}},
                                           &problem));
  EXPECT_TRUE(problem.contains("WindowFrames")) << problem.toStdString();
  EXPECT_EQ(readAll(package + "/VersionInfo"), "v1");
  EXPECT_EQ(readAll(package + "/Windows"), "w1");
  // No stray temporary file stays behind.
  EXPECT_EQ(QDir(package).entryList(QDir::Files).size(), 2);

  // A package folder that cannot exist (its parent is a file).
  QFile file(dir.path() + "/plain");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_FALSE(CXSitePackage::writeEntries(dir.path() + "/plain/Site.cxsite", {{"Windows", "w"}}, &problem));
}

// Entries are read with their bounds: up to the bound whole, one byte more refused naming the
// entry, a pipe no entry at all (and no wait for a writer), and none larger is ever written.
TEST(SitePackageTest, EntriesAreReadAndWrittenWithinTheirBounds) {
  QTemporaryDir dir;
  const QString package = dir.path() + "/Site.cxsite";
  ASSERT_TRUE(QDir().mkdir(package));
  for (const QString entry : {"VersionInfo", "Windows", "WindowFrames"}) {
    SCOPED_TRACE(entry.toStdString());
    const qint64 limit = CXSitePackage::entrySizeLimit(entry);
    EXPECT_GE(limit, 64 * 1024);
    EXPECT_LE(limit, 8 * 1024 * 1024);
    const QByteArray full(qsizetype(limit), 'w');
    QString problem;
    ASSERT_TRUE(CXSitePackage::writeEntries(package, {{entry, full}}, &problem)) << problem.toStdString();
    EXPECT_EQ(CXSitePackage::readEntry(package, entry, &problem), full);
    EXPECT_TRUE(problem.isEmpty());

    EXPECT_FALSE(CXSitePackage::writeEntries(package, {{entry, full + 'x'}}, &problem));
    EXPECT_TRUE(problem.contains(entry)) << problem.toStdString();
    EXPECT_EQ(readAll(package + "/" + entry), full);
    QFile file(package + "/" + entry);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("x");
    file.close();
    problem.clear();
    EXPECT_FALSE(CXSitePackage::readEntry(package, entry, &problem));
    EXPECT_TRUE(problem.contains("\"" + entry + "\"")) << problem.toStdString();

    ASSERT_TRUE(QFile::remove(package + "/" + entry));
    ASSERT_EQ(::mkfifo(QFile::encodeName(package + "/" + entry).constData(), 0600), 0);
    problem.clear();
    EXPECT_FALSE(CXSitePackage::readEntry(package, entry, &problem));
    EXPECT_TRUE(problem.isEmpty());
    EXPECT_FALSE(CXSitePackage::readEntry(package, "Absent", &problem));
  }
}

}  // namespace
