#pragma once
// The station agent: one per site document and the base of every station driver. It holds the
// station's properties, the site description, the upload services with their switches,
// the activity state shown in the agent window, the site database and the plug-in manager. A
// driver derives from it (directly or through a transport base) and implements the driver
// contract: the pure virtual operations below.
//
// Initialisation is two-step: construct, then initWithDB() for a new site or initWithCoder() for
// a stored one. Both run initCommon() first (virtual: the driver's, which calls the base's first),
// so a driver's code of initCommon() runs once on either road.
//
// Threads: everything runs on the main thread except updateStatus(), updateSuccessfulStatus()
// and updateFailedStatus(), which any thread may call (they hand the change to the main thread
// and wait). Text and date fields are read and written under a lock, and the flags that
// transport threads look at are atomic, so a transport thread may read them at any time.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "AgentPlugInManager.h"
#include "AgentPropertyBook.h"
#include "AgentScriptingHandler.h"
#include "AgentSiteDatabase.h"
#include "AgentStatusLine.h"
#include "CXPropertySource.h"
#include "Error.h"
#include "KeyedArchiver.h"
#include "LockedField.h"
#include "NotificationCenter.h"
#include "ReadingProperties.h"
#include "SerialPortNames.h"
#include "UploadService.h"
#include "UploadServiceDescriptor.h"

class ArchiveStore;
class CXProperty;
class DBManager;
struct StationDriverDescriptor;
class WeatherReporter;

