#include "CirroluxSegView.h"

#include <QContextMenuEvent>
#include <QMenu>

#include "CXDocumentWindows.h"
#include "CXProperty.h"
#include "QVView.h"
#include "TextNumber.h"

namespace {
const QString kNotAvailable = QStringLiteral("N/A");
}

CirroluxSegView::CirroluxSegView(QWidget* parent) : QLabel(parent) {}

CirroluxSegView::~CirroluxSegView() = default;

void CirroluxSegView::setProperty(CXProperty* property) {
  if (property == property_) return;
  if (property_) disconnect(property_, nullptr, this, nullptr);
  property_ = property;
  if (!property) return;
  connect(property, &CXProperty::valueChanged, this, &CirroluxSegView::propertyChanged);
  connect(property, &CXProperty::unitChanged, this, &CirroluxSegView::propertyChanged);
  propertyChanged();
}

void CirroluxSegView::propertyChanged() {
  auto* observed = qobject_cast<CXProperty*>(sender());
  if (!observed) observed = property_;
  if (!observed) return;
  setUnit(observed->unit());
  setValue(observed);
}

void CirroluxSegView::setUnit(const QString& unit) {
  if (unit == lastUnit_) return;
  lastUnit_ = unit;
  setValue(lastValue_.data());
}

void CirroluxSegView::setValue(const QString& text) {
  const bool missing = text == kNotAvailable || text == QStringLiteral("----") ||
                       text == QStringLiteral("Uninitialized") || leadingInteger(text) == -9999;
  setText(missing ? kNotAvailable : text);
}

void CirroluxSegView::setValue(CXProperty* property) {
  if (!property) return;
  if (!property->isValid()) {
    setText(kNotAvailable);
    return;
  }
  const QString text = property->unitStringValueWithUnitShort();
  if (text == this->text()) return;
  setText(text);
  lastValue_ = property;
}

QMenu* CirroluxSegView::menuForEvent(QContextMenuEvent*) {
  auto* menu = new QMenu(QStringLiteral("Contextual Menu"), this);
  menu->setObjectName(menu->title());
  QAction* show = new QAction(QStringLiteral("Show Graph"), menu);
  connect(show, &QAction::triggered, this, &CirroluxSegView::showGraph);
  menu->addAction(show);

  if (CXDocumentWindows* windows = CXDocumentWindows::current()) {
    QMenu* graphs = nullptr;
    for (const QString& title : windows->graphWindowTitles()) {
      if (title.isEmpty()) continue;
      if (!graphs) {
        graphs = new QMenu(menu);
        graphs->setObjectName(QStringLiteral("Add To Graph Menu"));
        QAction* add = new QAction(QStringLiteral("Add To Graph"), menu);
        add->setMenu(graphs);
        menu->addAction(add);
      }
      // Each window goes to the top, so the list reads newest first.
      QAction* item = new QAction(title, graphs);
      connect(item, &QAction::triggered, this, [this, item] { addToGraph(item); });
      const QList<QAction*> existing = graphs->actions();
      graphs->insertAction(existing.isEmpty() ? nullptr : existing.first(), item);
    }
  }

  QAction* custodian = new QAction(QStringLiteral("Add To Custodian"), menu);
  connect(custodian, &QAction::triggered, this, &CirroluxSegView::addToDataCustodian);
  menu->insertAction(menu->actions().first(), custodian);
  return menu;
}

void CirroluxSegView::contextMenuEvent(QContextMenuEvent* event) {
  if (ignoreRightClick_) {
    event->ignore();
    return;
  }
  qvPopUpContextMenu(menuForEvent(event), event);
}

void CirroluxSegView::showGraph() {
  CXDocumentWindows* windows = CXDocumentWindows::current();
  if (!property_ || !windows) return;
  windows->showGraphWindow(QString(), {property_.data()}, std::nullopt, std::nullopt);
}

void CirroluxSegView::addToGraph(const QAction* item) {
  CXDocumentWindows* windows = CXDocumentWindows::current();
  if (!property_ || !windows || !item) return;
  const qsizetype index = windows->graphWindowTitles().indexOf(item->text());
  if (index < 0) return;
  windows->addPropertiesToGraphWindow(static_cast<int>(index), {property_->propertyName()});
}

void CirroluxSegView::addToDataCustodian() {
  CXDocumentWindows* windows = CXDocumentWindows::current();
  if (!property_ || !windows) return;
  windows->showDataCustodianWindow(this);
  windows->addPropertiesToDataCustodian({property_->propertyName()});
}
