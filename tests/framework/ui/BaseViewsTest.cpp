#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSplitter>

#include "KeyedArchiver.h"
#include "QVBox.h"
#include "QVGreenBarTextView.h"
#include "QVImageView.h"
#include "QVMessageViewController.h"
#include "QVTextField.h"
#include "QVView.h"
#include "QVWindow.h"
#include "QuorvaneViewAdditions.h"
#include "RightClickRecorder.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

namespace {

// The shared wait, whose bound is generous enough for a loaded machine.
void processEventsUntil(const std::function<bool()>& done) {
  testing_support::waitUntil(done);
}

// An archive document of one object of `className` with `keys`.
QByteArray archiveOf(const QString& className, const QJsonObject& keys) {
  QJsonObject object = keys;
  object["$class"] = className;
  QJsonObject top{{"root", QJsonObject{{"$ref", 0}}}};
  return QJsonDocument(QJsonObject{{"$archiver", "CirroluxKeyedArchive"}, {"$version", 1}, {"$top", top},
                                   {"$objects", QJsonArray{object}}})
      .toJson();
}

class MenuView : public QVView {
 public:
  int menus = 0;
  QMenu* menuForEvent(QContextMenuEvent*) override {
    ++menus;
    return new QMenu(this);
  }
};

TEST(BaseViewsTest, RightClicksPassToTheSuperviewByTheFlag) {
  RightClickRecorder parent;
  auto* view = new MenuView;
  view->setParent(&parent);
  EXPECT_TRUE(view->ignoreRightClick());
  EXPECT_TRUE(rightClickReachesParent(*view, parent));
  EXPECT_EQ(view->menus, 0);
  view->setIgnoreRightClick(false);
  EXPECT_FALSE(rightClickReachesParent(*view, parent));
  EXPECT_EQ(view->menus, 1);

  // A view without a menu of its own lets the click go on even when it keeps its right clicks.
  auto* plain = new QVView(&parent);
  plain->setIgnoreRightClick(false);
  EXPECT_TRUE(rightClickReachesParent(*plain, parent));

  auto* field = new QVTextField(&parent);
  EXPECT_TRUE(rightClickReachesParent(*field, parent));
}

TEST(BaseViewsTest, DecodedViewsTakeTheFlagFromTheArchiveButBoxesAlwaysPassClicksOn) {
  {
    KeyedUnarchiver coder(archiveOf("QVView", {{"cornerRadius", 3.5}}));
    auto view = coder.decodeRoot<QVView>();
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->ignoreRightClick());
    EXPECT_FLOAT_EQ(view->cornerRadius(), 3.5f);
    EXPECT_FALSE(view->backgroundColor().isValid());
  }
  {
    KeyedUnarchiver coder(archiveOf("QVBox", {{"ignoreRightClick", false}}));
    auto box = coder.decodeRoot<QVBox>();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->ignoreRightClick());
    RightClickRecorder parent;
    box->setParent(&parent);
    EXPECT_TRUE(rightClickReachesParent(*box, parent));
    box->setParent(nullptr);
  }
  QVView view;
  view.setBorderWidth(2.0f);
  view.setCornerRadius(6.0f);
  view.setBackgroundColor(QColor(1, 2, 3, 200));
  KeyedUnarchiver coder(KeyedArchiver::archivedData(view));
  auto decoded = coder.decodeRoot<QVView>();
  ASSERT_TRUE(decoded);
  EXPECT_FLOAT_EQ(decoded->borderWidth(), 2.0f);
  EXPECT_FLOAT_EQ(decoded->cornerRadius(), 6.0f);
  EXPECT_EQ(decoded->backgroundColor(), QColor(1, 2, 3, 200));
  EXPECT_TRUE(decoded->ignoreRightClick());
}