// Every field but agentCode is a Qt property with a change signal of its own, named after it
// ("statusChanged"), for the panes that bind to the agent. The upload services and their share
// switches are one per row of uploadServices(): each is a dynamic Qt property of the agent under
// its row's key ("wuService", "shareViaWU"), told by serviceChanged() and shareSwitchChanged().
// A date or site text without a value reads as a null QDateTime or QString there. The grouped
// signals (transactionsChanged, sharingChanged, servicesChanged, siteChanged) still come after
// the field's own.
class WeatherAgent : public QObject, public Archivable, public CXPropertySource {
  Q_OBJECT
  Q_MOC_INCLUDE("CXProperty.h")
  Q_MOC_INCLUDE("DBManager.h")
  Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
  Q_PROPERTY(QString ledStatus READ ledStatus WRITE setLedStatus NOTIFY ledStatusChanged)
  Q_PROPERTY(quint64 successfulTransactions READ successfulTransactions WRITE setSuccessfulTransactions NOTIFY
                 successfulTransactionsChanged)
  Q_PROPERTY(quint64 failedTransactions READ failedTransactions WRITE setFailedTransactions NOTIFY
                 failedTransactionsChanged)
  Q_PROPERTY(quint64 totalTransactions READ totalTransactions NOTIFY totalTransactionsChanged)
  Q_PROPERTY(double percentSuccessfulTransactions READ percentSuccessfulTransactions NOTIFY
                 percentSuccessfulTransactionsChanged)
  Q_PROPERTY(QDateTime lastSuccessfulTransaction READ lastSuccessfulTransactionOrNull NOTIFY
                 lastSuccessfulTransactionChanged)
  Q_PROPERTY(QDateTime lastFailedTransaction READ lastFailedTransactionOrNull NOTIFY lastFailedTransactionChanged)
  Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
  Q_PROPERTY(QDateTime lastPushTime READ lastPushTimeOrNull NOTIFY lastPushTimeChanged)
  Q_PROPERTY(bool isRunning READ isRunning WRITE setIsRunning NOTIFY isRunningChanged)
  Q_PROPERTY(QObject* delegate READ delegate WRITE setDelegate NOTIFY delegateChanged)
  Q_PROPERTY(QString stationName READ stationName WRITE setStationName NOTIFY stationNameChanged)
  Q_PROPERTY(QString stationImage READ stationImage WRITE setStationImage NOTIFY stationImageChanged)
  Q_PROPERTY(bool archiveSuccessfullyObtained READ archiveSuccessfullyObtained WRITE setArchiveSuccessfullyObtained
                 NOTIFY archiveSuccessfullyObtainedChanged)
  Q_PROPERTY(QList<CXProperty*> properties READ properties NOTIFY propertiesChanged)
  Q_PROPERTY(QList<CXProperty*> weatherProperties READ weatherProperties NOTIFY weatherPropertiesChanged)
  Q_PROPERTY(CXPropertyDictionary propertiesDictionary READ propertiesDictionary NOTIFY propertiesDictionaryChanged)
  Q_PROPERTY(bool ftpSendInstruments READ ftpSendInstruments WRITE setFtpSendInstruments NOTIFY
                 ftpSendInstrumentsChanged)
  Q_PROPERTY(bool ftpSendXML READ ftpSendXML WRITE setFtpSendXML NOTIFY ftpSendXMLChanged)
  Q_PROPERTY(bool ftpSendJSON READ ftpSendJSON WRITE setFtpSendJSON NOTIFY ftpSendJSONChanged)
  Q_PROPERTY(QString siteName READ siteNameOrNull NOTIFY siteNameChanged)
  Q_PROPERTY(QString siteLocation READ siteLocationOrNull NOTIFY siteLocationChanged)
  Q_PROPERTY(QString siteLongitude READ siteLongitudeOrNull NOTIFY siteLongitudeChanged)
  Q_PROPERTY(QString siteLatitude READ siteLatitudeOrNull NOTIFY siteLatitudeChanged)
  Q_PROPERTY(QString siteElevation READ siteElevationOrNull NOTIFY siteElevationChanged)
  Q_PROPERTY(double pollInterval READ pollInterval WRITE setPollInterval NOTIFY pollIntervalChanged)
  Q_PROPERTY(bool isPolling READ isPolling WRITE setIsPolling NOTIFY isPollingChanged)
  Q_PROPERTY(bool startOnWake READ startOnWake WRITE setStartOnWake NOTIFY startOnWakeChanged)
  Q_PROPERTY(DBManager* db READ db WRITE setDb NOTIFY dbChanged)
  Q_PROPERTY(QString report READ report WRITE setReport NOTIFY reportChanged)
  Q_PROPERTY(QDateTime minMaxResetTime READ minMaxResetTimeOrNull NOTIFY minMaxResetTimeChanged)
  Q_PROPERTY(QObject* scriptingContainer READ scriptingContainer WRITE setScriptingContainer NOTIFY
                 scriptingContainerChanged)
  Q_PROPERTY(AgentScriptingHandler* agentWindowControllerScriptingReference READ
                 agentWindowControllerScriptingReference WRITE setAgentWindowControllerScriptingReference NOTIFY
                     agentWindowControllerScriptingReferenceChanged)
  Q_PROPERTY(bool sendDeltas READ sendDeltas WRITE setSendDeltas NOTIFY sendDeltasChanged)
  Q_PROPERTY(QDateTime startTime READ startTimeOrNull NOTIFY startTimeChanged)
  Q_PROPERTY(QDateTime stopTime READ stopTimeOrNull NOTIFY stopTimeChanged)
  Q_PROPERTY(bool firstDataReceived READ firstDataReceived WRITE setFirstDataReceived NOTIFY firstDataReceivedChanged)
  Q_PROPERTY(QString uuid READ uuid WRITE setUuid NOTIFY uuidChanged)
  Q_PROPERTY(AgentPlugInManager* plugInManager READ plugInManager NOTIFY plugInManagerChanged)
  Q_PROPERTY(bool archiveDownloadMode READ archiveDownloadMode WRITE setArchiveDownloadMode NOTIFY
                 archiveDownloadModeChanged)
  Q_PROPERTY(QString cwopStationCode READ cwopStationCode WRITE setCwopStationCode NOTIFY cwopStationCodeChanged)

 public:
  WeatherAgent();
  ~WeatherAgent() override;
  // An agent is deleted whole: its plug-ins are unloaded first, while every operation of the
  // driver still works for them (willUnload may call the agent), and only then is the driver's
  // part destroyed. Every road that ends in delete takes this (an owner's unique_ptr, a QObject
  // parent, deleteLater(), the unarchiver); an agent that does not live on the heap has its
  // plug-ins unloaded by its owner (plugInManager()->unloadPlugIns()) before it goes.
  static void operator delete(WeatherAgent* agent, std::destroying_delete_t);
  WeatherAgent(const WeatherAgent&) = delete;
  WeatherAgent& operator=(const WeatherAgent&) = delete;

