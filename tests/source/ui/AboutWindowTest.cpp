// The About window: centred on the screen, its version and copyright texts, and whether it was
// showing kept through the archive.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>

#include "KeyedArchiver.h"
#include "ui/AboutWindowController.h"

namespace {

TEST(AboutWindowTest, CentresOnTheScreen) {
  EXPECT_EQ(AboutWindow::centredRect(QRect(0, 0, 1440, 900), QSize(360, 260)), QRect(540, 320, 360, 260));
  // The second screen starts at x = 1920 and leaves odd remainders. (1280 - 361) / 2 is 459.5 and
  // (1024 - 261) / 2 is 381.5; both drop the half, and the screen's origin is added afterwards,
  // giving 1920 + 459 and 381.
  EXPECT_EQ(AboutWindow::centredRect(QRect(1920, 0, 1280, 1024), QSize(361, 261)), QRect(1920 + 459, 381, 361, 261));
}

TEST(AboutWindowTest, ShowsVersionAndCopyrightAndArchivesWhetherItWasShowing) {
  // The version is one value for the whole process, so it is kept here and put back after the
  // inner block, when the controllers made in it are gone.
  const QString previous = QCoreApplication::applicationVersion();
  QCoreApplication::setApplicationVersion(QStringLiteral("3.2.1"));
  {
    auto about = AboutWindowController::create();
    EXPECT_EQ(about->versionString(), QStringLiteral("3.2.1"));
    EXPECT_EQ(about->versionTextField()->text(), QStringLiteral("Version 3.2.1"));
    EXPECT_EQ(about->copyrightTextField()->text(), AboutWindowController::kCopyright);
    EXPECT_TRUE(about->isShowingWindow());
    EXPECT_TRUE(about->window()->isVisible());

    // One controller is archived twice, before and after its window closes, so the two archives
    // differ in the showing state that the restored controllers are checked for.
    const QByteArray showing = KeyedArchiver::archivedData(*about);
    about->window()->close();
    EXPECT_FALSE(about->isShowingWindow());
    const QByteArray closed = KeyedArchiver::archivedData(*about);

    KeyedUnarchiver reopen(showing);
    auto restored = reopen.decodeRoot<AboutWindowController>();
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->isShowingWindow());
    EXPECT_TRUE(restored->window()->isVisible());

    KeyedUnarchiver stayClosed(closed);
    auto hidden = stayClosed.decodeRoot<AboutWindowController>();
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(hidden->isShowingWindow());
    EXPECT_FALSE(hidden->window()->isVisible());
  }
  QCoreApplication::setApplicationVersion(previous);
}

}  // namespace
