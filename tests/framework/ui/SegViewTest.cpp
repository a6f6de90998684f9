#include <gtest/gtest.h>

#include <QJsonArray>
#include <algorithm>
#include <cmath>
#include <QJsonDocument>
#include <QJsonObject>

#include "KeyedArchiver.h"
#include "QVSegView.h"
#include "UiTestSupport.h"

namespace {

const QColor kRedOn(255, 0, 0);
const QColor kRedDim(41, 0, 0);
const QColor kRedBack(26, 0, 0);

// The view lit, showing a single "1" at four times its grid (33 x 53 units).
void showOneAtFourTimesItsGrid(QVSegView& view) {
  view.setCharacterWidth(1);
  view.setValue("1");
  view.setFreeScale(false);
  view.setPower(true);
  view.resize(33 * 4, 53 * 4);
}

// Grid point (x, y upward) of a view whose scale is `scale` and height `height`, in widget pixels.
QPoint gridToWidget(double x, double y, double scale, int height) {
  return QPoint(static_cast<int>(x * scale), height - static_cast<int>(y * scale));
}

TEST(SegViewTest, WidthOfTheContentsInGridUnits) {
  struct Case {
    QString value;
    int width;
  };
  const Case cases[] = {
      {"12:34", 159}, {"12;34", 159}, {"7", 144}, {"", 144}, {"1.5", 3 * 37 + 15 - 4}, {"88:88:88", 6 * 37 + 2 * 15 - 4},
  };
  for (const Case& c : cases) {
    QVSegView view;
    view.setValue(c.value);
    EXPECT_EQ(view.computeWidth(), c.width) << c.value.toStdString();
    EXPECT_EQ(view.contentsWidth(), c.width);
  }
  QVSegView view;
  view.setCharacterWidth(0);
  view.setValue("");
  EXPECT_EQ(view.computeWidth(), 0);
}

TEST(SegViewTest, ShortValuesArePaddedWithLeadingSpaces) {
  QVSegView view;
  EXPECT_EQ(view.value(), "----");
  view.setValue("7");
  EXPECT_EQ(view.value(), "   7");
  view.setValue("12:34");
  EXPECT_EQ(view.value(), "12:34");
  view.setValue(QString());  // no value: ignored
  EXPECT_EQ(view.value(), "12:34");
  view.setValue("");
  EXPECT_EQ(view.value(), "    ");
  // A new minimum width counts from the next value on.
  view.setCharacterWidth(6);
  EXPECT_EQ(view.value(), "    ");
  view.setValue("1");
  EXPECT_EQ(view.value(), "     1");
  EXPECT_EQ(view.characterWidth(), 6);
}

TEST(SegViewTest, FittedTextFillsTheViewWithScaleTwo) {
  QVSegView view;
  view.resize(318, 106);
  view.setFreeScale(false);
  view.setPower(true);
  view.setValue("12:34");
  const QImage image = grabImage(view);
  EXPECT_FLOAT_EQ(view.scaleX(), 2.0f);
  EXPECT_FLOAT_EQ(view.scaleY(), 2.0f);
  // The last glyph, "4", starts at grid x 126 and its cell ends at 159, the view's right edge.
  EXPECT_TRUE(colorNear(image, gridToWidget(126 + 30, 40, 2, 106).x(), gridToWidget(0, 40, 2, 106).y(), kRedOn));
  EXPECT_TRUE(colorNear(image, gridToWidget(126 + 29, 13, 2, 106).x(), gridToWidget(0, 13, 2, 106).y(), kRedOn));
  EXPECT_TRUE(colorNear(image, gridToWidget(126 + 17, 50.5, 2, 106).x(), gridToWidget(0, 50.5, 2, 106).y(), kRedDim));
  // The colon's upper dot is lit.
  EXPECT_TRUE(colorNear(image, gridToWidget(74 + 3.5, 31.5, 2, 106).x(), gridToWidget(0, 31.5, 2, 106).y(), kRedOn));
}

TEST(SegViewTest, OneLightsSegmentsThreeAndSixAndDimsTheRest) {
  QVSegView view;
  showOneAtFourTimesItsGrid(view);
  const QImage image = grabImage(view);
  ASSERT_FLOAT_EQ(view.scaleX(), 4.0f);
  struct Probe {
    const char* segment;
    double x, y;
    QColor color;
  };
  const Probe probes[] = {
      {"1 top", 17, 50.5, kRedDim},      {"2 upper left", 4, 40, kRedDim}, {"3 upper right", 30, 40, kRedOn},
      {"4 middle", 16, 26.5, kRedDim},   {"5 lower left", 3, 13, kRedDim}, {"6 lower right", 29, 13, kRedOn},
      {"7 bottom", 16, 2.5, kRedDim},    {"inside, no segment", 16, 38, kRedBack},
  };
  for (const Probe& p : probes) {
    const QPoint at = gridToWidget(p.x, p.y, 4, view.height());
    EXPECT_TRUE(colorNear(image, at.x(), at.y(), p.color)) << p.segment;
  }
}

TEST(SegViewTest, EightLightsEverySegmentAndSpaceDrawsNothing) {
  QVSegView view;
  view.setCharacterWidth(2);
  view.setValue("8 ");
  view.setFreeScale(false);
  view.setPower(true);
  view.resize((37 + 33) * 2, 53 * 2);
  const QImage image = grabImage(view);
  for (auto [x, y] : {std::pair{17.0, 50.5}, {4.0, 40.0}, {30.0, 40.0}, {16.0, 26.5}, {3.0, 13.0}, {29.0, 13.0}, {16.0, 2.5}}) {
    const QPoint lit = gridToWidget(x, y, 2, view.height());
    EXPECT_TRUE(colorNear(image, lit.x(), lit.y(), kRedOn)) << x << "," << y;
    // The same place in the space's cell shows only the background, not even dim segments.
    const QPoint blank = gridToWidget(37 + x, y, 2, view.height());
    EXPECT_TRUE(colorNear(image, blank.x(), blank.y(), kRedBack)) << x << "," << y;
  }
}

TEST(SegViewTest, SwitchedOffShowsOnlyTheOffBackground) {
  QVSegView view;
  view.setCharacterWidth(1);
  view.setValue("8");
  view.setFreeScale(false);
  view.resize(66, 106);
  const QImage image = grabImage(view);
  for (auto [x, y] : {std::pair{30.0, 40.0}, {16.0, 26.5}, {16.0, 38.0}}) {
    const QPoint at = gridToWidget(x, y, 2, 106);
    EXPECT_TRUE(colorNear(image, at.x(), at.y(), QColor(0, 0, 0), 0));
  }
}

TEST(SegViewTest, GlowKeepsAMarginShowingTheViewBackgroundAndHalosTheSegments) {
  QVSegView view;
  view.resize(200, 100);
  view.setBackgroundColor(QColor(0, 0, 255));
  view.setFreeScale(false);
  view.setPower(true);
  view.setGlow(true);
  view.setValue("    ");
  QImage image = grabImage(view);
  EXPECT_TRUE(colorNear(image, 3, 3, QColor(0, 0, 255), 0));
  EXPECT_TRUE(colorNear(image, 196, 96, QColor(0, 0, 255), 0));
  EXPECT_TRUE(colorNear(image, 17, 17, kRedBack));
  EXPECT_TRUE(colorNear(image, 182, 82, kRedBack));
  // Fitted into the inset rectangle: 168 × 68 for 144 × 53 grid units.
  EXPECT_FLOAT_EQ(view.scaleX(), 168.0f / 144.0f);
  EXPECT_FLOAT_EQ(view.scaleY(), 68.0f / 53.0f);

  view.setValue("8888");
  image = grabImage(view);
  // Above the top segments the margin glows red over the blue.
  EXPECT_GT(image.pixelColor(50, 12).red(), 30);
}

TEST(SegViewTest, ThemesSetTheFourColoursAndUnknownThemesChangeNone) {
  QVSegView view;
  EXPECT_EQ(QVSegView::themeNames(),
            QStringList({"Red", "Green", "Blue", "Yellow", "Orange", "Magenta", "Purple", "Gray"}));
  view.setColorTheme(4);
  EXPECT_EQ(view.segmentOnColor(), QColor::fromRgbF(1, 0.5f, 0));
  EXPECT_EQ(view.segmentDimColor(), QColor::fromRgbF(0.11f, 0.055f, 0.005f));
  EXPECT_EQ(view.backgroundOnColor(), QColor::fromRgbF(0.05f, 0.025f, 0.005f));
  EXPECT_EQ(view.backgroundOffColor(), QColor(0, 0, 0));
  view.setColorTheme(8);
  EXPECT_EQ(view.colorTheme(), 8);
  EXPECT_EQ(view.segmentOnColor(), QColor::fromRgbF(1, 0.5f, 0));
  EXPECT_EQ(view.backgroundOnColor(), QColor::fromRgbF(0.05f, 0.025f, 0.005f));
}

// Relative luminance contrast between two colours, as screen-reading guidelines measure it.
double contrast(const QColor& a, const QColor& b) {
  auto luminance = [](const QColor& c) {
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// On the screen, in every theme, an unlit segment is hardly told from the face (no ghost 8
// behind a 1) and a lit one reads on it; the gray theme, the clock's first, lights its digits brightly on its dark face.
TEST(SegViewTest, LitDigitsStandOutAndUnlitSegmentsSinkIntoTheFace) {
  for (int theme = 0; theme < 8; ++theme) {
    SCOPED_TRACE(QVSegView::themeNames()[theme].toStdString());
    QVSegView view;
    view.setColorTheme(theme);
    showOneAtFourTimesItsGrid(view);
    const QImage image = grabImage(view);
    auto at = [&](double x, double y) {
      const QPoint p = gridToWidget(x, y, 4, view.height());
      return image.pixelColor(p);
    };
    const QColor face = at(16, 38), lit = at(30, 40), unlit = at(17, 50.5);
    EXPECT_LT(contrast(unlit, face), 1.25) << unlit.name().toStdString() << " on " << face.name().toStdString();
    EXPECT_GT(contrast(lit, unlit), 1.5);
    // Every theme's digits read on its face at the contrast asked of normal text; blue and
    // purple were hard to read on black.
    EXPECT_GE(contrast(lit, face), 4.5) << lit.name().toStdString() << " on " << face.name().toStdString();
    if (QVSegView::themeNames()[theme] == QStringLiteral("Gray")) {
      EXPECT_GT(contrast(lit, face), 7.0) << lit.name().toStdString() << " on " << face.name().toStdString();
    }
  }
}

TEST(SegViewTest, ShearSlantsTheGlyphsTowardTheirTop) {
  QVSegView view;
  view.setShearX(0.1f);
  view.setScaleY(2.0f);
  const QTransform t = view.gridTransform();
  EXPECT_NEAR(t.map(QPointF(0, 53)).x() - t.map(QPointF(0, 0)).x(), 10.6, 1e-5);
  view.setShearX(0.0f);
  view.setShearY(0.5f);
  view.setScaleX(3.0f);
  EXPECT_NEAR(t.map(QPointF(0, 0)).y(), 0.0, 1e-9);
  EXPECT_NEAR(view.gridTransform().map(QPointF(2, 0)).y(), 0.5 * 3 * 2, 1e-5);
}

TEST(SegViewTest, ArchiveRoundTripKeepsTheLookAndPassesRightClicksOn) {
  QVSegView view;
  view.setCornerRadius(4.0f);
  view.setBackgroundColor(QColor(10, 20, 30));
  view.setIgnoreRightClick(false);
  view.setPower(true);
  view.setValue("12:34");
  view.setColorTheme(2);
  view.setSegmentDimColor(QColor(1, 2, 3));
  view.setScaleX(1.5f);
  view.setScaleY(2.5f);
  view.setShearX(0.1f);
  view.setShearY(0.2f);
  view.setStroke(true);
  view.setFreeScale(false);
  view.setGlow(true);
  view.setStrokeWidth(1.25f);

  const QByteArray data = KeyedArchiver::archivedData(view);
  const QJsonObject object = QJsonDocument::fromJson(data).object()["$objects"].toArray()[0].toObject();
  for (const char* key : {"cornerRadius", "backgroundColor", "ignoreRightClick", "SVPower", "SVContents",
                          "SVBackgroundOnColor", "SVBackgroundOffColor", "SVSegmentOnColor", "SVSegmentDimColor",
                          "SVScaleX", "SVScaleY", "SVShearX", "SVShearY", "SVStroke", "SVFreeScale", "SVGlow",
                          "SVStrokeWidth"})
    EXPECT_TRUE(object.contains(key)) << key;
  EXPECT_FALSE(object.contains("SVColorTheme"));

  KeyedUnarchiver coder(data);
  auto decoded = coder.decodeRoot<QVSegView>();
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->power());
  EXPECT_EQ(decoded->value(), "12:34");
  EXPECT_EQ(decoded->contentsWidth(), 159);
  EXPECT_EQ(decoded->segmentOnColor(), view.segmentOnColor());
  EXPECT_EQ(decoded->segmentDimColor(), QColor(1, 2, 3));
  EXPECT_EQ(decoded->backgroundOnColor().name(), view.backgroundOnColor().name());
  EXPECT_EQ(decoded->backgroundOffColor(), QColor(0, 0, 0));
  EXPECT_FLOAT_EQ(decoded->scaleX(), 1.5f);
  EXPECT_FLOAT_EQ(decoded->scaleY(), 2.5f);
  EXPECT_FLOAT_EQ(decoded->shearX(), 0.1f);
  EXPECT_FLOAT_EQ(decoded->shearY(), 0.2f);
  EXPECT_TRUE(decoded->stroke());
  EXPECT_FALSE(decoded->freeScale());
  EXPECT_TRUE(decoded->glow());
  EXPECT_FLOAT_EQ(decoded->strokeWidth(), 1.25f);
  EXPECT_FLOAT_EQ(decoded->cornerRadius(), 4.0f);
  EXPECT_EQ(decoded->backgroundColor(), QColor(10, 20, 30));
  EXPECT_TRUE(decoded->ignoreRightClick());
  EXPECT_EQ(decoded->widthPadding(), 4);
  EXPECT_FLOAT_EQ(decoded->blurRadius(), 16.0f);
}

}  // namespace
