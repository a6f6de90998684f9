#pragma once
// The plain view most of the framework's views build on: it fills its bounds with a background
// colour in a rounded rectangle and, unless told otherwise, hands right clicks on to the view it
// sits in, so that a panel of many small views still shows the panel's own context menu.

#include <QColor>
#include <QWidget>

#include "KeyedArchiver.h"

class QMenu;
class QContextMenuEvent;

class QVView : public QWidget, public Archivable {
  Q_OBJECT
 public:
  explicit QVView(QWidget* parent = nullptr);
  ~QVView() override;

  float cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(float radius) { cornerRadius_ = radius; }
  // Stored and archived; the view never draws a border.
  float borderWidth() const { return borderWidth_; }
  void setBorderWidth(float width) { borderWidth_ = width; }
  // An invalid colour means no fill.
  QColor backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const QColor& color) { backgroundColor_ = color; }
  bool ignoreRightClick() const { return ignoreRightClick_; }
  void setIgnoreRightClick(bool ignore) { ignoreRightClick_ = ignore; }

  // The view's own context menu for a right click (the caller owns it), or nullptr for none; a
  // view without a menu lets the click go on to the view it sits in.
  virtual QMenu* menuForEvent(QContextMenuEvent* event);

  // Archivable
  QString archiveClassName() const override { return QStringLiteral("QVView"); }
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // The rounded background (nothing without a background colour).
  void drawBackground(QPainter& painter) const;

 private:
  float borderWidth_ = 0.0f;
  float cornerRadius_ = 0.0f;
  QColor backgroundColor_;
  bool ignoreRightClick_ = true;
};

// Shows `menu` (owned by the caller until now; it deletes itself once closed) at the event's place
// without blocking the event loop, and accepts the event.
void qvPopUpContextMenu(QMenu* menu, QContextMenuEvent* event);
