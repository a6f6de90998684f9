#include "WeatherAgent.h"

#include <QCoreApplication>
#include <QDynamicPropertyChangeEvent>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "AgentDescriptions.h"
#include "ArchiveStore.h"
#include "CXHeartbeat.h"
#include "CXProperty.h"
#include "Clock.h"
#include "DBManager.h"
#include "MainThread.h"
#include "QVDateUtilities.h"
#include "QVLog.h"
#include "QVSysInfo.h"
#include "QVSystemVersion.h"
#include "SerialPortNames.h"
#include "StationDriverDescriptor.h"
#include "WeatherReporter.h"

namespace {

const char kComponent[] = "Weather Agent";

std::atomic<quint32> nextUniqueIdentifier{1};

QDateTime startOfToday() { return QVDate::dateAtStartOfDay(Clock::now()); }

// The application's short version; the build number is the same text until builds are numbered.
QString applicationShortVersion() { return QCoreApplication::applicationVersion(); }
QString applicationBuildNumber() { return QCoreApplication::applicationVersion(); }

// Calls `action` for each service whose share switch is on, in the upload-service order.
template <typename Action>
void forEachEnabledService(const WeatherAgent& agent, Action action) {
  const QList<UploadService*> all = agent.services();
  const QList<bool> switches = agent.shareSwitches();
  for (qsizetype i = 0; i < all.size(); ++i)
    if (switches[i] && all[i]) action(*all[i]);
}

double percentOf(quint64 successes, quint64 total) {
  return total == 0 ? 0.0 : static_cast<double>(successes) / static_cast<double>(total) * 100.0;
}

}  // namespace

const QString WeatherAgent::kEmulationSerialPortName = SerialPortNames::emulationPortName();

WeatherAgent::WeatherAgent()
    : agentCode_(QString()),
      services_(uploadServices().size()),
      uniqueIdentifier_(nextUniqueIdentifier.fetch_add(1)),
      className_(QStringLiteral("WeatherAgent")) {
  for (const UploadServiceDescriptor& row : uploadServices()) {
    mirror(row.archiveKey, QVariant::fromValue<QObject*>(nullptr));
    mirror(row.shareKey, false);
  }
}

void WeatherAgent::operator delete(WeatherAgent* agent, std::destroying_delete_t) {
  // The plug-ins are told while the driver is whole; the manager stays (empty) until the
  // destructor, so a plug-in may still look at it from willUnload.
  if (agent->plugInManager_) agent->plugInManager_->unloadPlugIns();
  void* storage = dynamic_cast<void*>(agent);
  agent->~WeatherAgent();  // virtual: the driver's destructor, then the bases'
  ::operator delete(storage);
}

WeatherAgent::~WeatherAgent() {
  if (hourObserver_) NotificationCenter::defaultCenter().removeObserver(hourObserver_);
  // Services first: they refer back to the agent while they stop.
  for (UploadService* service : services())
    if (service) service->stop();
  // Empty by now for an agent that was deleted (see operator delete).
  plugInManager_.reset();
  logMessage(QVLog::kDebug, QStringLiteral("Deallocating %1").arg(className_));
}

QString WeatherAgent::logComponent() const { return QString::fromLatin1(kComponent); }

// ---------------------------------------------------------------------------------------------
// Identity

const StationDriverDescriptor& WeatherAgent::driverDescriptor() const {
  static const StationDriverDescriptor kNoDriver;
  // The dynamic type: a brand that derives from another driver has a row of its own.
  const StationDriverDescriptor* row = StationDriverRegistry::instance().descriptorForType(typeid(*this));
  return row ? *row : kNoDriver;
}

QString WeatherAgent::archiveClassName() const { return driverDescriptor().className; }
QStringList WeatherAgent::instrumentWindowClasses() const { return driverDescriptor().instrumentWindowClasses; }
QString WeatherAgent::agentName() const { return driverDescriptor().agentName; }
QString WeatherAgent::agentDescription() const { return driverDescriptor().agentDescription; }
QString WeatherAgent::agentImage() const { return driverDescriptor().agentImage; }
QString WeatherAgent::viewControllerClass() const { return driverDescriptor().viewControllerClass; }

void WeatherAgent::logMessage(int level, const QString& message) const {
  QVLog::log(level, message, logSource(logComponent()).toUtf8().constData());
}

QString WeatherAgent::logSource(const QString& component) const {
  const QString site = siteName().value_or(QString());
  return QStringLiteral("%1 [%2]").arg(component, site.isEmpty() ? stationName() : site);
}

// ---------------------------------------------------------------------------------------------
// Initialisation

