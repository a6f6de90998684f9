// The interface's font on a machine with few fonts: fontconfig with only the fonts the package
// brings and none of its rules for the generic names (so "Sans Serif" falls to whatever font it
// meets, a monospace one included, as on a fresh machine with Liberation alone). The program asks
// for a proportional family by name and gets it. In a child process of this program, which reads
// that fontconfig set-up from its start.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "ui/InterfaceFont.h"
#include "ChildProgramWait.h"

namespace {

TEST(InterfaceFont, OnAMachineWithFewFontsTheInterfaceAsksForAProportionalSansByName) {
  QStringList folders;
  for (const char* folder : {"/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/dejavu"})
    if (QDir(QString::fromLatin1(folder)).exists()) folders << QString::fromLatin1(folder);
  if (folders.size() < 2) GTEST_SKIP() << "needs fonts-liberation2 and fonts-dejavu-core";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile config(dir.filePath(QStringLiteral("fonts.conf")));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n");
  for (const QString& folder : folders) config.write("  <dir>" + folder.toUtf8() + "</dir>\n");
  config.write("  <cachedir>" + dir.filePath(QStringLiteral("cache")).toUtf8() + "</cachedir>\n</fontconfig>\n");
  config.close();

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("FONTCONFIG_FILE"), config.fileName());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=InterfaceFontChild.DISABLED_ChoosesAProportionalSans")});
  ASSERT_TRUE(child.waitForStarted());
  ASSERT_TRUE(child.waitForFinished(kChildProgramWaitMs));
  const std::string output = child.readAll().toStdString();
  EXPECT_EQ(child.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(InterfaceFontChild, DISABLED_ChoosesAProportionalSans) {
  // What Qt's generic platforms give when no desktop names a font.
  QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
  chooseInterfaceFont();
  const QFontInfo chosen(QApplication::font());
  EXPECT_EQ(chosen.family().toStdString(), "DejaVu Sans");
  EXPECT_FALSE(chosen.fixedPitch()) << chosen.family().toStdString();
  EXPECT_EQ(QApplication::font().pointSize(), 9);

  // A desktop's own choice stays.
  QApplication::setFont(QFont(QStringLiteral("Liberation Serif"), 11));
  chooseInterfaceFont();
  EXPECT_EQ(QApplication::font().family().toStdString(), "Liberation Serif");
}

}  // namespace
