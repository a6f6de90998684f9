#include "WUConditionIcon.h"

#include <QTimer>
#include <QUrl>

#include "CXProperty.h"
#include "QVLog.h"
#include "WUAgent.h"
#include "WeatherConverter.h"

WUConditionIcon::WUConditionIcon(WUAgent& agent, QObject* parent) : QObject(parent), agent_(&agent) {
  connect(&agent, &WUAgent::iconURLChanged, this, &WUConditionIcon::scheduleUpdate);
  if (CXProperty* weather = agent.propertyForKey(QStringLiteral("weather")))
    connect(weather, &CXProperty::stringValueChanged, this, &WUConditionIcon::scheduleUpdate);
  update();
}

void WUConditionIcon::scheduleUpdate() {
  // A reply changes the address and the text one after the other; the icon is chosen once both
  // are in.
  if (updateScheduled_) return;
  updateScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    updateScheduled_ = false;
    update();
  });
}

WUConditionIcon::~WUConditionIcon() { cancelFetch(); }

bool WUConditionIcon::isFetchableAddress(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

void WUConditionIcon::update() {
  if (!agent_) return;
  const CXProperty* weather = agent_->propertyForKey(QStringLiteral("weather"));
  if (!weather || !weather->isValid()) return;
  if (WeatherConverter::forecastImageFromString(weather->stringValue()).isEmpty()) return;
  const QString address = agent_->iconURL();
  if (address.isEmpty() || address == iconAddress_ || address == fetchingAddress_) return;
  if (!isFetchableAddress(address)) {
    QVLog::log(QVLog::kDebug, QStringLiteral("Condition icon not fetched: not a web address"),
               "Weather Underground Agent");
    return;
  }
  cancelFetch();
  auto operation = std::make_shared<HTTPOperation>(QUrl(address, QUrl::StrictMode));
  operation->setTimeoutInterval(kTimeoutSeconds);
  operation->setMaximumResponseSize(kMaximumIconBytes);
  operation->setDelegate(this);
  operation_ = operation;
  fetchingAddress_ = address;
  operation->start();
}

void WUConditionIcon::cancelFetch() {
  if (!operation_) return;
  const std::shared_ptr<HTTPOperation> operation = std::move(operation_);
  fetchingAddress_.clear();
  operation->setDelegate(nullptr);
  operation->cancel();
}

void WUConditionIcon::connectionDidComplete(HTTPOperation& operation, const OptionalError& error) {
  if (&operation != operation_.get()) return;
  const std::shared_ptr<HTTPOperation> finished = std::move(operation_);
  const QString address = fetchingAddress_;
  fetchingAddress_.clear();
  finished->setDelegate(nullptr);
  if (error || finished->responseBody().isEmpty()) {
    QVLog::log(QVLog::kDebug,
               QStringLiteral("Condition icon not fetched: %1")
                   .arg(error ? error->localizedDescription() : QStringLiteral("empty answer")),
               "Weather Underground Agent");
    return;
  }
  iconAddress_ = address;
  iconData_ = finished->responseBody();
  emit iconDataChanged(iconData_);
}