void WeatherAgent::initCommon() {
  // The driver is whole by now; its destructor's base part cannot ask for its class any more.
  className_ = QString::fromLatin1(metaObject()->className());
  setSuccessfulTransactions(0);
  setFailedTransactions(0);
  setLastSuccessfulTransaction(std::nullopt);
  setLastPushTime(std::nullopt);
  setMinMaxResetTime(QVDate::dateAtStartOfDay(QVDate::dateByAddingDays(Clock::now(), 1)));
  setIsRunning(false);
  setSendDeltas(true);
  if (agentCode_.get().isEmpty()) agentCode_.set(QStringLiteral("AGNT"));
  if (const QString& code = driverDescriptor().cwopStationCode; !code.isEmpty()) setCwopStationCode(code);
  if (!hourObserver_) {
    hourObserver_ = NotificationCenter::defaultCenter().addObserver(
        kCirroluxOneHourNotification, nullptr, [this](const Notification& note) { topOfTheHour(note); }, this);
  }
}

bool WeatherAgent::initWithDB(DBManager* db) {
  initCommon();
  setDb(db);
  createServices();
  setPollInterval(10.0);
  setUuid(generateUUID());
  return true;
}

void WeatherAgent::createServices() {
  const std::vector<UploadServiceDescriptor>& rows = uploadServices();
  for (size_t i = 0; i < rows.size(); ++i) {
    std::unique_ptr<UploadService> service(rows[i].factory());
    service->initWithAgent(this);
    installService(i, std::move(service));
  }
  announceServices();
}

void WeatherAgent::announceServices() {
  const std::vector<UploadServiceDescriptor>& rows = uploadServices();
  for (size_t i = 0; i < rows.size(); ++i) {
    mirror(rows[i].archiveKey, QVariant::fromValue<QObject*>(services_[i].service.get()));
    emit serviceChanged(rows[i].archiveKey);
  }
  emit servicesChanged();
}

void WeatherAgent::createPlugInManager() {
  std::unique_ptr<AgentPlugInManager> manager = makeAgentPlugInManager();
  manager->initWithAgent(this);
  plugInManager_ = std::move(manager);
  emit plugInManagerChanged();
}

void WeatherAgent::decodePlugInManager(KeyedUnarchiver& coder) {
  plugInManager_ = coder.decodeOwnedObject<AgentPlugInManager>(QStringLiteral("plugInManager"));
  if (plugInManager_ && plugInManager_->agent() != this) {
    // Only a damaged document gives the manager another agent (or none); its plug-ins were made
    // for that one, so they go now, while it still exists, and this agent gets fresh ones.
    logMessage(QVLog::kError, QStringLiteral("The document's plug-in manager belongs to another agent; its plug-ins "
                                             "start afresh"));
    plugInManager_.reset();
  }
  if (!plugInManager_)
    createPlugInManager();
  else
    emit plugInManagerChanged();
}

void WeatherAgent::setPlugInManager(std::unique_ptr<AgentPlugInManager> manager) {
  if (plugInManager_ == manager) return;
  plugInManager_ = std::move(manager);
  emit plugInManagerChanged();
}

