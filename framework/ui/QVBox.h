#pragma once
// A box that always hands right clicks on to the view it sits in: the instrument panels' host
// boxes use it, so a right click on a panel reaches the window's own menu.

#include <QFrame>

#include "KeyedArchiver.h"

class QVBox : public QFrame, public Archivable {
  Q_OBJECT
 public:
  explicit QVBox(QWidget* parent = nullptr);

  bool ignoreRightClick() const { return ignoreRightClick_; }
  void setIgnoreRightClick(bool ignore) { ignoreRightClick_ = ignore; }

  QString archiveClassName() const override { return QStringLiteral("QVBox"); }
  void encodeWithCoder(KeyedArchiver& coder) const override;
  // A decoded box passes right clicks on, whatever its archive says.
  void initWithCoder(KeyedUnarchiver& coder) override;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool ignoreRightClick_ = true;
};
