// Putting a finished file or folder at a name, and removing names, with every kind of thing the
// name may have: the thing itself goes, never what a link leads to, and nothing is left beside.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "PathReplacement.h"
#include "TestSupport.h"

namespace {

QByteArray readFile(const QString& path) { return testing_support::fileBytes(path); }

void writeFile(const QString& path, const QByteArray& bytes) { ASSERT_TRUE(testing_support::writeFileBytes(path, bytes)); }

QStringList listing(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

class PathReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The user's own things, which a link at the name leads to.
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/Photos/2025"));
    writeFile(dir.path() + "/Photos/beach.jpg", "beach");
    writeFile(dir.path() + "/Photos/2025/hill.jpg", "hill");
    writeFile(dir.path() + "/notes.txt", "notes");
  }
  void expectTheUsersThingsAsTheyWere() {
    EXPECT_EQ(readFile(dir.path() + "/Photos/beach.jpg"), "beach");
    EXPECT_EQ(readFile(dir.path() + "/Photos/2025/hill.jpg"), "hill");
    EXPECT_EQ(readFile(dir.path() + "/notes.txt"), "notes");
  }

  struct Kind {
    const char* what;
    std::function<void(const QString& name)> make;
  };
  std::vector<Kind> kinds() {
    const QString photos = dir.path() + "/Photos";
    const QString notes = dir.path() + "/notes.txt";
    return {
        {"nothing", [](const QString&) {}},
        {"a link to a folder", [photos](const QString& name) { ASSERT_TRUE(QFile::link(photos, name)); }},
        {"a link to a file", [notes](const QString& name) { ASSERT_TRUE(QFile::link(notes, name)); }},
        {"a dangling link", [](const QString& name) { ASSERT_TRUE(QFile::link("no/such/thing", name)); }},
        {"a file", [](const QString& name) { writeFile(name, "old"); }},
        {"a named pipe", [](const QString& name) { ASSERT_EQ(::mkfifo(QFile::encodeName(name).constData(), 0600), 0); }},
        {"a folder", [](const QString& name) {
           ASSERT_TRUE(QDir().mkpath(name + "/inner"));
           writeFile(name + "/inner/old.txt", "old");
         }},
    };
  }

  QTemporaryDir dir;
};

TEST_F(PathReplacementTest, AFolderOrAFilePutInPlaceReplacesWhatHadTheName) {
  int n = 0;
  for (const Kind& kind : kinds()) {
    for (const bool folder : {true, false}) {
      SCOPED_TRACE(std::string(kind.what) + (folder ? ", replaced by a folder" : ", replaced by a file"));
      const QString place = dir.path() + QStringLiteral("/place-%1").arg(++n);
      ASSERT_TRUE(QDir().mkpath(place));
      const QString target = place + "/Site.cxsite";
      kind.make(target);
      const QString built = PathReplacement::besideName(target, "saving");
      EXPECT_TRUE(QFileInfo(built).fileName().startsWith(".Site.cxsite.saving-"));
      if (folder) {
        ASSERT_TRUE(QDir().mkpath(built));
        writeFile(built + "/new.txt", "new");
      } else {
        writeFile(built, "new");
      }
      QString problem;
      ASSERT_TRUE(PathReplacement::putInPlace(built, target, &problem)) << problem.toStdString();
      EXPECT_FALSE(QFileInfo(target).isSymLink());
      EXPECT_EQ(readFile(folder ? target + "/new.txt" : target), "new");
      if (folder) { EXPECT_EQ(listing(target), QStringList{"new.txt"}); }
      EXPECT_EQ(listing(place), QStringList{"Site.cxsite"});
      expectTheUsersThingsAsTheyWere();
    }
  }
}

TEST_F(PathReplacementTest, RemovingANameRemovesTheThingItselfNeverWhatALinkLeadsTo) {
  int n = 0;
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.what);
    const QString name = dir.path() + QStringLiteral("/name-%1").arg(++n);
    kind.make(name);
    QString problem;
    EXPECT_TRUE(PathReplacement::removeName(name, &problem)) << problem.toStdString();
    EXPECT_FALSE(QFileInfo::exists(name) || QFileInfo(name).isSymLink());
    expectTheUsersThingsAsTheyWere();
  }
  // A link inside a folder removed goes as a link.
  const QString folder = dir.path() + "/holder";
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QFile::link(dir.path() + "/Photos", folder + "/photos"));
  EXPECT_TRUE(PathReplacement::removeName(folder));
  EXPECT_FALSE(QFileInfo::exists(folder));
  expectTheUsersThingsAsTheyWere();
}

TEST_F(PathReplacementTest, AFileWrittenAppearsWholeOrNotAtAll) {
  int n = 0;
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.what);
    const QString place = dir.path() + QStringLiteral("/out-%1").arg(++n);
    ASSERT_TRUE(QDir().mkpath(place));
    const QString target = place + "/export.csv";
    kind.make(target);
    // While it is written, the name shows what it had; the new bytes come at once.
    QString problem;
    ASSERT_TRUE(PathReplacement::writeFile(target, [&](const QString& path) {
      EXPECT_NE(path, target);
      EXPECT_EQ(QFileInfo(path).absolutePath(), place);
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly)) return false;
      file.write("first half,");
      file.flush();
      EXPECT_NE(readFile(target), "first half,");
      file.write("second half\n");
      return true;
    }, &problem)) << problem.toStdString();
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(readFile(target), "first half,second half\n");
    EXPECT_EQ(listing(place), QStringList{"export.csv"});
    expectTheUsersThingsAsTheyWere();
  }
  // A writer that fails leaves the name as it was and nothing beside it.
  const QString target = dir.path() + "/kept.csv";
  writeFile(target, "kept");
  EXPECT_FALSE(PathReplacement::writeFile(target, [](const QString& path) {
    writeFile(path, "half");
    return false;
  }));
  EXPECT_EQ(readFile(target), "kept");
  EXPECT_EQ(listing(dir.path()).filter(".kept.csv").size(), 0);
}

}  // namespace
