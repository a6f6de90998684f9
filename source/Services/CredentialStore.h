#pragma once
// Where the upload services keep the passwords, PINs and keys the user types: never in the site
// document, never in a log line. Every secret is filed under the service's tag ("Weather
// Underground", "Met Office WOW", ...) and an account, the agent's uuid, so that two sites with
// the same service keep separate secrets.
//
// The default store is the desktop's secret store reached through QtKeychain. Where none is
// reachable (no D-Bus session, or a keychain job fails), secrets go to a file that only the user
// may read (mode 0600, in a 0700 folder of the application's data location); that fallback is
// logged once per run.
//
// Every operation is asynchronous: the handler runs later on the main thread, never inside the
// call, so a caller never waits on a nested event loop. Handlers of a store that has been replaced
// or destroyed are not called.

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class CredentialStore {
 public:
  // The secret, or std::nullopt when the store holds none (or could not be read).
  using ReadHandler = std::function<void(const std::optional<QString>& secret)>;
  // Whether the secret is now stored (or removed).
  using WriteHandler = std::function<void(bool done)>;

  virtual ~CredentialStore();

  virtual void read(const QString& service, const QString& account, ReadHandler handler) = 0;
  virtual void write(const QString& service, const QString& account, const QString& secret,
                     WriteHandler handler = {}) = 0;
  virtual void remove(const QString& service, const QString& account, WriteHandler handler = {}) = 0;

  // The store the services use; the keychain store unless another was installed.
  static CredentialStore& shared();
  // Installs `store` as the shared one (tests install an in-memory store); nullptr returns to
  // the keychain store. Main thread only.
  static void setShared(std::unique_ptr<CredentialStore> store);

  // The component name of the stores' log lines.
  static const char* const kLogComponent;
};

// Secrets in one JSON file readable only by the user: {"<service>": {"<account>": "<secret>"}}.
// Reads and writes are immediate; handlers still run on a later turn of the event loop.
class FileCredentialStore : public CredentialStore {
 public:
  // The file "credentials.json" in the application's data folder.
  FileCredentialStore();
  explicit FileCredentialStore(const QString& filePath);
  ~FileCredentialStore() override;

  void read(const QString& service, const QString& account, ReadHandler handler) override;
  void write(const QString& service, const QString& account, const QString& secret, WriteHandler handler = {}) override;
  void remove(const QString& service, const QString& account, WriteHandler handler = {}) override;

  QString filePath() const { return filePath_; }
  static QString defaultFilePath();

  // The same operations, done at once; false when the file could not be written.
  std::optional<QString> readNow(const QString& service, const QString& account) const;
  bool writeNow(const QString& service, const QString& account, const QString& secret);
  bool removeNow(const QString& service, const QString& account);

 private:
  struct Guard;
  std::shared_ptr<Guard> guard_;  // lets queued handlers tell that the store is gone
  QString filePath_;
};

// The desktop secret store through QtKeychain, with the file store where no secret store runs.
class KeychainCredentialStore : public CredentialStore {
 public:
  KeychainCredentialStore();
  // `fallback` takes the secrets when the desktop store is out of reach.
  explicit KeychainCredentialStore(std::unique_ptr<FileCredentialStore> fallback);
  ~KeychainCredentialStore() override;

  void read(const QString& service, const QString& account, ReadHandler handler) override;
  void write(const QString& service, const QString& account, const QString& secret, WriteHandler handler = {}) override;
  void remove(const QString& service, const QString& account, WriteHandler handler = {}) override;

  // Whether a D-Bus session (where desktop secret stores live) can be reached at all.
  static bool sessionBusReachable();
  // The keychain's service name for one upload service.
  static QString keychainServiceName(const QString& service);

  FileCredentialStore& fallback() { return *fallback_; }

 private:
  class Context;
  void noteFallback(const QString& reason);

  std::unique_ptr<FileCredentialStore> fallback_;
  std::unique_ptr<Context> context_;  // receiver of the jobs' signals; dies with the store
  bool fallbackLogged_ = false;
};