  // ---- initialisation ----------------------------------------------------------------------
  // Counters 0, no push time, extremes due for reset at the start of tomorrow, not running,
  // deltas on, agent code "AGNT" when unset, the CWOP station code of the driver's row, the
  // one-hour notification observed. Drivers override it, call the base first, then set their
  // station name and image, transport settings and reporter.
  virtual void initCommon();
  // A new site on `db` (not owned; the document owns it). The base runs initCommon(), keeps the
  // database, creates the upload services, sets the defaults and a new uuid; the driver then
  // creates its properties, calls setupScripting(), creates their tables and its plug-in manager.
  virtual bool initWithDB(DBManager* db);
  // The base's keys; drivers call the base first, then their own keys and properties.
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

  // ---- the driver contract -----------------------------------------------------------------
  virtual OptionalError start();
  virtual OptionalError stop();
  virtual void setToEnglishUnits();
  virtual void setToMetricUnits();
  // The identity operations answer from the row of the agent's class (StationDriverDescriptor);
  // a driver registers the row and overrides none of them.
  QString archiveClassName() const override;
  virtual QStringList instrumentWindowClasses() const;
  virtual QString agentName() const;         // the station kind's name
  virtual QString agentDescription() const;  // the station kind's description
  virtual QString agentImage() const;        // the station's picture (image name)
  virtual QString viewControllerClass() const;
  // The row of this agent's class: an empty row for a class that registered none.
  const StationDriverDescriptor& driverDescriptor() const;
  virtual QList<CXProperty*> temperatureProperties() const = 0;
  virtual QList<CXProperty*> rainProperties() const = 0;
  virtual QList<CXProperty*> windProperties() const = 0;
  virtual QList<CXProperty*> humidityProperties() const = 0;
  // The component name at the end of log lines ("Weather Agent"; drivers give their own).
  virtual QString logComponent() const;

  // ---- properties --------------------------------------------------------------------------
  const QList<CXProperty*>& properties() const { return propertyBook_.list(); }
  const QList<CXProperty*>& weatherProperties() const { return propertyBook_.list(); }
  const CXPropertyDictionary& propertiesDictionary() const { return propertyBook_.dictionary(); }
  // Registers a property (the agent takes it); a key already present keeps the registered
  // object, which is returned. Always asks the database for the given property's table.
  CXProperty* setProperty(std::unique_ptr<CXProperty> property);
  void setupScripting();
  // A number that changes with every change of what any property's descriptions show (today's
  // extremes included, the local time zone aside) and with every property added: a page made of
  // the properties is current while it stays the same.
  quint64 propertiesGeneration() const { return propertyBook_.generation(); }

  // CXPropertySource
  DBManager* database() const override { return db_; }
  CXProperty* propertyForKey(const QString& key) const override;

  DBManager* db() const { return db_; }
  void setDb(DBManager* db);

  // ---- life cycle and activity state ---------------------------------------------------------
  bool isRunning() const { return isRunning_.load(); }
  void setIsRunning(bool running);
  bool isPolling() const { return isPolling_.load(); }
  void setIsPolling(bool polling);
  std::optional<QDateTime> startTime() const { return startTime_.get(); }
  void setStartTime(const std::optional<QDateTime>& when);
  std::optional<QDateTime> stopTime() const { return stopTime_.get(); }
  void setStopTime(const std::optional<QDateTime>& when);
  bool startOnWake() const { return startOnWake_; }
  void setStartOnWake(bool on);

  // The status and indicator shown: the driver's own, unless readings are not being stored
  // (below).
  QString status() const { return status_.get(); }
  void setStatus(const QString& status);
  double progress() const { return progress_.load(); }
  void setProgress(double progress);
  QString ledStatus() const { return ledStatus_.get(); }
  void setLedStatus(const QString& imageName);
  // A state of the station the user must see until it changes (a logger's memory that is not
  // cleared, and why): the status ends with it whatever the driver reports meanwhile. Empty for
  // none. Main thread only.
  QString standingNotice() const { return statusLine_.standingNotice(); }
  void setStandingNotice(const QString& notice);

