#include <gtest/gtest.h>

#include <QPainter>

#include "Widgets/ui/ImageHelpers.h"

namespace {

TEST(ImageHelpers, CopyIsPremultipliedAtThePointSizeWithEveryPixelCopied) {
  QPixmap source(QSize(40, 20));
  source.setDevicePixelRatio(2.0);  // 20 by 10 points
  source.fill(Qt::transparent);
  {
    QPainter painter(&source);
    painter.fillRect(QRectF(0, 0, 10, 10), QColor(255, 0, 0, 128));
  }
  const QImage copy = copyCGImage(source);
  EXPECT_EQ(copy.size(), QSize(20, 10));
  EXPECT_EQ(copy.format(), QImage::Format_ARGB32_Premultiplied);
  const QColor half = copy.pixelColor(5, 5);
  EXPECT_NEAR(half.alpha(), 128, 2);
  EXPECT_NEAR(half.red(), 255, 3);
  EXPECT_EQ(copy.pixelColor(15, 5).alpha(), 0);
}

TEST(ImageHelpers, EmptyImageGivesAnEmptyCopy) {
  EXPECT_TRUE(copyCGImage(QImage()).isNull());
  EXPECT_TRUE(copyCGImage(QPixmap()).isNull());
}

}  // namespace
