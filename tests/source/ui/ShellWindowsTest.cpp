// The welcome window and the chooser as a new user sees them: drawn offscreen, written as PNG
// files into the build folder, and probed where the rows are drawn.

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include "PictureProbes.h"
#include "ShellTestSupport.h"
#include "ui/CXTableView.h"
#include "ui/NewIntroWindowController.h"

using namespace shell_test;

namespace {

// The result of mkpath is not looked at here: a folder that could not be made shows up as a failed
// image.save in the tests. An existing folder is fine, so each test may call this again.
QString screenshotFolder() {
  const QString folder = QString::fromUtf8(qgetenv("CIRROLUX_BUILD_DIR")) + "/screenshots";
  QDir().mkpath(folder);
  return folder;
}

// One matching pixel is enough, and each channel may be off by at most 7: 77 passes for a wanted
// 70, 78 does not. QRect's bottom() and right() are the last row and column inside, hence the <=
// in both loops. An empty area gives false.
bool hasColourNear(const QImage& image, const QRect& area, const QColor& colour) {
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (qAbs(c.red() - colour.red()) < 8 && qAbs(c.green() - colour.green()) < 8 && qAbs(c.blue() - colour.blue()) < 8)
        return true;
    }
  return false;
}

TEST(ShellWindowsTest, CellGeometry) {
  const QRect frame(0, 0, 300, 58);
  // A 58 high row less 5 above and below leaves a 48 square.
  EXPECT_EQ(NewDocumentViewCell::imageRect(frame), QRect(5, 5, 48, 48));
  const QRect title = NewDocumentViewCell::titleRect(frame, QSize(400, 16));
  // The title starts after picture and margins, 5 + 48 + 5 = 58, and its 400 wide text is cut to
  // what the frame has left, 300 - 58 = 242.
  EXPECT_EQ(title, QRect(58, 5, 242, 16));
  // A frame of 40 ends before the title's start at 58; the width must stop at 0, not become -18.
  EXPECT_EQ(NewDocumentViewCell::titleRect(QRect(0, 0, 40, 58), QSize(400, 16)).width(), 0);
  // The top follows the title, 5 + 16 + 5 = 26, while the height is the frame's whole 58, not what
  // remains below the title.
  EXPECT_EQ(NewDocumentViewCell::subtitleRect(frame, title), QRect(58, 26, 242, 58));
  EXPECT_EQ(CXTableView::selectionRectForRow(QRect(0, 0, 300, 58)), QRect(3, 4, 294, 50));
}

TEST(ShellWindowsTest, WelcomeWindowListsRecentSitesAndIsWrittenAsAPicture) {
  QTemporaryDir dir;
  NewIntroWindowController empty({}, {});
  EXPECT_FALSE(empty.openButton()->isEnabled());
  empty.openSelectedFile();  // no row: nothing happens

  QStringList opened;
  NewIntroWindowController::Actions actions;
  actions.openFile = [&](const QString& path) { opened.append(path); };
  // Neither file is ever created: the rows come from the paths alone.
  NewIntroWindowController intro({dir.path() + "/Backyard.cxsite", dir.path() + "/Roof.cxsite"}, actions);
  EXPECT_TRUE(intro.openButton()->isEnabled());
  EXPECT_EQ(intro.versionField()->text(), NewIntroWindowController::versionText());
  EXPECT_TRUE(intro.versionField()->text().startsWith("Version "));
  {
    // The program's one version number, said once.
    const QString previous = QCoreApplication::applicationVersion();
    // The version belongs to the whole process, so it is put back below; the check between is an
    // EXPECT, which does not return early and skip that.
    QCoreApplication::setApplicationVersion(QStringLiteral("4.5.6"));
    EXPECT_EQ(NewIntroWindowController::versionText(), QStringLiteral("Version 4.5.6"));
    QCoreApplication::setApplicationVersion(previous);
  }
  EXPECT_EQ(NewIntroWindowController::displayNameForPath("/x/Backyard.cxsite"), QStringLiteral("Backyard"));
  EXPECT_EQ(intro.fileTable()->model()->index(0, 0).data().toString(), QStringLiteral("Backyard"));
  EXPECT_EQ(intro.fileTable()->model()->index(0, 0).data(NewDocumentViewCell::kSubtitleRole).toString(),
            QStringLiteral("Site Document"));

  // The layout the window asked for is done.
  ASSERT_TRUE(testing_support::waitForPostedWork());
  const QImage image = intro.window()->grab().toImage();
  ASSERT_TRUE(image.save(screenshotFolder() + "/welcome-window.png"));
  // The selected first row is drawn in the selection colour.
  const QRect row = intro.fileTable()->visualRect(intro.fileTable()->model()->index(0, 0));
  // visualRect answers in viewport coordinates, but the picture is of the whole window.
  const QPoint origin = intro.fileTable()->viewport()->mapTo(intro.window(), row.topLeft());
  // Starting 60 to the right keeps the probe clear of the row's picture, which ends before 58.
  EXPECT_TRUE(hasColourNear(image, QRect(origin + QPoint(60, 10), QSize(100, 30)), CXTableView::selectionColor()));

  // Row 1 is clicked while row 0 is selected, so the path opened must come from the clicked index.
  intro.doubleClick(intro.fileTable()->model()->index(1, 0));
  EXPECT_EQ(opened, QStringList{dir.path() + "/Roof.cxsite"});
  EXPECT_FALSE(intro.window()->isVisible());
}

