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
  CXPropertyWindowActions::addTo(*menu, *this, [this] { return property_.data(); });
  return menu;
}

void CirroluxSegView::contextMenuEvent(QContextMenuEvent* event) {
  if (ignoreRightClick_) {
    event->ignore();
    return;
  }
  qvPopUpContextMenu(menuForEvent(event), event);
}

void CirroluxSegView::showGraph() { CXPropertyWindowActions::showGraph(property_.data()); }

void CirroluxSegView::addToGraph(const QAction* item) {
  if (item) CXPropertyWindowActions::addToGraph(property_.data(), item->text());
}

void CirroluxSegView::addToDataCustodian() { CXPropertyWindowActions::addToDataCustodian(property_.data(), this); }