  // ---- readings that are not being stored ----------------------------------------------------
  // The site database refused readings (a full disk, a file that became read-only). From then
  // until a store of the same road goes in, the status leads with what was not stored and why
  // ("Readings are not being stored (database or disk is full)."), followed by whatever the
  // driver reports meanwhile, and the indicator shows "LED-Orange" whatever the driver sets but
  // "LED-Red"; then the driver's own status and indicator come back. The live road is push(),
  // whose properties that did not go in are offered again by the next push, and whose first
  // store that goes in again leaves the archive not obtained, so a driver with a log asks for
  // what the station logged meanwhile at its next poll; the archive road is the archive store,
  // whose failed download also leaves the archive not obtained, so the driver asks for it again. Both are dropped while the agent is stopped, and
  // start and stop forget them. Main thread only.
  using StoredReadings = AgentStatusLine::Road;
  void noteStoreFailed(StoredReadings readings, const QString& reason);
  void noteStoreSucceeded(StoredReadings readings);
  bool isStoreFailing() const { return statusLine_.isStoreFailing(); }
  // The leading sentence of the status while stores fail (the archive's first); empty otherwise.
  QString storeProblem() const { return statusLine_.storeProblem(); }

  // From any thread: applied on the main thread (waiting until done); dropped while stopped.
  void updateStatus(const QString& status, double progress, int logLevel);
  void updateSuccessfulStatus();
  void updateFailedStatus();

  quint64 successfulTransactions() const { return successfulTransactions_.load(); }
  quint64 failedTransactions() const { return failedTransactions_.load(); }
  quint64 totalTransactions() const { return totalTransactions_.load(); }
  double percentSuccessfulTransactions() const { return percentSuccessfulTransactions_.load(); }
  void setSuccessfulTransactions(quint64 count);
  void setFailedTransactions(quint64 count);
  QString percentSuccessfulTransactionsFormatted() const;
  std::optional<QDateTime> lastSuccessfulTransaction() const { return lastSuccessfulTransaction_.get(); }
  std::optional<QDateTime> lastFailedTransaction() const { return lastFailedTransaction_.get(); }
  void setLastSuccessfulTransaction(const std::optional<QDateTime>& when);
  void setLastFailedTransaction(const std::optional<QDateTime>& when);

  // Workspace sleep and wake, and the one-hour heartbeat.
  void receiveSleepNote();
  void receiveWakeNote();
  virtual void topOfTheHour(const Notification& notification);

  // ---- push and persistence ------------------------------------------------------------------
  void push();
  // Answers whether every valid property's row went in.
  bool persist(const QList<CXProperty*>& properties);
  void willBeginObtainingArchivedData();
  // The road of every download driver's records into the site database (ArchiveStore.h).
  ArchiveStore& archiveStore();
  // For drivers whose earlier versions kept their own tables of what was stored: hands them to
  // the store's list (ArchiveStore::adoptEarlierRecords) and drops them, when the site's
  // database is opened. False when that failed (nothing is changed then).
  virtual bool adoptEarlierArchiveTables(ArchiveStore& store);
  // The agent's side of the site database (the rows it writes, and what the archive store asks of
  // the agent), for a store made by hand beside the agent's, or a writer that wraps the agent's.
  AgentSiteDatabase& siteDatabase() { return siteDatabase_; }
  // The driver's listing has ended: the archive counts as obtained unless the archive store's
  // download failed, in which case the driver asks for it again at its next poll.
  void willEndObtainingArchivedData();
  void willBeginObtainingRealTimeData();
  void updateMinMaxValuesFromData(const QList<CXProperty*>& properties);
  void updateMinMaxValuesFromDatabase();
  RetrieveArchiveResult handleRetrieveArchiveCommand(const QString& propertyKey, const QDateTime& from,
                                                     const QDateTime& to);
  static int scriptErrorNumberForReturnCode(int returnCode) {
    return AgentSiteDatabase::scriptErrorNumberForReturnCode(returnCode);
  }
  void importCXDatabase(const QString& path);