TEST(ShellWindowsTest, ChooserShowsTheFamilyWithItsPictureAndIsWrittenAsAPicture) {
  CXDocument document;
  document.initWithType("Site Document");
  document.makeWindowControllers();
  NewDocumentWindowController* chooser = document.docController();
  ASSERT_TRUE(chooser);
  EXPECT_TRUE(chooser->window()->isVisible());
  EXPECT_EQ(chooser->window()->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(chooser->viewController()->availableAgents(),
            (QStringList{"Davis Weather Station", "Ambient Weather Station Family", "Weatherwise Solar Pro",
                         "Maplin N96GY/N96FY", "Tycon TP1080WC", "National Geographic 256NC", "RainWise WS-2000",
                         "RainWise CC-3000", "Peet Bros. ULTIMETER", "Kestrel 4000 Family", "WeatherHawk 600 Series",
                         "WeatherHawk Signature Series", "Columbia Weather Systems MicroServer",
                         "Texas Weather Instruments NWS/RWS", "Texas Weather Instruments WRL-WLS", "Weather Underground"}));
  auto* description = chooser->window()->findChild<QLabel*>("sourceDescription");
  ASSERT_TRUE(description);
  EXPECT_EQ(description->text(), chooser->viewController()->sourceDescription());

  // The layout the window asked for is done.
  ASSERT_TRUE(testing_support::waitForPostedWork());
  QImage image = chooser->window()->grab().toImage();
  ASSERT_TRUE(image.save(screenshotFolder() + "/station-chooser.png"));
  auto* picture = chooser->window()->findChild<QLabel*>("sourceImage");
  ASSERT_TRUE(picture);
  // Kept in window coordinates, because the same area is compared again after the page has
  // changed.
  const QRect pictureArea(picture->mapTo(chooser->window(), QPoint(0, 0)), picture->size());
  EXPECT_TRUE(hasColourNear(image, pictureArea, QColor(70, 80, 96)));

  // Copied before the click, since image is reused. Both pictures get one format because QImage's
  // comparison also counts a differing format as a difference.
  const QImage stations = image.convertToFormat(QImage::Format_ARGB32);
  chooser->nextButton()->click();
  ASSERT_TRUE(testing_support::waitForPostedWork());
  image = chooser->window()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_TRUE(image.save(screenshotFolder() + "/station-chooser-units.png"));
  // The units page, drawn with its texts, in place of the station list and its picture.
  EXPECT_FALSE(picture->isVisibleTo(chooser->window()));
  EXPECT_TRUE(showsTexts(image, *chooser->window()));
  // A hidden label alone would not prove a redraw; the pixels where it stood must differ too.
  EXPECT_NE(image.copy(pictureArea), stations.copy(pictureArea));
  chooser->closeWindow();
}

}  // namespace