QString WeatherAgent::generateUUID() {
  // QUuid's text is lower case in braces; the agent's identity is the bare upper-case form.
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void WeatherAgent::encodeWithCoder(KeyedArchiver& coder) const {
  const auto encodeText = [&coder](const QString& key, const std::optional<QString>& text) {
    if (text)
      coder.encodeString(key, *text);
    else
      coder.encodeValue(key, QVariant());
  };
  coder.encodeDate(QStringLiteral("startTime"), startTime());
  coder.encodeDate(QStringLiteral("stopTime"), stopTime());
  const std::vector<UploadServiceDescriptor>& rows = uploadServices();
  for (size_t i = 0; i < rows.size(); ++i) {
    coder.encodeObject(rows[i].archiveKey, services_[i].service.get());
    coder.encodeBool(rows[i].shareKey, services_[i].share);
  }
  // What the services keep under keys of the agent's own (the FTP upload's choices).
  for (const ServiceSlot& slot : services_)
    if (slot.service) slot.service->encodeAgentKeys(coder);
  encodeText(QStringLiteral("siteName"), siteName());
  encodeText(QStringLiteral("siteLocation"), siteLocation());
  encodeText(QStringLiteral("siteLongitude"), siteLongitude());
  encodeText(QStringLiteral("siteLatitude"), siteLatitude());
  encodeText(QStringLiteral("siteElevation"), siteElevation());
  coder.encodeString(QStringLiteral("uuid"), uuid());
  coder.encodeDouble(QStringLiteral("pollInterval"), pollInterval());
  coder.encodeObject(QStringLiteral("plugInManager"), plugInManager_.get());
}

void WeatherAgent::initWithCoder(KeyedUnarchiver& coder) {
  initCommon();

  // The identity comes first, so that services moving their secrets into the credential store
  // know the account they belong to. A missing or empty identity is replaced once.
  QString identity = coder.decodeString(QStringLiteral("uuid"), QStringLiteral(""));
  if (identity.isEmpty()) identity = generateUUID();
  setUuid(identity);

  setStartTime(coder.decodeDate(QStringLiteral("startTime")));
  setStopTime(coder.decodeDate(QStringLiteral("stopTime")));

  // Each service in the table's order: its object (a fresh one when the archive has none), its
  // switch, and then what older versions kept of its settings in the agent's own keys.
  const std::vector<UploadServiceDescriptor>& rows = uploadServices();
  for (size_t i = 0; i < rows.size(); ++i) {
    std::unique_ptr<UploadService> service = rows[i].decode(coder, rows[i].archiveKey);
    if (!service) {
      service.reset(rows[i].factory());
      service->initWithAgent(this);
    } else if (service->agent() != this) {
      // The archive's back reference names this agent; only a damaged archive lacks it.
      service->setAgent(this);
    }
    service->setAccount(identity);
    services_[i].share = coder.decodeBool(rows[i].shareKey, false);
    mirror(rows[i].shareKey, services_[i].share);
    UploadService& installed = *service;
    // The station code the driver set in initCommon goes to the service here.
    installService(i, std::move(service));
    installed.takeLegacySettings(coder);
  }
  announceServices();

  // Then what the services keep under the agent's own keys (the FTP upload's choices).
  for (const ServiceSlot& slot : services_)
    if (slot.service) slot.service->decodeAgentKeys(coder);

  // Name and location: an empty text means no value. The other site texts keep an empty text.
  const auto nameLike = [&coder](const char* key) -> std::optional<QString> {
    const QString text = coder.decodeString(QString::fromLatin1(key), QStringLiteral(""));
    if (text.isEmpty()) return std::nullopt;
    return text;
  };
  setSiteName(nameLike("siteName"));
  setSiteLocation(nameLike("siteLocation"));
  setSiteLongitude(coder.decodeString(QStringLiteral("siteLongitude"), QStringLiteral("")));
  setSiteLatitude(coder.decodeString(QStringLiteral("siteLatitude"), QStringLiteral("")));
  setSiteElevation(coder.decodeString(QStringLiteral("siteElevation"), QStringLiteral("")));

  // A missing interval reads as 0; anything under a second (or not a number) is the default.
  const double interval = coder.decodeDouble(QStringLiteral("pollInterval"), 0.0);
  setPollInterval(interval >= 1.0 ? interval : 10.0);
}

CXProperty* WeatherAgent::addProperty(std::unique_ptr<CXProperty> property) {
  if (!property) return nullptr;
  const auto [held, added] = propertyBook_.add(std::move(property));
  if (added) announceProperties();
  return held;
}

void WeatherAgent::announceProperties() {
  emit propertiesChanged();
  emit weatherPropertiesChanged();
  emit propertiesDictionaryChanged();
}

CXProperty* WeatherAgent::setProperty(std::unique_ptr<CXProperty> property) {
  if (!property) return nullptr;
  if (db_) db_->createDatabaseTableForProperty(*property);
  return addProperty(std::move(property));
}

CXProperty* WeatherAgent::decodeProperty(KeyedUnarchiver& coder, std::unique_ptr<CXProperty> fresh) {
  if (!fresh) return nullptr;
  if (std::unique_ptr<CXProperty> archived = archivedProperty(&coder, fresh->propertyName()))
    return addProperty(std::move(archived));
  return addProperty(std::move(fresh));
}

std::unique_ptr<CXProperty> WeatherAgent::archivedProperty(KeyedUnarchiver* coder, const QString& key) {
  if (!coder) return nullptr;
  std::unique_ptr<CXProperty> archived = coder->decodeOwnedObject<CXProperty>(key);
  if (archived && archived->propertyName() == key) return archived;
  return nullptr;
}

void WeatherAgent::encodeProperties(KeyedArchiver& coder) const {
  for (const CXProperty* property : properties()) coder.encodeObject(property->propertyName(), property);
}

CXProperty* WeatherAgent::propertyForKey(const QString& key) const {
  return propertyBook_.find(key);
}

void WeatherAgent::setupScripting() {
  for (CXProperty* property : properties()) property->setScriptingContainer(this);
}

void WeatherAgent::setToEnglishUnits() {
  for (CXProperty* property : properties()) property->setToEnglishUnit();
}

void WeatherAgent::setToMetricUnits() {
  for (CXProperty* property : properties()) property->setToMetricUnit();
}

// ---------------------------------------------------------------------------------------------
// Services and switches

UploadService* WeatherAgent::service(const QString& archiveKey) const {
  const std::vector<UploadServiceDescriptor>& rows = uploadServices();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].archiveKey == archiveKey) return services_[i].service.get();
  return nullptr;
}

QList<bool> WeatherAgent::shareSwitches() const {
  QList<bool> switches;
  for (const ServiceSlot& slot : services_) switches.append(slot.share);
  return switches;
}

int WeatherAgent::rowOfShareKey(const QString& shareKey) const {
  const std::vector<UploadServiceDescriptor>& rows = uploadServices();
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].shareKey == shareKey) return int(i);
  return -1;
}

