#include "QVLEDClockView.h"

#include <QMenu>

#include "QVLEDClockViewController.h"
#include "QVSegView.h"
#include "QVTextView.h"

QVLEDClockView::QVLEDClockView(QVLEDClockViewController* controller, QWidget* parent)
    : QVView(parent), controller_(controller) {
  // The clock's right clicks open its own menu.
  setIgnoreRightClick(false);
}

QVLEDClockViewController* QVLEDClockView::myViewController() const { return controller_; }

QMenu* QVLEDClockView::menuForEvent(QContextMenuEvent*) {
  if (!controller_ || !controller_->allowContextMenu()) return nullptr;
  auto* menu = new QMenu(QStringLiteral("LED Clock Menu"), this);
  menu->setObjectName(menu->title());
  // A submenu shows its item's title; its own name is kept as the object name.

  auto* colors = new QMenu(menu);
  colors->setObjectName(QStringLiteral("LED Clock Color Menu"));
  const QStringList names = QVLEDClockViewController::clockThemeNames();
  for (int tag = 0; tag < names.size(); ++tag) {
    QAction* item = colors->addAction(names[tag]);
    item->setData(tag);
    connect(item, &QAction::triggered, this, [this, item] { setColorThemeFromMenu(item); });
  }
  QAction* color = menu->addAction(QStringLiteral("Color"));
  color->setMenu(colors);

  auto* styles = new QMenu(menu);
  styles->setObjectName(QStringLiteral("LED Clock Style Menu"));
  for (const QString& title : {QStringLiteral("12 Hour Clock"), QStringLiteral("24 Hour Clock")}) {
    QAction* item = styles->addAction(title);
    connect(item, &QAction::triggered, this, [this, item] { setStyleFromMenu(item); });
  }
  QAction* style = menu->addAction(QStringLiteral("Style"));
  style->setMenu(styles);
  return menu;
}

void QVLEDClockView::setColorThemeFromMenu(QAction* item) {
  if (controller_ && item) controller_->setColorTheme(item->data().toInt());
}

void QVLEDClockView::setStyleFromMenu(QAction* item) {
  if (controller_ && item) controller_->setTwentyFourHourClock(item->text() != QStringLiteral("12 Hour Clock"));
}

void QVLEDClockView::resizeEvent(QResizeEvent*) {
  if (!controller_) return;
  // The time on the left, the two indicators stacked at the right.
  const int w = width();
  const int h = height();
  const int pad = std::max(2, h / 14);
  const int indicatorWidth = std::max(10, w / 7);
  const int mainWidth = std::max(1, w - indicatorWidth - 3 * pad);
  if (QVSegView* main = controller_->hoursMinutesAndSeconds()) main->setGeometry(pad, pad, mainWidth, h - 2 * pad);
  if (QVSegView* short_ = controller_->hoursAndMinutes()) short_->setGeometry(pad, pad, mainWidth, h - 2 * pad);
  const int x = 2 * pad + mainWidth;
  const int indicatorHeight = std::max(1, (h - 3 * pad) / 2);
  if (QVTextView* pm = controller_->amPmView()) pm->setGeometry(x, pad, indicatorWidth, indicatorHeight);
  if (QVTextView* al = controller_->alarmView())
    al->setGeometry(x, 2 * pad + indicatorHeight, indicatorWidth, indicatorHeight);
}
