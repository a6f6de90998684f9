#include "QVBox.h"

#include <QContextMenuEvent>

namespace {
ArchivableRegistration<QVBox> registration(QStringLiteral("QVBox"));
}

QVBox::QVBox(QWidget* parent) : QFrame(parent) { setFrameShape(QFrame::StyledPanel); }

void QVBox::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeBool(QStringLiteral("ignoreRightClick"), ignoreRightClick_);
}

void QVBox::initWithCoder(KeyedUnarchiver&) { ignoreRightClick_ = true; }

void QVBox::contextMenuEvent(QContextMenuEvent* event) {
  if (ignoreRightClick_)
    event->ignore();
  else
    QFrame::contextMenuEvent(event);
}
