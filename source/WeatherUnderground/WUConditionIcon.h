#pragma once
// The picture of the present weather for a Weather Underground data source: the icon the
// service's reply names, fetched while the weather text names a sky the application knows
// (WeatherConverter::forecastImageFromString). The instrument window shows the bytes it
// delivers; until a fetch succeeds it keeps what it shows.
//
// The reply's address is outside input: only http and https addresses are fetched, through the
// project's HTTP operation (asynchronous, with a time-out), and an answer longer than
// kMaximumIconBytes is dropped. One fetch at a time; a newer address cancels the one in flight.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "HTTPOperation.h"

class WUAgent;

class WUConditionIcon : public QObject, public HTTPOperationDelegate {
  Q_OBJECT

 public:
  static constexpr qint64 kMaximumIconBytes = 256 * 1024;
  static constexpr double kTimeoutSeconds = 10.0;

  // Follows the agent's weather text and icon address from now on (and looks at them at once).
  explicit WUConditionIcon(WUAgent& agent, QObject* parent = nullptr);
  ~WUConditionIcon() override;

  // The bytes of the last icon fetched (an image file as the server sent it), or empty.
  QByteArray iconData() const { return iconData_; }
  QString iconAddress() const { return iconAddress_; }
  bool isFetching() const { return operation_ != nullptr; }

  static bool isFetchableAddress(const QString& address);

  void connectionDidComplete(HTTPOperation& operation, const OptionalError& error) override;

 signals:
  void iconDataChanged(const QByteArray& data);

 private:
  void scheduleUpdate();
  void update();
  void cancelFetch();

  QPointer<WUAgent> agent_;
  std::shared_ptr<HTTPOperation> operation_;
  QString fetchingAddress_;
  QString iconAddress_;
  QByteArray iconData_;
  bool updateScheduled_ = false;
};
