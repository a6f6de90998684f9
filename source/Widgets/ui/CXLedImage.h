#pragma once
// The activity lights of agents and upload services, drawn by name: "LED-Green", "LED-Orange",
// "LED-Red"; any other name (none yet) is an unlit grey light.

#include <QColor>
#include <QPixmap>
#include <QString>

namespace CXLedImage {

QColor colorForName(const QString& imageName);
QPixmap pixmap(const QString& imageName, int size = 16);

}  // namespace CXLedImage