bool WeatherAgent::shareSwitch(const QString& shareKey) const {
  const int row = rowOfShareKey(shareKey);
  return row >= 0 && services_[size_t(row)].share;
}

void WeatherAgent::setShareSwitch(const QString& shareKey, bool on) {
  const int row = rowOfShareKey(shareKey);
  if (row < 0) return;
  bool& share = services_[size_t(row)].share;
  if (share == on) return;
  share = on;
  mirror(shareKey, on);
  emit shareSwitchChanged(shareKey, on);
  emit sharingChanged();
}

bool WeatherAgent::setService(const QString& archiveKey, std::unique_ptr<UploadService> service) {
  const std::vector<UploadServiceDescriptor>& rows = uploadServices();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].archiveKey != archiveKey) continue;
    if (service && !rows[i].accepts(*service)) return false;
    std::unique_ptr<UploadService>& slot = services_[i].service;
    if (slot == service) return true;
    if (slot) slot->stop();
    if (service) {
      service->setAgent(this);
      service->setAccount(uuid());
    }
    installService(i, std::move(service));
    mirror(archiveKey, QVariant::fromValue<QObject*>(slot.get()));
    emit serviceChanged(archiveKey);
    emit servicesChanged();
    return true;
  }
  return false;
}

void WeatherAgent::mirror(const QString& key, const QVariant& value) {
  const bool outer = mirroring_;
  mirroring_ = true;
  QObject::setProperty(key.toLatin1().constData(), value);
  mirroring_ = outer;
}

bool WeatherAgent::event(QEvent* event) {
  if (event->type() == QEvent::DynamicPropertyChange && !mirroring_) {
    const QString key = QString::fromLatin1(static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName());
    if (rowOfShareKey(key) >= 0) {
      const bool on = QObject::property(key.toLatin1().constData()).toBool();
      if (on != shareSwitch(key))
        setShareSwitch(key, on);
      else
        mirror(key, on);  // a value that is no boolean reads as the switch again
      return true;
    }
    if (uploadServiceForKey(key)) {
      mirror(key, QVariant::fromValue<QObject*>(service(key)));
      return true;
    }
  }
  return QObject::event(event);
}

namespace {

// The service's Qt property named `name`; an invalid one where it has none.
QMetaProperty serviceProperty(const UploadService& service, const char* name) {
  const QMetaObject* meta = service.metaObject();
  return meta->property(meta->indexOfProperty(name));
}

// The service of `services` that answers the agent's setting `agentName`, with that setting.
template <typename Slots>
std::pair<UploadService*, const char*> answering(const Slots& services, const char* agentName) {
  for (const auto& slot : services) {
    if (!slot.service) continue;
    for (const UploadService::AgentProperty& setting : slot.service->agentProperties())
      if (qstrcmp(setting.agentName, agentName) == 0) return {slot.service.get(), setting.serviceName};
  }
  return {nullptr, nullptr};
}

}  // namespace

QVariant WeatherAgent::serviceSetting(const char* agentName) const {
  const auto [service, name] = answering(services_, agentName);
  return service ? service->property(name) : heldServiceSettings_.value(QLatin1String(agentName));
}

void WeatherAgent::setServiceSetting(const char* agentName, const QVariant& value) {
  if (const auto [service, name] = answering(services_, agentName); service) {
    // The service tells the change (relayServiceSetting).
    service->setProperty(name, value);
    return;
  }
  QVariant& held = heldServiceSettings_[QLatin1String(agentName)];
  if (held == value) return;
  held = value;
  announceServiceSetting(agentName, false);
}

void WeatherAgent::installService(size_t row, std::unique_ptr<UploadService> service) {
  std::unique_ptr<UploadService>& slot = services_[row].service;
  if (slot) {
    for (const UploadService::AgentProperty& setting : slot->agentProperties())
      heldServiceSettings_.insert(QLatin1String(setting.agentName), slot->property(setting.serviceName));
  }
  slot = std::move(service);
  if (!slot) return;
  const QMetaMethod relay = metaObject()->method(metaObject()->indexOfSlot("relayServiceSetting()"));
  for (const UploadService::AgentProperty& setting : slot->agentProperties()) {
    const auto held = heldServiceSettings_.find(QLatin1String(setting.agentName));
    if (held != heldServiceSettings_.end()) {
      slot->setProperty(setting.serviceName, held.value());
      heldServiceSettings_.erase(held);
    }
    const QMetaProperty property = serviceProperty(*slot, setting.serviceName);
    if (property.hasNotifySignal()) connect(slot.get(), property.notifySignal(), this, relay, Qt::UniqueConnection);
  }
}

void WeatherAgent::relayServiceSetting() {
  const auto* service = qobject_cast<const UploadService*>(sender());
  if (!service) return;
  for (const UploadService::AgentProperty& setting : service->agentProperties())
    if (serviceProperty(*service, setting.serviceName).notifySignalIndex() == senderSignalIndex())
      announceServiceSetting(setting.agentName, setting.sharing);
}

