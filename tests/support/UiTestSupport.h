#pragma once
// Shared by the widget tests: an offscreen grab of a widget and colour comparisons for pixel
// probes.

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdlib>

inline QImage grabImage(QWidget& widget) {
  return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

inline ::testing::AssertionResult colorNear(const QImage& image, int x, int y, const QColor& want, int tolerance = 3) {
  if (!image.valid(x, y)) return ::testing::AssertionFailure() << "(" << x << ", " << y << ") lies outside the image";
  const QColor got = image.pixelColor(x, y);
  const bool near = std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
                    std::abs(got.blue() - want.blue()) <= tolerance;
  if (near) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << got.name().toStdString()
                                       << ", expected " << want.name().toStdString();
}

// Where screenshots go: the build folder when the test run names it, else the temporary folder.
inline QString screenshotPath(const QString& fileName) {
  QString dir = qEnvironmentVariable("CIRROLUX_BUILD_DIR");
#ifdef CIRROLUX_BUILD_DIR
  if (dir.isEmpty()) dir = QStringLiteral(CIRROLUX_BUILD_DIR);
#endif
  if (dir.isEmpty()) dir = QDir::tempPath();
  dir += QStringLiteral("/screenshots");
  QDir().mkpath(dir);
  return dir + u'/' + fileName;
}
