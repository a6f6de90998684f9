#pragma once
// The sharing status panes: one per upload service, shown in the agent window's sharing view.
// A pane shows its service's progress, status text, upload statistics, last upload time and
// activity light, following the service's change signals. It opens in its stopped look (red
// light, empty indicator, "No uploads have happened yet.") and goes back to the red light and
// the empty indicator the moment the agent stops, before the services' own stop texts arrive.
//
// The statistics read "<good> of <all> uploads succeeded (<percent>%)" with the service's
// formatted percentage, and the last upload time is the date and time of the last good upload in
// the locale's short form, empty while there was none.
//
// Every pane is made for an agent (there is no pane without one); the agent is kept by a guarded
// reference, as the window that owns the agent outlives its panes. A service the agent replaces
// is followed from then on.
//
// Each upload service names its pane in its row of uploadServices(); create() makes the pane of
// that name, one class for every service: the row gives the service it shows and its view's name
// (the pane's name without "Controller": "WUStatusViewController" loads "WUStatusView").

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "Agents/WeatherAgent.h"

class QLabel;
class QProgressBar;
class QWidget;
class ServiceController;

class StatusViewController : public QObject {
  Q_OBJECT
 public:
  // The pane named `className` (a row's statusViewControllerClass()) for `agent`; none for a name
  // no row of uploadServices() gives its pane.
  static std::unique_ptr<StatusViewController> create(const QString& className, WeatherAgent* agent);
  ~StatusViewController() override;
  StatusViewController(const StatusViewController&) = delete;
  StatusViewController& operator=(const StatusViewController&) = delete;

  QWidget* view() const { return view_; }
  QString nibName() const { return nibName_; }
  WeatherAgent* agent() const { return agent_; }
  // The service this pane shows (none once the agent is gone).
  ServiceController* service() const;

  QProgressBar* indicator() const { return indicator_; }
  QLabel* status() const { return status_; }
  QLabel* uploads() const { return uploads_; }
  QLabel* lastUploadTime() const { return lastUploadTime_; }
  QLabel* ledImage() const { return ledImage_; }
  // The name of the light shown ("LED-Red", ...).
  QString ledImageName() const { return ledImageName_; }

  static QString noUploadsText();
  static QString uploadsText(const ServiceController& service);
  static QString lastUploadText(const ServiceController& service);

 private:
  // Loads the view named `nibName` (its object name) for `agent`, showing the service of the row
  // whose archive key is `serviceKey`, in its initial texts and stopped look.
  StatusViewController(const QString& serviceKey, const QString& nibName, WeatherAgent* agent);

  // The initial texts and the stopped look; starts following the agent and its service.
  void awakeFromNib();

  void loadView();
  void observeValueForKeyPath(const QString& key, bool newValue);
  void followService();
  void setLed(const QString& imageName);
  void setIndicator(double progress);

  QString nibName_;
  QString serviceKey_;  // the archive key of the service shown
  QPointer<WeatherAgent> agent_;
  QPointer<ServiceController> followed_;
  QList<QMetaObject::Connection> serviceConnections_;
  QPointer<QWidget> view_;
  QProgressBar* indicator_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* uploads_ = nullptr;
  QLabel* lastUploadTime_ = nullptr;
  QLabel* ledImage_ = nullptr;
  QString ledImageName_;
};