TEST(BaseViewsTest, ViewFillsItsRoundedBackgroundOnlyWithAColour) {
  QVView view;
  view.resize(40, 30);
  view.setAttribute(Qt::WA_TranslucentBackground);
  view.setBackgroundColor(QColor(0, 128, 0));
  QImage image = grabImage(view);
  EXPECT_TRUE(colorNear(image, 0, 0, QColor(0, 128, 0), 0));
  EXPECT_TRUE(colorNear(image, 39, 29, QColor(0, 128, 0), 0));
  view.setCornerRadius(10.0f);
  image = grabImage(view);
  EXPECT_TRUE(colorNear(image, 20, 15, QColor(0, 128, 0), 0));
  EXPECT_LT(image.pixelColor(0, 0).alpha(), 40);  // the corner is cut away
}

TEST(BaseViewsTest, ImageViewPlacesThePictureByItsScalingMode) {
  struct Case {
    quint64 mode;
    QRectF rect;
  };
  const Case cases[] = {
      {0, QRectF(-100, 0, 400, 200)},
      {1, QRectF(0, 0, 200, 200)},
      {2, QRectF(50, 75, 100, 50)},
      {7, QRectF(50, 75, 100, 50)},
  };
  QImage picture(100, 50, QImage::Format_RGB32);
  picture.fill(QColor(200, 0, 0));
  for (const Case& c : cases) {
    QVImageView view;
    view.resize(200, 200);
    view.setBackgroundColor(QColor(0, 0, 200));
    view.setImage(picture);
    view.setImageScaling(c.mode);
    EXPECT_EQ(view.imageRect(), c.rect) << c.mode;
    const QImage image = grabImage(view);
    const QRect inside = c.rect.toRect().intersected(QRect(0, 0, 200, 200));
    EXPECT_TRUE(colorNear(image, inside.left(), inside.top(), QColor(200, 0, 0))) << c.mode;
    EXPECT_TRUE(colorNear(image, inside.right(), inside.bottom(), QColor(200, 0, 0))) << c.mode;
    if (c.mode >= 2) {
      EXPECT_TRUE(colorNear(image, 49, 100, QColor(0, 0, 200))) << c.mode;
      EXPECT_TRUE(colorNear(image, 100, 125, QColor(0, 0, 200))) << c.mode;
    }
  }
  QVImageView empty;
  empty.resize(20, 20);
  EXPECT_TRUE(colorNear(grabImage(empty), 10, 10, QColor(170, 170, 170), 1));
}

TEST(BaseViewsTest, ImageViewArchivesOnlyColourAndMode) {
  QVImageView view;
  view.setBackgroundColor(QColor(9, 8, 7));
  view.setImageScaling(2);
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(Qt::white);
  view.setImage(picture);
  const QByteArray data = KeyedArchiver::archivedData(view);
  const QJsonObject object = QJsonDocument::fromJson(data).object()["$objects"].toArray()[0].toObject();
  EXPECT_EQ(QStringList(object.keys()), QStringList({"$class", "bgColor", "scaling"}));
  KeyedUnarchiver coder(data);
  auto decoded = coder.decodeRoot<QVImageView>();
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->backgroundColor(), QColor(9, 8, 7));
  EXPECT_EQ(decoded->imageScaling(), 2u);
  EXPECT_TRUE(decoded->image().isNull());
  KeyedUnarchiver bare(archiveOf("QVImageView", {}));
  auto noColour = bare.decodeRoot<QVImageView>();
  ASSERT_TRUE(noColour);
  EXPECT_FALSE(noColour->backgroundColor().isValid());
}

TEST(BaseViewsTest, GreenBarBandsAlternateByTheirPlaceOnThePage) {
  QVGreenBarTextView view;
  view.resize(200, 300);
  view.setLineColor(QColor(0, 200, 0));
  view.setAlternateLineColor(QColor(255, 255, 255));
  const double h = view.bandHeight();
  ASSERT_GT(h, 10.0);
  QImage image = grabImage(view);
  // Empty text: bands from the top, band k at k·H, odd ones in the line colour.
  for (int k = 0; (k + 1) * h < 300; ++k) {
    const QColor want = (k % 2) ? QColor(0, 200, 0) : QColor(255, 255, 255);
    EXPECT_TRUE(colorNear(image, 150, static_cast<int>(k * h + h / 2), want)) << "band " << k;
  }

  view.setPlainText("first line\nsecond line\nthird line");
  image = grabImage(view);
  // Lines keep the same pitch, and the stripes run on below the text.
  EXPECT_TRUE(colorNear(image, 190, static_cast<int>(1.5 * h), QColor(0, 200, 0)));
  EXPECT_TRUE(colorNear(image, 190, static_cast<int>(4.5 * h), QColor(255, 255, 255)));
  EXPECT_TRUE(colorNear(image, 190, static_cast<int>(5.5 * h), QColor(0, 200, 0)));
}

