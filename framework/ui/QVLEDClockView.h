#pragma once
// The LED clock's own view: it holds the displays and indicators and offers the clock's menu of
// colours and 12- or 24-hour style on a right click.

#include <QPointer>

#include "QVView.h"

class QAction;
class QVLEDClockViewController;

class QVLEDClockView : public QVView {
  Q_OBJECT
 public:
  explicit QVLEDClockView(QVLEDClockViewController* controller, QWidget* parent = nullptr);

  QVLEDClockViewController* myViewController() const;

  // Nothing when the controller allows no menu; else "Color" and "Style" with their submenus.
  QMenu* menuForEvent(QContextMenuEvent* event) override;

  void setColorThemeFromMenu(QAction* item);
  void setStyleFromMenu(QAction* item);
  void setAlarmFromMenu(QAction*) {}

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QVLEDClockViewController> controller_;
};
