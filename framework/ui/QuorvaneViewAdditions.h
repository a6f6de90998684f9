#pragma once
// Small helpers the views share: colours in keyed archives, rectangles as texts, a soft blur for
// glows and shadows, a picture of a window, and the sizes of a split view's panes saved as a list
// of rectangle texts.

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

class KeyedArchiver;
class KeyedUnarchiver;
class QSplitter;
class QWidget;

// A colour is archived as "#AARRGGBB"; no colour as null. Anything unreadable decodes to no colour.
void qvEncodeColor(KeyedArchiver& coder, const QString& key, const QColor& color);
QColor qvDecodeColor(const KeyedUnarchiver& coder, const QString& key);

// "{{x, y}, {w, h}}"; reading takes the first four numbers of the text, missing ones as 0.
QString qvStringFromRect(const QRectF& rect);
QRectF qvRectFromString(const QString& text);

// A copy of `image` (any format; the result is premultiplied ARGB32) softened by a blur that
// spreads about `radius` pixels, as a glow of that radius does; colours and alpha both spread.
QImage qvBlurred(const QImage& image, double radius);

// A picture of the window's contents alone, or a null image while it is not on screen.
QImage qvWindowImageShot(const QWidget& window);
// The same picture as premultiplied ARGB32 of the window's frame size; null when there is none.
QImage qvWindowImage(const QWidget& window);

// One rectangle text per pane, in pane order: the zero rectangle for a collapsed pane, else the
// pane's frame.
QStringList qvSaveViewRects(const QSplitter& splitter);
// Restores the panes' sizes along the splitter from such a list: an empty rectangle collapses its
// pane; panes beyond the end of a shorter list keep their sizes.
void qvRestoreViewRects(QSplitter& splitter, const QStringList& rects);