TEST(BaseViewsTest, GreenBarPictureShowsFaintlyWithOrWithoutBands) {
  QVGreenBarTextView view;
  view.resize(100, 100);
  view.setLineColor(QColor(0, 200, 0));
  view.setAlternateLineColor(QColor(0, 200, 0));
  view.setStyleSheet("QTextEdit { background: white; }");
  QImage picture(10, 10, QImage::Format_RGB32);
  picture.fill(Qt::black);
  view.setImage(picture);
  QImage image = grabImage(view);
  // A quarter of black over the white page, no bands.
  EXPECT_TRUE(colorNear(image, 50, 50, QColor(191, 191, 191), 3));
  view.setDrawsLinesAndImage(true);
  image = grabImage(view);
  EXPECT_TRUE(colorNear(image, 50, 50, QColor(0, 200, 0), 3));
}

TEST(BaseViewsTest, MessageOverlayIsCentredOverItsTarget) {
  QWidget target;
  target.resize(300, 200);
  QVMessageViewController controller;
  controller.view()->resize(180, 40);
  controller.centerOnView(target, "No Data Available for Date Range");
  QVMessageView* overlay = controller.view();
  EXPECT_EQ(overlay->parentWidget(), &target);
  EXPECT_EQ(overlay->geometry(), QRect(60, 80, 180, 40));
  EXPECT_FALSE(overlay->isHidden());
  EXPECT_EQ(controller.messageField()->text(), "No Data Available for Date Range");
  const QImage image = grabImage(target);
  EXPECT_TRUE(colorNear(image, 62, 100, QColor(0, 0, 0), 0));

  // The same overlay moves on to the next target.
  QWidget other;
  other.resize(180, 40);
  controller.centerOnView(other, "Connection failed");
  EXPECT_EQ(controller.view(), overlay);
  EXPECT_EQ(overlay->parentWidget(), &other);
  EXPECT_EQ(overlay->geometry(), QRect(0, 0, 180, 40));
}

TEST(BaseViewsTest, SplitViewRectsRoundTripAndCollapse) {
  for (Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
    QSplitter splitter(orientation);
    splitter.resize(600, 400);
    for (int i = 0; i < 3; ++i) splitter.addWidget(new QWidget);
    splitter.setSizes({100, 0, 300});
    splitter.show();
    const QStringList saved = qvSaveViewRects(splitter);
    ASSERT_EQ(saved.size(), 3);
    EXPECT_EQ(qvRectFromString(saved[1]), QRectF());
    EXPECT_EQ(saved[1], "{{0, 0}, {0, 0}}");

    QSplitter restored(orientation);
    restored.resize(600, 400);
    for (int i = 0; i < 3; ++i) restored.addWidget(new QWidget);
    restored.show();
    qvRestoreViewRects(restored, saved);
    EXPECT_EQ(restored.sizes(), splitter.sizes()) << orientation;
    EXPECT_EQ(restored.sizes()[1], 0);

    // A shorter list restores what it holds; the other panes keep their share.
    QSplitter partly(orientation);
    partly.resize(600, 400);
    for (int i = 0; i < 3; ++i) partly.addWidget(new QWidget);
    partly.show();
    partly.setSizes({200, 200, 200});
    qvRestoreViewRects(partly, {saved[1]});
    const QList<int> sizes = partly.sizes();
    EXPECT_EQ(sizes[0], 0);
    EXPECT_GT(sizes[1], 0);
    EXPECT_GT(sizes[2], 0);
    qvRestoreViewRects(partly, {});
    EXPECT_EQ(partly.sizes(), sizes);
  }
}

