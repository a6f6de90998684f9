#pragma once
// Probes of what a picture of a widget shows, for the tests that write screenshots: a part drawn
// in its place, the texts of the controls, pixels of a given colour.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdlib>

// How many colours a picture holds inside `area` (every pixel, up to `enough`): a part drawn there
// has edges, text or shading; a part missing, collapsed or covered by a plain fill has one or two.
inline int coloursIn(const QImage& image, const QRect& area, int enough = 64) {
  QSet<QRgb> seen;
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      seen.insert(image.pixel(x, y));
      if (seen.size() >= enough) return enough;
    }
  return int(seen.size());
}

// How many pixels of the picture inside `area` (the whole picture if empty) lie within
// `tolerance` of `colour` in each channel.
inline int pixelsNear(const QImage& image, const QColor& colour, int tolerance = 3, const QRect& area = QRect()) {
  const QRect clipped = area.isNull() ? image.rect() : area.intersected(image.rect());
  int count = 0;
  for (int y = clipped.top(); y <= clipped.bottom(); ++y)
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      const QColor got = image.pixelColor(x, y);
      if (std::abs(got.red() - colour.red()) <= tolerance && std::abs(got.green() - colour.green()) <= tolerance &&
          std::abs(got.blue() - colour.blue()) <= tolerance)
        ++count;
    }
  return count;
}

// The place of `part` in a picture of `top`.
inline QRect placeIn(const QWidget& top, const QWidget& part) {
  return QRect(part.mapTo(&top, QPoint(0, 0)), part.size());
}

// Whether the picture `image` of `top` shows `part` drawn where it sits: the part is visible, has
// a size, and its place in the picture holds at least `colours` colours.
inline ::testing::AssertionResult showsDrawn(const QImage& image, const QWidget& top, const QWidget& part,
                                              int colours = 8) {
  const QString name = part.objectName().isEmpty() ? QString::fromLatin1(part.metaObject()->className())
                                                   : part.objectName();
  if (!part.isVisibleTo(&top)) return ::testing::AssertionFailure() << name.toStdString() << " is hidden";
  const QRect place(part.mapTo(&top, QPoint(0, 0)), part.size());
  if (place.isEmpty() || !image.rect().contains(place.center()))
    return ::testing::AssertionFailure() << name.toStdString() << " lies outside the picture";
  const int found = coloursIn(image, place, colours);
  if (found >= colours) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name.toStdString() << " shows " << found << " colours in the picture, expected "
                                       << colours << " or more";
}

// The place of `part` in a picture of `top` that its ancestors leave in view (a scroll area's
// viewport, a frame that clips it), within `top`.
inline QRect placeInView(const QWidget& top, const QWidget& part) {
  QRect place = placeIn(top, part);
  for (const QWidget* w = part.parentWidget(); w && w != &top; w = w->parentWidget()) place &= placeIn(top, *w);
  return place & top.rect();
}

// Whether the picture `image` of `top` shows the texts of `top`'s controls where they sit: every
// label, button and text field with a text that lies wholly in view in `top`'s own window has its
// place drawn with the shades of anti-aliased letters (at least `colours` colours), and there is
// at least one such control. Controls in windows of their own (tool tips, pop-ups) and controls
// cut off by a scroll area or a frame are left out.
inline ::testing::AssertionResult showsTexts(const QImage& image, const QWidget& top, int colours = 4) {
  int checked = 0;
  QStringList failures;
  for (const QWidget* part : top.findChildren<QWidget*>()) {
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(part))
      text = label->text();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(part))
      text = button->text();
    else if (const auto* field = qobject_cast<const QLineEdit*>(part))
      text = field->text();
    if (text.trimmed().isEmpty() || !part->isVisibleTo(&top) || part->window() != top.window()) continue;
    const QRect place = placeIn(top, *part);
    if (place.isEmpty() || placeInView(top, *part) != place) continue;
    ++checked;
    const int found = coloursIn(image, place, colours);
    if (found < colours) failures << QStringLiteral("\"%1\" shows %2 colours").arg(text).arg(found);
  }
  if (checked == 0) return ::testing::AssertionFailure() << "no text shown";
  if (failures.isEmpty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << failures.join(QStringLiteral("; ")).toStdString();
}