  std::optional<QDateTime> lastPushTime() const { return lastPushTime_.get(); }
  void setLastPushTime(const std::optional<QDateTime>& when);
  bool sendDeltas() const { return sendDeltas_; }
  void setSendDeltas(bool on);
  bool firstDataReceived() const { return firstDataReceived_; }
  void setFirstDataReceived(bool on);
  bool archiveDownloadMode() const { return archiveDownloadMode_.load(); }
  void setArchiveDownloadMode(bool on);
  bool archiveSuccessfullyObtained() const { return archiveSuccessfullyObtained_.load(); }
  void setArchiveSuccessfullyObtained(bool on);

  // ---- descriptions, site dictionary, scripting ----------------------------------------------
  QString xmlDescription() const;
  QString jsonDescription() const;
  virtual QVariantMap siteDictionary() const;
  static QString formattedTime(const std::optional<QDateTime>& date);
  QString description() const;
  QString uniqueIdentifier() const;
  static bool valueIsBoundedBy(double value, double low, double high);
  void handleStartScriptCommand();
  void handleStopScriptCommand();
  // Hands a window controller to the site document (the scripting container), which keeps it
  // with its windows; nothing happens while the agent has no document.
  void registerWindowController(QObject* windowController);
  AgentScriptingHandler* agentWindowControllerScriptingReference() const { return scriptingHandler_; }
  void setAgentWindowControllerScriptingReference(AgentScriptingHandler* handler);
  QObject* scriptingContainer() const { return scriptingContainer_; }
  void setScriptingContainer(QObject* container);

  // ---- upload services -----------------------------------------------------------------------
  // One service per row of uploadServices(), in its order (none before initWithDB() or
  // initWithCoder() made them), each as Service: none where a service is not one.
  template <typename Service = UploadService>
  QList<Service*> services() const {
    QList<Service*> list;
    for (const ServiceSlot& slot : services_) list.append(dynamic_cast<Service*>(slot.service.get()));
    return list;
  }
  // The service archived under `archiveKey` ("wuService"), or none.
  UploadService* service(const QString& archiveKey) const;
  // The service of Service's row, or none.
  template <typename Service>
  Service* service() const {
    const UploadServiceDescriptor* row = uploadServiceForType(typeid(Service));
    return row ? dynamic_cast<Service*>(service(row->archiveKey)) : nullptr;
  }
  // Replaces the service of the row of `archiveKey` (the agent takes it); the caller has created
  // it with initWithAgent(). A service that is not of the row's class is refused (false).
  bool setService(const QString& archiveKey, std::unique_ptr<UploadService> service);
  // The share switches in the same order.
  QList<bool> shareSwitches() const;
  // The share switch archived under `shareKey` ("shareViaWU"); NO for a key of no row.
  bool shareSwitch(const QString& shareKey) const;
  void setShareSwitch(const QString& shareKey, bool on);

  // What the FTP upload sends: settings of its service, answered here by these names (the
  // service's agentProperties()) and archived under them in the agent's archive. Main thread only.
  bool ftpSendInstruments() const { return serviceSetting("ftpSendInstruments").toBool(); }
  void setFtpSendInstruments(bool on) { setServiceSetting("ftpSendInstruments", on); }
  bool ftpSendXML() const { return serviceSetting("ftpSendXML").toBool(); }
  void setFtpSendXML(bool on) { setServiceSetting("ftpSendXML", on); }
  bool ftpSendJSON() const { return serviceSetting("ftpSendJSON").toBool(); }
  void setFtpSendJSON(bool on) { setServiceSetting("ftpSendJSON", on); }

  // ---- site description and identity ---------------------------------------------------------
  // Texts as typed; std::nullopt is "no value", which is not the same as an empty text.
  std::optional<QString> siteName() const { return siteName_.get(); }
  void setSiteName(const std::optional<QString>& name);
  std::optional<QString> siteLocation() const { return siteLocation_.get(); }
  void setSiteLocation(const std::optional<QString>& location);
  std::optional<QString> siteLongitude() const { return siteLongitude_.get(); }
  void setSiteLongitude(const std::optional<QString>& longitude);
  std::optional<QString> siteLatitude() const { return siteLatitude_.get(); }
  void setSiteLatitude(const std::optional<QString>& latitude);
  std::optional<QString> siteElevation() const { return siteElevation_.get(); }
  void setSiteElevation(const std::optional<QString>& elevation);