void WeatherAgent::announceServiceSetting(const char* agentName, bool sharing) {
  const QMetaProperty property = metaObject()->property(metaObject()->indexOfProperty(agentName));
  if (property.hasNotifySignal()) {
    const QMetaMethod changed = property.notifySignal();
    const QVariant value = property.read(this);
    if (changed.parameterCount() == 1)
      changed.invoke(this, Qt::DirectConnection, QGenericArgument(value.typeName(), value.constData()));
    else
      changed.invoke(this, Qt::DirectConnection);
  }
  if (sharing) emit sharingChanged();
}

// ---------------------------------------------------------------------------------------------
// Plain fields

void WeatherAgent::setIsRunning(bool running) {
  if (isRunning_.exchange(running) != running) emit isRunningChanged(running);
}

void WeatherAgent::setIsPolling(bool polling) {
  if (isPolling_.exchange(polling) != polling) emit isPollingChanged(polling);
}

void WeatherAgent::setStartTime(const std::optional<QDateTime>& when) {
  if (startTime_.set(when)) emit startTimeChanged();
}

void WeatherAgent::setStopTime(const std::optional<QDateTime>& when) {
  if (stopTime_.set(when)) emit stopTimeChanged();
}

void WeatherAgent::setStartOnWake(bool on) {
  if (startOnWake_ == on) return;
  startOnWake_ = on;
  emit startOnWakeChanged(on);
}

void WeatherAgent::setLastPushTime(const std::optional<QDateTime>& when) {
  if (lastPushTime_.set(when)) emit lastPushTimeChanged();
}

void WeatherAgent::setSendDeltas(bool on) {
  if (sendDeltas_ == on) return;
  sendDeltas_ = on;
  emit sendDeltasChanged(on);
}

void WeatherAgent::setFirstDataReceived(bool on) {
  if (firstDataReceived_ == on) return;
  firstDataReceived_ = on;
  emit firstDataReceivedChanged(on);
}

void WeatherAgent::setArchiveDownloadMode(bool on) {
  if (archiveDownloadMode_.exchange(on) != on) emit archiveDownloadModeChanged(on);
}

void WeatherAgent::setArchiveSuccessfullyObtained(bool on) {
  if (archiveSuccessfullyObtained_.exchange(on) != on) emit archiveSuccessfullyObtainedChanged(on);
}

void WeatherAgent::setStatus(const QString& status) {
  statusLine_.setDriverStatus(status);
  showStatus();
}

void WeatherAgent::setStandingNotice(const QString& notice) {
  if (!statusLine_.setStandingNotice(notice)) return;
  showStatus();
  emit standingNoticeChanged(notice);
}

void WeatherAgent::showStatus() {
  const QString shown = statusLine_.shownStatus();
  if (status_.set(shown)) emit statusChanged(shown);
}

void WeatherAgent::setProgress(double progress) {
  if (progress_.exchange(progress) != progress) emit progressChanged(progress);
}

void WeatherAgent::setLedStatus(const QString& imageName) {
  statusLine_.setDriverLedStatus(imageName);
  showLedStatus();
}

void WeatherAgent::showLedStatus() {
  const QString shown = statusLine_.shownLedStatus();
  if (ledStatus_.set(shown)) emit ledStatusChanged(shown);
}

void WeatherAgent::noteStoreFailed(StoredReadings readings, const QString& reason) {
  if (!isRunning()) return;
  const std::optional<QString> sentence = statusLine_.noteStoreFailed(readings, reason);
  if (!sentence) return;
  logMessage(QVLog::kError, *sentence);
  showStatus();
  showLedStatus();
}

void WeatherAgent::noteStoreSucceeded(StoredReadings readings) {
  const std::optional<QString> line = statusLine_.noteStoreSucceeded(readings);
  if (!line) return;
  logMessage(QVLog::kNotice, *line);
  // What the station logged while live readings were refused is in its log alone: the next poll
  // asks for it. (A failed download is not obtained already; the one that stores it again ends
  // obtained.)
  if (readings == StoredReadings::Live) setArchiveSuccessfullyObtained(false);
  showStatus();
  showLedStatus();
}

const WeatherReporter& WeatherAgent::reporter() const {
  static const WeatherReporter commonReporter;
  return commonReporter;
}

void WeatherAgent::setReport(const QString& report) {
  if (report_.set(report)) emit reportChanged(report);
}

void WeatherAgent::setSiteName(const std::optional<QString>& name) {
  if (!siteName_.set(name)) return;
  emit siteNameChanged();
  emit siteChanged();
}

void WeatherAgent::setSiteLocation(const std::optional<QString>& location) {
  if (!siteLocation_.set(location)) return;
  emit siteLocationChanged();
  emit siteChanged();
}

void WeatherAgent::setSiteLongitude(const std::optional<QString>& longitude) {
  if (!siteLongitude_.set(longitude)) return;
  emit siteLongitudeChanged();
  emit siteChanged();
}

