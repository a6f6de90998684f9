#pragma once
// The base of every station driver's settings pane. Inside the pane, the connection view shows
// one of three sub-panes by the agent's state: agent stopped, station connected, station not
// connected. The agent window creates the driver's pane with initWithAgent() and hosts its
// view(); a driver builds its own form in loadView() and hands the base its connection view and
// sub-panes, or keeps the plain ones the base makes.
//
// Which sub-pane: a stopped agent shows "stopped"; a running agent shows "connected" when it is a
// USB agent whose device is plugged in, else "not connected" (so a running agent without a USB
// device always shows "not connected"). A USB agent's plugging and unplugging switch between the
// last two while it runs. A USB agent shows its sub-pane at once; other agents get their first
// sub-pane at their first start or stop.
//
// An archived pane keeps its agent under "agent" (a reference to the agent its window archives).

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "Agents/WeatherAgent.h"
#include "KeyedArchiver.h"

class AgentViewController : public QObject, public Archivable {
  Q_OBJECT

 public:
  AgentViewController();
  ~AgentViewController() override;

  // Keeps the agent, loads the view and starts following the agent.
  void initWithAgent(WeatherAgent* agent);
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  // The pane (created by loadView() on first use). The agent window may take it into its own
  // layout; the controller deletes it when it goes unless the window has done so.
  QWidget* view();

  WeatherAgent* agent() const { return agent_; }
  void setAgent(WeatherAgent* agent);

  QWidget* connectionView() const { return connectionView_; }
  QWidget* agentStoppedView() const { return agentStoppedView_; }
  QWidget* stationConnectedView() const { return stationConnectedView_; }
  QWidget* stationNotConnectedView() const { return stationNotConnectedView_; }
  // The sub-pane shown in the connection view, or nullptr.
  QWidget* shownSubPane() const { return shown_; }

  // The serial port names for the driver's port menu (listing them here when the process has
  // none yet; a pane that opens asks withPortNames() instead).
  QStringList portNames() const;
  // True from a request for the ports that waits for a listing until that listing arrives (or
  // the pane stops waiting for it).
  bool isListingPorts() const { return listingPorts_; }

  // Every driver opens its own help page.
  virtual void helpButtonAction() = 0;

 protected:
  // Builds the pane. The base's: a connection view with the three plain sub-panes. A driver
  // that overrides it builds its form, then calls setConnectionView() and the sub-pane setters
  // for the views of its form (those it leaves out keep the plain ones).
  virtual QWidget* loadView();
  // Starts following the agent and shows the first sub-pane where one is due.
  virtual void awakeFromNib();
  // The agent's `key` ("isRunning" or "devicePluggedIn") changed to `value`. A driver pane
  // that uses the connection view for views of its own replaces it.
  virtual void observeValueForKeyPath(const QString& key, bool value);

  // A page of the user guide: "<guide>/doku.php?<page>", the guide's address being the user
  // default "UserGuideAddress" without its trailing slashes.
  static QUrl userGuidePage(const QString& page);

  // Lists the machine's serial ports on a worker thread (QVSerialManager::listAvailablePorts),
  // so that the window opening the pane does not wait for it: `arrived` gets them on the main
  // thread while the pane lives, unless the pane asked again or cancelled since. The process's
  // port names (WeatherAgent::portNames()) take the listing if they had none yet.
  void listPortsInBackground(std::function<void(const QMap<QString, QString>& ports)> arrived);
  // Hands `ready` the port names for the driver's menu: at once when the process has them
  // already, else from listPortsInBackground(). What the user chose meanwhile is the pane's to
  // keep: `ready` runs when the names are there, whatever was chosen since.
  void withPortNames(std::function<void(const QStringList& names)> ready);
  // Forgets a listing asked for that has not arrived.
  void cancelPortListing();

  void setConnectionView(QWidget* view) { connectionView_ = view; }
  void setAgentStoppedView(QWidget* view) { agentStoppedView_ = view; }
  void setStationConnectedView(QWidget* view) { stationConnectedView_ = view; }
  void setStationNotConnectedView(QWidget* view) { stationNotConnectedView_ = view; }

 private:
  void makePlainViews(QWidget* pane);
  void show(QWidget* subPane);
  void stopObserving();

  QPointer<QWidget> connectionView_;
  QPointer<QWidget> agentStoppedView_;
  QPointer<QWidget> stationConnectedView_;
  QPointer<QWidget> stationNotConnectedView_;
  QPointer<WeatherAgent> agent_;
  QPointer<QWidget> view_;
  // Keeps the sub-panes that are not shown.
  QPointer<QWidget> shelf_;
  QPointer<QWidget> shown_;
  QList<QMetaObject::Connection> observations_;
  bool listingPorts_ = false;
  quint64 portListing_ = 0;  // the request the next answer must belong to
};
