/*
 * Keeps upload secrets in two places: a JSON file handled synchronously, and the desktop keychain
 * reached through asynchronous jobs that fall back to that file. The file store does its disk work
 * inside the call and queues only the answer. The keychain store first checks for a session bus,
 * and without one it goes straight to the file; otherwise it starts a job whose finish handler
 * either answers or turns to the file. Both drop pending answers once the store is destroyed, the
 * one through a weak guard, the other through the context object of its connections.
 */
#include "CredentialStore.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QStringList>

#include "ApplicationFolders.h"
#include "QVLog.h"

namespace {

constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// A mask to test against, not a mode to set: 0644 overlaps it through its group and other read
// bits, 0600 does not.
constexpr QFileDevice::Permissions kGroupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                   QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                   QFileDevice::WriteOther | QFileDevice::ExeOther;

// The slot is built on first use, so it does not depend on the initialisation order of other
// statics.
std::unique_ptr<CredentialStore>& sharedSlot() {
  static std::unique_ptr<CredentialStore> store;
  return store;
}

// Runs `work` on a later turn of the main thread's event loop.
void deliverLater(std::function<void()> work) {
  // Without an application object there is no event loop to queue on, so the work is dropped and
  // its handler never runs.
  QObject* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace

const char* const CredentialStore::kLogComponent = "CredentialStore";

CredentialStore::~CredentialStore() = default;

// The reference holds only until the next setShared(), which destroys the store it points to.
CredentialStore& CredentialStore::shared() {
  std::unique_ptr<CredentialStore>& slot = sharedSlot();
  if (!slot) slot = std::make_unique<KeychainCredentialStore>();
  return *slot;
}

void CredentialStore::setShared(std::unique_ptr<CredentialStore> store) {
  sharedSlot() = std::move(store);
}

// ---- FileCredentialStore ------------------------------------------------------------------------

struct FileCredentialStore::Guard {};

FileCredentialStore::FileCredentialStore() : FileCredentialStore(defaultFilePath()) {}

FileCredentialStore::FileCredentialStore(const QString& filePath)
    : guard_(std::make_shared<Guard>()), filePath_(filePath) {}

FileCredentialStore::~FileCredentialStore() = default;

QString FileCredentialStore::defaultFilePath() {
  return ApplicationFolders::dataFolder() + QStringLiteral("/credentials.json");
}

namespace {

// A missing file, one that cannot be opened and one whose content is not a JSON object all give an
// empty object, so callers cannot tell these cases apart.
QJsonObject loadEntries(const QString& path) {
  QFile file(path);
  if (!file.exists()) return {};
  // A file that someone opened up to others is closed again before its secrets are read.
  if (file.permissions() & kGroupOrOther) file.setPermissions(kOwnerOnlyFile);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
  return document.isObject() ? document.object() : QJsonObject();
}

// Replaces the whole file: QSaveFile writes to a temporary file and renames it in commit(), so a
// failure before that leaves the previous contents in place. The result of write() needs no check
// of its own, because commit() returns false after a write error.
bool saveEntries(const QString& path, const QJsonObject& entries) {
  if (!ApplicationFolders::createPrivateFolder(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // The temporary file is made 0600 before a byte is written, whatever mode an older file had.
  if (!file.setPermissions(kOwnerOnlyFile)) {
    file.cancelWriting();
    return false;
  }
  file.write(QJsonDocument(entries).toJson(QJsonDocument::Compact));
  if (!file.commit()) return false;
  // The new contents are already in place here, so false from this line means the mode could not
  // be set, not that the old entries survived.
  return QFile::setPermissions(path, kOwnerOnlyFile);
}

}  // namespace

// A missing service or account passes through the chain as an undefined value and ends as nullopt.
// A stored empty string is still a string and is returned as a secret.
std::optional<QString> FileCredentialStore::readNow(const QString& service, const QString& account) const {
  const QJsonValue secret = loadEntries(filePath_).value(service).toObject().value(account);
  if (!secret.isString()) return std::nullopt;
  return secret.toString();
}

bool FileCredentialStore::writeNow(const QString& service, const QString& account, const QString& secret) {
  QJsonObject entries = loadEntries(filePath_);
  QJsonObject accounts = entries.value(service).toObject();
  accounts.insert(account, secret);
  entries.insert(service, accounts);
  return saveEntries(filePath_, entries);
}

// Nothing to remove counts as success and leaves the disk untouched. Removing the last account
// also drops its service: {"A": {"x": "1"}} without x is saved as {}, not as {"A": {}}.
bool FileCredentialStore::removeNow(const QString& service, const QString& account) {
  if (!QFileInfo::exists(filePath_)) return true;
  QJsonObject entries = loadEntries(filePath_);
  QJsonObject accounts = entries.value(service).toObject();
  if (!accounts.contains(account)) return true;
  accounts.remove(account);
  if (accounts.isEmpty())
    entries.remove(service);
  else
    entries.insert(service, accounts);
  return saveEntries(filePath_, entries);
}

void FileCredentialStore::read(const QString& service, const QString& account, ReadHandler handler) {
  // The secret is fetched now and travels with the queued answer, so a write made before the
  // handler runs does not change what it receives.
  const std::optional<QString> secret = readNow(service, account);
  if (!handler) return;
  deliverLater([guard = std::weak_ptr<Guard>(guard_), handler = std::move(handler), secret] {
    if (!guard.expired()) handler(secret);
  });
}

void FileCredentialStore::write(const QString& service, const QString& account, const QString& secret,
                                WriteHandler handler) {
  const bool done = writeNow(service, account, secret);
  if (!done)
    QVLog::log(QVLog::kError, QStringLiteral("Could not write the credential file %1 for %2").arg(filePath_, service),
               kLogComponent);
  if (!handler) return;
  // The lambda holds only a weak reference; a shared one would keep the guard alive and the check
  // could never see that the store is gone.
  deliverLater([guard = std::weak_ptr<Guard>(guard_), handler = std::move(handler), done] {
    if (!guard.expired()) handler(done);
  });
}

void FileCredentialStore::remove(const QString& service, const QString& account, WriteHandler handler) {
  const bool done = removeNow(service, account);
  if (!handler) return;
  deliverLater([guard = std::weak_ptr<Guard>(guard_), handler = std::move(handler), done] {
    if (!guard.expired()) handler(done);
  });
}

// ---- KeychainCredentialStore --------------------------------------------------------------------

// Connections made with this context end when the store is destroyed, so a job that finishes
// after that calls nobody.
class KeychainCredentialStore::Context : public QObject {};

KeychainCredentialStore::KeychainCredentialStore() : KeychainCredentialStore(std::make_unique<FileCredentialStore>()) {}

KeychainCredentialStore::KeychainCredentialStore(std::unique_ptr<FileCredentialStore> fallback)
    : fallback_(std::move(fallback)), context_(std::make_unique<Context>()) {}

// Defined here because deleting context_ needs the complete Context type. Members are destroyed in
// reverse order, so context_ goes before fallback_ and no job can reach a fallback that no longer
// exists.
KeychainCredentialStore::~KeychainCredentialStore() = default;

// Looks only for signs of a bus and does not connect, so true can still be followed by a failing
// job; the finish handlers cover that. With XDG_RUNTIME_DIR=/run/user/1000 the path tested is
// /run/user/1000/bus.
bool KeychainCredentialStore::sessionBusReachable() {
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  // Sessions started by systemd have their bus at a fixed place and may not export the address.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// Entries are found again by this exact text, so changing the prefix would leave those already in
// the keychain out of reach. The file store uses the bare service name.
QString KeychainCredentialStore::keychainServiceName(const QString& service) {
  return QStringLiteral("Cirrolux: ") + service;
}

void KeychainCredentialStore::noteFallback(const QString& reason) {
  // The flag belongs to this store object, and only the first reason is logged; later ones are
  // dropped.
  if (fallbackLogged_) return;
  fallbackLogged_ = true;
  QVLog::log(QVLog::kNotice,
             QStringLiteral("No desktop secret store is reachable (%1); upload-service credentials are kept in %2, "
                            "readable only by you")
                 .arg(reason, fallback_->filePath()),
             kLogComponent);
}

void KeychainCredentialStore::read(const QString& service, const QString& account, ReadHandler handler) {
  if (!sessionBusReachable()) {
    noteFallback(QStringLiteral("no D-Bus session"));
    fallback_->read(service, account, std::move(handler));
    return;
  }
  auto* job = new QKeychain::ReadPasswordJob(keychainServiceName(service));
  job->setAutoDelete(true);
  // With the insecure fallback on, QtKeychain could keep the secret in plain settings itself. Off,
  // the job reports an error and the finish handler chooses the file.
  job->setInsecureFallback(false);
  job->setKey(account);
  QObject::connect(job, &QKeychain::Job::finished, context_.get(),
                   [this, service, account, handler = std::move(handler)](QKeychain::Job* finished) {
                     // The signal carries the base type; the cast holds because this connection is
                     // made on a ReadPasswordJob.
                     const auto* readJob = static_cast<QKeychain::ReadPasswordJob*>(finished);
                     if (finished->error() == QKeychain::NoError) {
                       if (handler) handler(readJob->textData());
                       return;
                     }
                     // Not found in the desktop store: it may have been filed while no store ran.
                     if (finished->error() != QKeychain::EntryNotFound) noteFallback(finished->errorString());
                     fallback_->read(service, account, handler);
                   });
  job->start();
}

void KeychainCredentialStore::write(const QString& service, const QString& account, const QString& secret,
                                    WriteHandler handler) {
  if (!sessionBusReachable()) {
    noteFallback(QStringLiteral("no D-Bus session"));
    fallback_->write(service, account, secret, std::move(handler));
    return;
  }
  auto* job = new QKeychain::WritePasswordJob(keychainServiceName(service));
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(account);
  job->setTextData(secret);
  // The lambda keeps its own copy of the secret, since the file may still need it after the job
  // has failed.
  QObject::connect(job, &QKeychain::Job::finished, context_.get(),
                   [this, service, account, secret, handler = std::move(handler)](QKeychain::Job* finished) {
                     if (finished->error() == QKeychain::NoError) {
                       // A copy filed while no store ran is not needed any more.
                       fallback_->removeNow(service, account);
                       if (handler) handler(true);
                       return;
                     }
                     noteFallback(finished->errorString());
                     // The handler now gets the file's result, so a failed keychain job can still
                     // end in true.
                     fallback_->write(service, account, secret, handler);
                   });
  job->start();
}

void KeychainCredentialStore::remove(const QString& service, const QString& account, WriteHandler handler) {
  // The file copy goes first, whatever the keychain does later; otherwise a read that finds no
  // keychain entry would bring the removed secret back from the file.
  const bool fileDone = fallback_->removeNow(service, account);
  if (!sessionBusReachable()) {
    // The file work is already done, so only the answer is queued, to keep the handler out of this
    // call. The QPointer turns null when the store destroys its context.
    if (handler)
      deliverLater([context = QPointer<QObject>(context_.get()), handler = std::move(handler), fileDone] {
        if (context) handler(fileDone);
      });
    return;
  }
  auto* job = new QKeychain::DeletePasswordJob(keychainServiceName(service));
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(account);
  QObject::connect(job, &QKeychain::Job::finished, context_.get(),
                   [this, fileDone, handler = std::move(handler)](QKeychain::Job* finished) {
                     const QKeychain::Error error = finished->error();
                     // These errors mean the keychain may still hold the secret, so the removal is
                     // reported as not done. EntryNotFound is not among them: with fileDone true
                     // it gives true.
                     const bool refused = error == QKeychain::CouldNotDeleteEntry || error == QKeychain::AccessDenied ||
                                          error == QKeychain::AccessDeniedByUser;
                     if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
                       noteFallback(finished->errorString());
                     // Where no desktop store answers, the file held the only copy.
                     const bool done = fileDone && !refused;
                     if (handler) handler(done);
                   });
  job->start();
}