TEST(BaseViewsTest, RectangleTextsReadBackAndTolerateJunk) {
  const QRectF rect(1.5, -2, 300, 40.25);
  EXPECT_EQ(qvStringFromRect(rect), "{{1.5, -2}, {300, 40.25}}");
  EXPECT_EQ(qvRectFromString(qvStringFromRect(rect)), rect);
  EXPECT_EQ(qvRectFromString("{{7, 8}}"), QRectF(7, 8, 0, 0));
  EXPECT_EQ(qvRectFromString("nonsense"), QRectF());
}

TEST(BaseViewsTest, WindowFadesInAndOutAndOrdersOut) {
  QVWindow window;
  window.resize(120, 80);
  window.setFadeDurationMs(60);
  window.fadeInAndMakeKeyAndOrderFront(true);
  EXPECT_TRUE(window.isVisible());
  EXPECT_LT(window.windowOpacity(), 0.5);
  processEventsUntil([&] { return window.windowOpacity() >= 1.0; });
  EXPECT_DOUBLE_EQ(window.windowOpacity(), 1.0);

  window.fadeOutAndOrderOut(true);
  processEventsUntil([&] { return !window.isVisible(); });
  EXPECT_FALSE(window.isVisible());
  EXPECT_DOUBLE_EQ(window.windowOpacity(), 0.0);

  // Fading in again starts from transparent.
  window.fadeInAndMakeKeyAndOrderFront(true);
  EXPECT_LT(window.windowOpacity(), 0.5);
  processEventsUntil([&] { return window.windowOpacity() >= 1.0; });
  window.fadeOutAndOrderOut(false);
  processEventsUntil([&] { return window.windowOpacity() <= 0.0; });
  EXPECT_TRUE(window.isVisible());
}

TEST(BaseViewsTest, BorderlessWindowMovesWithTheDrag) {
  QVBorderlessWindow window;
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
  window.setGeometry(100, 100, 80, 60);
  window.show();
  const QPoint origin = window.frameGeometry().topLeft();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(origin + QPoint(10, 10)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &press);
  EXPECT_EQ(window.initialLocation(), QPoint(10, 10));
  QMouseEvent drag(QEvent::MouseMove, QPointF(40, 30), QPointF(origin + QPoint(40, 30)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &drag);
  EXPECT_EQ(window.frameGeometry().topLeft(), origin + QPoint(30, 20));
}

TEST(BaseViewsTest, WindowImageIsNullOffScreenAndThePictureOnScreen) {
  QWidget window;
  window.resize(50, 40);
  window.setStyleSheet("background: rgb(10, 200, 30);");
  EXPECT_TRUE(qvWindowImageShot(window).isNull());
  EXPECT_TRUE(qvWindowImage(window).isNull());
  window.show();
  const QImage image = qvWindowImage(window);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(image.size(), window.frameGeometry().size());
  EXPECT_TRUE(colorNear(image.convertToFormat(QImage::Format_ARGB32), 25, 20, QColor(10, 200, 30), 1));
}

TEST(BaseViewsTest, BlurSpreadsAShapeAndKeepsAFlatField) {
  QImage flat(30, 30, QImage::Format_ARGB32_Premultiplied);
  flat.fill(QColor(100, 50, 25));
  const QImage blurredFlat = qvBlurred(flat, 8.0);
  EXPECT_EQ(blurredFlat.pixelColor(0, 0), QColor(100, 50, 25));
  EXPECT_EQ(blurredFlat.pixelColor(15, 15), QColor(100, 50, 25));

  QImage dot(41, 41, QImage::Format_ARGB32_Premultiplied);
  dot.fill(Qt::transparent);
  for (int y = 18; y <= 22; ++y)
    for (int x = 18; x <= 22; ++x) dot.setPixelColor(x, y, Qt::red);
  const QImage halo = qvBlurred(dot, 8.0);
  EXPECT_GT(halo.pixelColor(20, 27).alpha(), 0);
  EXPECT_LT(halo.pixelColor(20, 20).alpha(), 255);
  EXPECT_EQ(halo.pixelColor(0, 0).alpha(), 0);
}

}  // namespace