  QString uuid() const { return uuid_.get(); }
  void setUuid(const QString& uuid);
  static QString generateUUID();
  double pollInterval() const { return pollInterval_.load(); }
  void setPollInterval(double seconds);
  QString agentCode() const { return agentCode_.get(); }
  void setAgentCode(const QString& code) { agentCode_.set(code); }
  QString stationName() const { return stationName_.get(); }
  void setStationName(const QString& name);
  QString stationImage() const { return stationImage_.get(); }
  void setStationImage(const QString& imageName);
  // The station-kind code that ends every CWOP report: the driver sets it (its row's code), the
  // CWOP service holds it. Main thread only.
  QString cwopStationCode() const { return serviceSetting("cwopStationCode").toString(); }
  void setCwopStationCode(const QString& code) { setServiceSetting("cwopStationCode", code); }
  // The reporter that writes this station's summary (the summary window's Speak Now asks it for
  // a fresh one). A driver with a reporter of its own answers it; the base answers the common
  // reporter, so a station without one still gets a summary.
  virtual const WeatherReporter& reporter() const;
  // A null text is "no report yet"; the site dictionary tells it from an empty report.
  QString report() const { return report_.get(); }
  void setReport(const QString& report);
  std::optional<QDateTime> minMaxResetTime() const { return minMaxResetTime_.get(); }
  void setMinMaxResetTime(const std::optional<QDateTime>& when);
  AgentPlugInManager* plugInManager() const { return plugInManager_.get(); }
  void setPlugInManager(std::unique_ptr<AgentPlugInManager> manager);
  QObject* delegate() const { return delegate_; }
  void setDelegate(QObject* delegate);

  // The serial port names offered in the settings panes (SerialPortNames.h); the last one is
  // always "Emulation Serial Port".
  static QStringList portNames() { return SerialPortNames::list(); }
  static bool hasPortNames() { return SerialPortNames::isListed(); }
  static void notePortsListed(const QMap<QString, QString>& ports) { SerialPortNames::notePortsListed(ports); }
  // Drops the process's list, so that the next pane lists the ports again. For tests only.
  static void forgetPortNamesForTesting() { SerialPortNames::forget(); }
  static QStringList portNamesFrom(const QStringList& serialPortNames) {
    return SerialPortNames::from(serialPortNames);
  }
  static const QString kEmulationSerialPortName;

  // Logs "message #component [site]" at `level` through the framework log.
  void logMessage(int level, const QString& message) const;
  // What ends this agent's log lines and those of its transport: the component and, so that two
  // sites' lines can be told apart, the site's name (the station's name while the site has none).
  QString logSource(const QString& component) const;

