#pragma once
// The base of a driver's instrument panel: one view of gauges and value fields, each bound to one
// property of the agent when the view loads. The bound views follow their properties on their
// own; the controller observes nothing. The panel hands right clicks on to the window's
// background, whose menu switches the picture; the gauges and fields keep their own menus.
//
// Archive: the agent under "agent" (a reference to the agent its agent window archives). A panel
// decoded without one is a panel without an agent: every gauge and field stays unbound.

#include <QObject>
#include <QPointer>
#include <QString>

#include "Agents/WeatherAgent.h"
#include "KeyedArchiver.h"
#include "QVView.h"

class CXProperty;
class CirroluxSegView;
class QWidget;

class CXInstrumentViewController : public QObject, public Archivable {
  Q_OBJECT
 public:
  CXInstrumentViewController();
  ~CXInstrumentViewController() override;

  // Keeps the agent and loads the view (binding its gauges and fields).
  void initWithAgent(WeatherAgent* agent);
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  WeatherAgent* agent() const { return agent_; }
  // The panel, made and bound on first use. Whoever places it may parent it; the controller
  // deletes it when it goes unless that parent has done so.
  QVView* view();
  bool isViewLoaded() const { return view_ != nullptr; }

 protected:
  // Builds the panel with its gauges and fields (not yet bound).
  virtual QVView* loadView() = 0;
  // The view ignores right clicks; a driver then binds each gauge and field in its table's order.
  virtual void awakeFromNib();
  // The agent's property of `key`; none without an agent or for a key it lacks.
  CXProperty* agentProperty(const QString& key) const;

  // The parts the panels share, so that every family's panel looks alike.
  static CirroluxSegView* makeValueField(QWidget* parent);
  // A caption over a field, as one small column.
  static QWidget* captioned(const QString& caption, QWidget* field, QWidget* parent);
  static QVView* makePanel();

 private:
  QPointer<WeatherAgent> agent_;
  QPointer<QVView> view_;
};