void WeatherAgent::setSiteLatitude(const std::optional<QString>& latitude) {
  if (!siteLatitude_.set(latitude)) return;
  emit siteLatitudeChanged();
  emit siteChanged();
}

void WeatherAgent::setSiteElevation(const std::optional<QString>& elevation) {
  if (!siteElevation_.set(elevation)) return;
  emit siteElevationChanged();
  emit siteChanged();
}

void WeatherAgent::setUuid(const QString& uuid) {
  if (!uuid_.set(uuid)) return;
  // The services file their credentials under the agent's identity.
  for (UploadService* service : services())
    if (service) service->setAccount(uuid);
  emit uuidChanged(uuid);
}

void WeatherAgent::setPollInterval(double seconds) {
  if (pollInterval_.exchange(seconds) != seconds) emit pollIntervalChanged(seconds);
}

void WeatherAgent::setStationName(const QString& name) {
  if (stationName_.set(name)) emit stationNameChanged(name);
}

void WeatherAgent::setStationImage(const QString& imageName) {
  if (stationImage_.set(imageName)) emit stationImageChanged(imageName);
}

void WeatherAgent::setMinMaxResetTime(const std::optional<QDateTime>& when) {
  if (minMaxResetTime_.set(when)) emit minMaxResetTimeChanged();
}

void WeatherAgent::setDb(DBManager* db) {
  if (db_ == db) return;
  db_ = db;
  // What earlier versions kept of the archive downloads is taken over as the site opens.
  if (db_) archiveStore().openDatabase();
  emit dbChanged();
}

void WeatherAgent::setDelegate(QObject* delegate) {
  if (delegate_ == delegate) return;
  delegate_ = delegate;
  emit delegateChanged();
}

void WeatherAgent::setScriptingContainer(QObject* container) {
  if (scriptingContainer_ == container) return;
  scriptingContainer_ = container;
  emit scriptingContainerChanged();
}

void WeatherAgent::setAgentWindowControllerScriptingReference(AgentScriptingHandler* handler) {
  if (scriptingHandler_ == handler) return;
  scriptingHandler_ = handler;
  emit agentWindowControllerScriptingReferenceChanged();
}

// ---------------------------------------------------------------------------------------------
// Life cycle and activity state

OptionalError WeatherAgent::start() {
  if (isRunning()) return std::nullopt;
  setIsRunning(true);
  setStartTime(Clock::now());
  setArchiveSuccessfullyObtained(false);
  setFirstDataReceived(false);
  setArchiveDownloadMode(false);
  statusLine_.forgetStoreProblems();
  for (CXProperty* property : properties()) property->resetMinMaxTodayIfNeeded();

  logMessage(QVLog::kInfo, QStringLiteral("Agent started (%1 build %2) on %3 (%4)")
                               .arg(applicationShortVersion(), applicationBuildNumber(),
                                    QVSysInfo::sharedObject().systemVersionString(), QVSystemVersion::getSystemType()));

  // The services themselves start with the first reading (push).
  forEachEnabledService(*this, [](UploadService& service) {
    service.setLedStatus(agent_led::kGreen);
    service.setStatus(QStringLiteral("Waiting for agent to begin downloading data."));
  });
  return std::nullopt;
}

OptionalError WeatherAgent::stop() {
  // A download cut off by the stop keeps what came.
  if (ArchiveStore* store = siteDatabase_.archiveStoreIfMade()) store->abandonDownload();
  if (db_) db_->stop();
  // Every service, switched on or not: one switched off while running must not keep uploading.
  for (UploadService* service : services())
    if (service) service->stop();
  setStopTime(Clock::now());
  // Stopped is all the status says now; the log has what was not stored.
  statusLine_.forgetStoreProblems();
  setStatus(QStringLiteral("Agent stopped."));
  setProgress(0.0);
  setLedStatus(agent_led::kRed);
  logMessage(QVLog::kInfo, status());
  setArchiveDownloadMode(false);
  setIsRunning(false);
  return std::nullopt;
}

void WeatherAgent::applyStatusOnMainThread(const QString& status, double progress, int logLevel) {
  // The agent may have stopped while this report waited for the main thread; "Agent stopped."
  // stays.
  if (!isRunning()) return;
  setStatus(status);
  setProgress(progress);
  logMessage(logLevel, status);
}

void WeatherAgent::updateStatus(const QString& status, double progress, int logLevel) {
  if (!isRunning()) return;
  MainThread::runAndWait([this, status, progress, logLevel] { applyStatusOnMainThread(status, progress, logLevel); });
}

// The indicator follows the exchanges: green once the station's data arrived, orange as soon as
// an exchange fails, so that it never shows a station that has not answered as working.
void WeatherAgent::updateSuccessfulStatus() {
  MainThread::runAndWait([this] {
    setLastSuccessfulTransaction(Clock::now());
    setSuccessfulTransactions(successfulTransactions() + 1);
    if (isRunning()) setLedStatus(agent_led::kGreen);
  });
}