 signals:
  // The service of the row of `archiveKey` was made, decoded or replaced.
  void serviceChanged(const QString& archiveKey);
  // The share switch of `shareKey` changed.
  void shareSwitchChanged(const QString& shareKey, bool on);
  void statusChanged(const QString& status);
  void ledStatusChanged(const QString& imageName);
  void standingNoticeChanged(const QString& notice);
  void successfulTransactionsChanged(quint64 count);
  void failedTransactionsChanged(quint64 count);
  void totalTransactionsChanged(quint64 count);
  void percentSuccessfulTransactionsChanged(double percent);
  void lastSuccessfulTransactionChanged();
  void lastFailedTransactionChanged();
  void progressChanged(double progress);
  void lastPushTimeChanged();
  void isRunningChanged(bool running);
  void delegateChanged();
  void stationNameChanged(const QString& name);
  void stationImageChanged(const QString& imageName);
  void archiveSuccessfullyObtainedChanged(bool on);
  void propertiesChanged();
  void weatherPropertiesChanged();
  void propertiesDictionaryChanged();
  void ftpSendInstrumentsChanged(bool on);
  void ftpSendXMLChanged(bool on);
  void ftpSendJSONChanged(bool on);
  void siteNameChanged();
  void siteLocationChanged();
  void siteLongitudeChanged();
  void siteLatitudeChanged();
  void siteElevationChanged();
  void pollIntervalChanged(double seconds);
  void isPollingChanged(bool polling);
  void startOnWakeChanged(bool on);
  void dbChanged();
  void reportChanged(const QString& report);
  void minMaxResetTimeChanged();
  void scriptingContainerChanged();
  void agentWindowControllerScriptingReferenceChanged();
  void sendDeltasChanged(bool on);
  void startTimeChanged();
  void stopTimeChanged();
  void firstDataReceivedChanged(bool on);
  void uuidChanged(const QString& uuid);
  void plugInManagerChanged();
  void archiveDownloadModeChanged(bool on);
  void cwopStationCodeChanged(const QString& code);
  // Grouped: any of the counters, the percentage and the dates of the last good and failed
  // exchanges.
  void transactionsChanged();
  // Grouped: a share switch or one of the services' choices of what is shared (the FTP upload's).
  void sharingChanged();
  // Grouped: a service object was replaced.
  void servicesChanged();
  // Grouped: one of the five site texts.
  void siteChanged();

 protected:
  // Creates the services for a new site (in the table's order) with their defaults.
  void createServices();
  // For drivers: a new site's plug-in manager, and the stored one (a fresh one when the archive
  // has none); call them last in initWithDB() and initWithCoder().
  void createPlugInManager();
  void decodePlugInManager(KeyedUnarchiver& coder);
  // For drivers: registers the property archived under `fresh`'s key, or `fresh` itself when
  // the archive has none (a property added in a later version), in creation order.
  CXProperty* decodeProperty(KeyedUnarchiver& coder, std::unique_ptr<CXProperty> fresh);
  // For drivers: the property `coder` holds under `key`, or none (no coder, nothing under the key,
  // or an object of another key or kind there).
  static std::unique_ptr<CXProperty> archivedProperty(KeyedUnarchiver* coder, const QString& key);
  // For drivers: every property under its own key.
  void encodeProperties(KeyedArchiver& coder) const;
  // Adds a property to both collections without touching the database (decoding).
  CXProperty* addProperty(std::unique_ptr<CXProperty> property);

  // For drivers' site dictionaries. How a valid value reads in an entry's unit.
  using SiteText = QString (*)(const CXProperty& property, const char* unit);
  // A text property's own text; else the value in `unit` (an empty unit: the property's first).
  static QString siteText(const CXProperty& property, const char* unit);
  // Adds a property's entries under its key: "_Name", "_Time", "_Unit" where `entries` have one,
  // and a text for each of `entries`. A property that never had a value, or has none now, gives
  // empty texts, so a template still reads cleanly.
  static void addSiteEntries(QVariantMap& dictionary, const CXProperty& property, SiteEntries entries,
                             SiteText text = siteText);

 private:
  // The settings of the services that the agent answers by names of its own
  // (UploadService::agentProperties()): the value of the service that answers `agentName`, or,
  // while none does (before the services are made, when a driver's initCommon sets its code), the
  // value kept for it, which the service takes when it comes.
  QVariant serviceSetting(const char* agentName) const;
  void setServiceSetting(const char* agentName, const QVariant& value);
  // Puts `service` (none: no service) in the slot of row `row`. What the agent answers by the
  // names of the services' settings stays as it was: the new service takes the values of the one
  // it replaces, or those kept while there was none; its changes are told as the agent's own.
  void installService(size_t row, std::unique_ptr<UploadService> service);
  Q_SLOT void relayServiceSetting();
  // The agent's change signal of `agentName`, with its value, and sharingChanged for a choice of
  // what is shared.
  void announceServiceSetting(const char* agentName, bool sharing);
  // Every service's own signal, then servicesChanged.
  void announceServices();
  // The dynamic Qt properties of the services and switches follow them; one set from outside
  // (setProperty("shareViaWU", true)) sets the switch, and a service's is read only.
  bool event(QEvent* event) override;
  void mirror(const QString& key, const QVariant& value);
  int rowOfShareKey(const QString& shareKey) const;
  void announceProperties();

