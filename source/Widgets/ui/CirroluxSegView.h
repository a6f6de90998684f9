#pragma once
// The value field of the instrument panels: one line showing a property's value with its short
// unit, following every change of value and unit, and "N/A" whenever there is nothing sound to
// show. Its context menu opens the property in a graph or in the data custodian.

#include <QLabel>
#include <QPointer>

#include "CXProperty.h"

class QAction;
class QMenu;

class CirroluxSegView : public QLabel {
  Q_OBJECT
 public:
  explicit CirroluxSegView(QWidget* parent = nullptr);
  ~CirroluxSegView() override;

  // QObject's own dynamic properties stay reachable beside the bound station property.
  using QObject::property;
  using QObject::setProperty;

  // Binds the field (nullptr unbinds); a valid property shows at once.
  void setProperty(CXProperty* property);
  CXProperty* property() const { return property_; }

  // "N/A" for the texts "N/A", "----", "Uninitialized" and any text whose integer value is
  // -9999; any other text as it is.
  void setValue(const QString& text);
  // The property's short-unit value text, or "N/A" while it is not valid; nullptr does nothing.
  void setValue(CXProperty* property);
  // A new unit redraws the last shown property in it.
  void setUnit(const QString& unit);

  bool ignoreRightClick() const { return ignoreRightClick_; }
  void setIgnoreRightClick(bool ignore) { ignoreRightClick_ = ignore; }

  // "Add To Custodian", "Show Graph" and, while titled graph windows are open, "Add To Graph"
  // with one item per window (the caller owns the menu).
  QMenu* menuForEvent(QContextMenuEvent* event);

  void showGraph();
  void addToGraph(const QAction* item);
  void addToDataCustodian();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void propertyChanged();

  QString lastUnit_;
  QPointer<CXProperty> lastValue_;
  bool ignoreRightClick_ = false;
  QPointer<CXProperty> property_;
};