void WeatherAgent::updateFailedStatus() {
  MainThread::runAndWait([this] {
    setFailedTransactions(failedTransactions() + 1);
    if (isRunning()) setLedStatus(agent_led::kOrange);
  });
}

void WeatherAgent::updatePercentage() {
  const quint64 total = successfulTransactions_.load() + failedTransactions_.load();
  if (totalTransactions_.exchange(total) != total) emit totalTransactionsChanged(total);
  const double percent = percentOf(successfulTransactions_.load(), total);
  if (percentSuccessfulTransactions_.exchange(percent) != percent) emit percentSuccessfulTransactionsChanged(percent);
  emit transactionsChanged();
}

void WeatherAgent::setSuccessfulTransactions(quint64 count) {
  if (successfulTransactions_.exchange(count) != count) emit successfulTransactionsChanged(count);
  updatePercentage();
}

void WeatherAgent::setFailedTransactions(quint64 count) {
  if (failedTransactions_.exchange(count) != count) emit failedTransactionsChanged(count);
  updatePercentage();
}

QString WeatherAgent::percentSuccessfulTransactionsFormatted() const {
  const double percent = percentSuccessfulTransactions();
  if (std::ceil(percent) == percent) return QString::asprintf("%.0f", percent);
  return QString::asprintf("%.1f", percent);
}

void WeatherAgent::setLastSuccessfulTransaction(const std::optional<QDateTime>& when) {
  if (!lastSuccessfulTransaction_.set(when)) return;
  emit lastSuccessfulTransactionChanged();
  emit transactionsChanged();
}

void WeatherAgent::setLastFailedTransaction(const std::optional<QDateTime>& when) {
  if (!lastFailedTransaction_.set(when)) return;
  emit lastFailedTransactionChanged();
  emit transactionsChanged();
}

void WeatherAgent::receiveSleepNote() {
  setStartOnWake(isRunning());
  if (startOnWake_) {
    logMessage(QVLog::kInfo, QStringLiteral("System is going to sleep. Stopping agent."));
    stop();
  } else {
    logMessage(QVLog::kInfo, QStringLiteral("System is going to sleep."));
  }
}

void WeatherAgent::receiveWakeNote() {
  if (startOnWake_) {
    logMessage(QVLog::kInfo, QStringLiteral("System is waking up. Restarting agent."));
    start();  // an error of the restart is not shown: nobody is there to see it
  } else {
    logMessage(QVLog::kInfo, QStringLiteral("System is waking up."));
  }
}

void WeatherAgent::topOfTheHour(const Notification& notification) {
  const QDateTime tick = notification.userInfo.value(kHeartBeatNotificationTimeKey).toDateTime();
  if (!tick.isValid() || QVDate::hour(tick) != 0) return;
  for (CXProperty* property : properties()) property->resetMinMaxTodayIfNeeded();
}

// ---------------------------------------------------------------------------------------------
// Push and persistence

void WeatherAgent::push() {
  QList<CXProperty*> list;
  for (CXProperty* property : properties()) {
    if (!property->isValid()) continue;
    if (sendDeltas_ && !property->changed()) continue;
    list.append(property);
  }
  if (list.isEmpty()) return;

  // Stamped before the services start: their first cycle judges the data's age by it.
  setLastPushTime(Clock::now());
  if (QVLog::isLevelOn(QVLog::kDebug)) logMessage(QVLog::kDebug, readingsLogText(list));

  if (!firstDataReceived_) {
    forEachEnabledService(*this, [](UploadService& service) { service.start(); });
    setFirstDataReceived(true);
  }
  const AgentSiteDatabase::LiveRowsStored stored = siteDatabase_.storeLiveRows(list);
  if (stored.allIn)
    noteStoreSucceeded(StoredReadings::Live);
  else if (db_)
    noteStoreFailed(StoredReadings::Live, stored.failure);
  // The push has taken these values; the next push stores only what comes after them, and
  // offers again, at their own times, those that did not go in.
  for (CXProperty* property : list) property->setChanged(false);
  for (CXProperty* property : stored.notStored) property->setChanged(true);
}

bool WeatherAgent::persist(const QList<CXProperty*>& properties) {
  return siteDatabase_.storeLiveRows(properties).allIn;
}

ArchiveStore& WeatherAgent::archiveStore() {
  return siteDatabase_.archiveStore();
}

bool WeatherAgent::adoptEarlierArchiveTables(ArchiveStore&) { return true; }

void WeatherAgent::willBeginObtainingArchivedData() {
  setArchiveDownloadMode(true);
  forEachEnabledService(*this, [](UploadService& service) {
    service.setStatus(QStringLiteral("Waiting for archived data to completely download."));
  });
}

