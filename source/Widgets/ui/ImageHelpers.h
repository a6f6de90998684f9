#pragma once
// Image helpers the instrument views share.

#include <QImage>
#include <QPixmap>

// A new bitmap of the image's size in device-independent pixels, 8 bits per component with
// premultiplied alpha (ARGB32 premultiplied, the byte order of the host), holding the whole image
// copied over a transparent start at full opacity. The caller owns the copy.
QImage copyCGImage(const QImage& image);
QImage copyCGImage(const QPixmap& pixmap);