  // Readers for the property system: no value reads as a null date or text.
  QDateTime lastSuccessfulTransactionOrNull() const { return lastSuccessfulTransaction().value_or(QDateTime()); }
  QDateTime lastFailedTransactionOrNull() const { return lastFailedTransaction().value_or(QDateTime()); }
  QDateTime lastPushTimeOrNull() const { return lastPushTime().value_or(QDateTime()); }
  QDateTime minMaxResetTimeOrNull() const { return minMaxResetTime().value_or(QDateTime()); }
  QDateTime startTimeOrNull() const { return startTime().value_or(QDateTime()); }
  QDateTime stopTimeOrNull() const { return stopTime().value_or(QDateTime()); }
  QString siteNameOrNull() const { return siteName().value_or(QString()); }
  QString siteLocationOrNull() const { return siteLocation().value_or(QString()); }
  QString siteLongitudeOrNull() const { return siteLongitude().value_or(QString()); }
  QString siteLatitudeOrNull() const { return siteLatitude().value_or(QString()); }
  QString siteElevationOrNull() const { return siteElevation().value_or(QString()); }
  void applyStatusOnMainThread(const QString& status, double progress, int logLevel);
  // The status and indicator the driver asked for, with the store problem laid over them.
  void showStatus();
  void showLedStatus();
  void updatePercentage();

  template <typename T>
  using LockedField = weather_agent_detail::LockedField<T>;

  LockedField<QString> agentCode_;
  // One per row of uploadServices(), in its order.
  struct ServiceSlot {
    std::unique_ptr<UploadService> service;
    bool share = false;
  };
  std::vector<ServiceSlot> services_;
  bool mirroring_ = false;
  LockedField<QString> status_;
  LockedField<QString> ledStatus_;
  AgentStatusLine statusLine_;
  std::atomic<quint64> successfulTransactions_{0};
  std::atomic<quint64> failedTransactions_{0};
  std::atomic<quint64> totalTransactions_{0};
  std::atomic<double> percentSuccessfulTransactions_{0.0};
  LockedField<std::optional<QDateTime>> lastSuccessfulTransaction_;
  LockedField<std::optional<QDateTime>> lastFailedTransaction_;
  std::atomic<double> progress_{0.0};
  LockedField<std::optional<QDateTime>> lastPushTime_;
  std::atomic<bool> isRunning_{false};
  QPointer<QObject> delegate_;
  LockedField<QString> stationName_;
  LockedField<QString> stationImage_;
  std::atomic<bool> archiveSuccessfullyObtained_{false};
  AgentPropertyBook propertyBook_;
  LockedField<std::optional<QString>> siteName_;
  LockedField<std::optional<QString>> siteLocation_;
  LockedField<std::optional<QString>> siteLongitude_;
  LockedField<std::optional<QString>> siteLatitude_;
  LockedField<std::optional<QString>> siteElevation_;
  std::atomic<double> pollInterval_{10.0};
  std::atomic<bool> isPolling_{false};
  bool startOnWake_ = false;
  DBManager* db_ = nullptr;
  LockedField<QString> report_;
  LockedField<std::optional<QDateTime>> minMaxResetTime_;
  QPointer<QObject> scriptingContainer_;
  AgentScriptingHandler* scriptingHandler_ = nullptr;
  bool sendDeltas_ = true;
  LockedField<std::optional<QDateTime>> startTime_;
  LockedField<std::optional<QDateTime>> stopTime_;
  bool firstDataReceived_ = false;
  LockedField<QString> uuid_;
  std::unique_ptr<AgentPlugInManager> plugInManager_;
  AgentSiteDatabase siteDatabase_{*this};
  std::atomic<bool> archiveDownloadMode_{false};
  // By the agent's names, the services' settings set while no service answered them.
  QVariantMap heldServiceSettings_;
  NotificationCenter::ObserverId hourObserver_ = 0;
  quint32 uniqueIdentifier_ = 0;
  // The driver's class name, taken while the driver is whole, for the farewell log line.
  QString className_;
};