void WeatherAgent::willEndObtainingArchivedData() {
  // A listing whose records did not all go in is not obtained: the station still holds them.
  if (const ArchiveStore* store = siteDatabase_.archiveStoreIfMade(); store && store->hasFailed()) return;
  setArchiveSuccessfullyObtained(true);
}

void WeatherAgent::willBeginObtainingRealTimeData() {
  setArchiveDownloadMode(false);
  const QDateTime midnight = startOfToday();
  for (CXProperty* property : properties()) {
    // An invalid property's value is no reading and makes no extreme.
    if (!property->isValid() || property->isStringProperty() || !property->time() || !(*property->time() < midnight))
      continue;
    // Seed only a companion that holds nothing of today: extremes just raised from today's
    // archived records must not fall back to yesterday's last value.
    for (CXProperty* companion : {property->minValueToday(), property->maxValueToday()}) {
      if (!companion) continue;
      if (!companion->isValid() || !companion->time() || *companion->time() < midnight)
        companion->setValue(property->value(), midnight);
    }
  }
  forEachEnabledService(*this, [](UploadService& service) {
    service.setStatus(QStringLiteral("Waiting for new data from the weather source before uploading."));
  });
}

void WeatherAgent::updateMinMaxValuesFromData(const QList<CXProperty*>& properties) {
  for (const CXProperty* property : properties) {
    // An invalid value of a record (a sensor the record lacks) is no reading.
    if (!property || !property->isValid() || property->isStringProperty() || !property->time()) continue;
    CXProperty* live = propertyBook_.find(property->propertyName());
    if (!live) continue;
    const double value = property->value();
    CXProperty* max = live->maxValueToday();
    if (max && (!max->isValid() || value > max->value())) max->setValue(value, *property->time());
    CXProperty* min = live->minValueToday();
    if (min && (!min->isValid() || value < min->value())) min->setValue(value, *property->time());
  }
}

void WeatherAgent::updateMinMaxValuesFromDatabase() {
  siteDatabase_.updateMinMaxValuesFromDatabase();
}

RetrieveArchiveResult WeatherAgent::handleRetrieveArchiveCommand(const QString& propertyKey, const QDateTime& from,
                                                                 const QDateTime& to) {
  return siteDatabase_.retrieveArchive(propertyKey, from, to);
}

void WeatherAgent::importCXDatabase(const QString& path) {
  siteDatabase_.importDatabase(path);
}

// ---------------------------------------------------------------------------------------------
// Descriptions and site dictionary

QString WeatherAgent::xmlDescription() const {
  return agent_descriptions::xmlDescription(*this);
}

QString WeatherAgent::jsonDescription() const {
  return agent_descriptions::jsonDescription(*this);
}

QVariantMap WeatherAgent::siteDictionary() const {
  return agent_descriptions::commonSiteDictionary(*this);
}

QString WeatherAgent::formattedTime(const std::optional<QDateTime>& date) {
  if (!date || !date->isValid()) return QString(QLatin1String(""));
  return QVDate::localizedFullDescription(*date);
}

QString WeatherAgent::siteText(const CXProperty& property, const char* unit) {
  if (property.isStringProperty()) return property.stringValue();
  if (*unit == '\0') return property.stringValueForUnit(property.units().value(0));
  return property.stringValueForUnit(QString::fromLatin1(unit));
}

void WeatherAgent::addSiteEntries(QVariantMap& dictionary, const CXProperty& property, SiteEntries entries,
                                  SiteText text) {
  const QString key = property.propertyName();
  dictionary.insert(key + QStringLiteral("_Name"), property.name());
  dictionary.insert(key + QStringLiteral("_Time"), formattedTime(property.time()));
  if (siteEntriesHaveUnit(entries)) dictionary.insert(key + QStringLiteral("_Unit"), property.unitCode());
  for (const ReadingEntry& entry : siteEntries(entries))
    dictionary.insert(key + QString::fromLatin1(entry.suffix),
                      property.isValid() ? text(property, entry.unit) : QString());
}

QString WeatherAgent::description() const {
  return readingsLogText(properties());
}

QString WeatherAgent::uniqueIdentifier() const { return QString::number(uniqueIdentifier_); }

bool WeatherAgent::valueIsBoundedBy(double value, double low, double high) { return low <= value && value <= high; }

void WeatherAgent::handleStartScriptCommand() {
  if (scriptingHandler_) scriptingHandler_->handleStartScriptCommand();
}

void WeatherAgent::handleStopScriptCommand() {
  if (scriptingHandler_) scriptingHandler_->handleStopScriptCommand();
}

void WeatherAgent::registerWindowController(QObject* windowController) {
  if (!windowController || !scriptingContainer_) return;
  // The document lives in the interface library, which the core does not link; it is reached
  // through its invokable addWindowController(QObject*).
  if (!QMetaObject::invokeMethod(scriptingContainer_.data(), "addWindowController", Qt::DirectConnection,
                                 Q_ARG(QObject*, windowController)))
    logMessage(QVLog::kError, QStringLiteral("The site document takes no window controllers"));
}
