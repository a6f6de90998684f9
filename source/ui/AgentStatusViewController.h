#pragma once
// The agent status pane of the agent window: the agent's progress, how long it has run, its
// status text, its connection statistics, the time of its last good exchange, its activity light
// and the station's picture, following the agent's change signals.
//
// Formats: the running time is "H:MM:SS" ("N days, H:MM:SS" from one day on), counted from the
// agent's start time while it runs and empty while it is stopped; the connections read
// "<good> of <all> connections succeeded (<percent>%)" (whole percents without decimals, else
// one decimal), empty before the first exchange; the last connection time is in the locale's
// short date and time form.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "Agents/WeatherAgent.h"

class QGroupBox;
class QLabel;
class QProgressBar;
class QWidget;

class AgentStatusViewController : public QObject {
  Q_OBJECT
 public:
  explicit AgentStatusViewController(WeatherAgent* agent);
  ~AgentStatusViewController() override;
  AgentStatusViewController(const AgentStatusViewController&) = delete;
  AgentStatusViewController& operator=(const AgentStatusViewController&) = delete;

  QWidget* view() const { return view_; }
  WeatherAgent* agent() const { return agent_; }
  void setAgent(WeatherAgent* agent);
  QLabel* agentImage() const { return agentImage_; }
  void setAgentImage(QLabel* image) { agentImage_ = image; }

  QProgressBar* agentIndicator() const { return agentIndicator_; }
  QLabel* agentRunningTimeField() const { return agentRunningTimeField_; }
  QLabel* agentStatus() const { return agentStatus_; }
  QLabel* agentConnections() const { return agentConnections_; }
  QLabel* agentLastConnectionTime() const { return agentLastConnectionTime_; }
  QGroupBox* agentBox() const { return agentBox_; }
  QLabel* ledImage() const { return ledImage_; }
  QString ledImageName() const { return ledImageName_; }

  static QString runningTimeText(qint64 seconds);
  static QString connectionsText(quint64 successful, quint64 total, double percent);

 private:
  void loadView();
  void awakeFromNib();
  void follow();
  void refreshRunningTime();
  void refreshConnections();
  void setLed(const QString& imageName);

  QPointer<WeatherAgent> agent_;
  QList<QMetaObject::Connection> connections_;
  QPointer<QWidget> view_;
  QProgressBar* agentIndicator_ = nullptr;
  QLabel* agentRunningTimeField_ = nullptr;
  QLabel* agentStatus_ = nullptr;
  QLabel* agentConnections_ = nullptr;
  QLabel* agentLastConnectionTime_ = nullptr;
  QGroupBox* agentBox_ = nullptr;
  QLabel* ledImage_ = nullptr;
  QLabel* agentImage_ = nullptr;
  QString ledImageName_;
  QTimer clock_;
};
