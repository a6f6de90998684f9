#include "CXPlugInManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPluginLoader>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "Agents/WeatherAgent.h"
#include "Agents/CirroluxErrors.h"
#include "ApplicationFolders.h"
#include "NamedFile.h"
#include "CXPlugIn.h"
#include "QVLog.h"
#include "TextNumber.h"

namespace {

const char kComponent[] = "Plug-In Manager";

const QString kPlugInExtension = QStringLiteral("cx3plugin");
const QString kInfoFileName = QStringLiteral("Info.json");
const QString kAPIVersionKey = QStringLiteral("CXPlugInAPIVersion");
const QString kBundleVersionKey = QStringLiteral("CFBundleVersion");
const QString kBundleIdentifierKey = QStringLiteral("CFBundleIdentifier");
const QString kBundleExecutableKey = QStringLiteral("CFBundleExecutable");

// An information file is a few lines; anything much larger is not one.
constexpr qint64 kMaxInfoFileBytes = 64 * 1024;

QString& defaultInternalOverride() {
  static QString path;
  return path;
}

QString& defaultUserOverride() {
  static QString path;
  return path;
}

void log(int level, const QString& message) {
  QVLog::log(level, message, kComponent);
}

// "/folder/Name.cx3plugin" -> "/folder/Name", as the log lines name a bundle.
QString pathLessExtension(const QString& bundlePath) {
  QString path = bundlePath;
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  if (dot > slash + 1) path.truncate(dot);
  return path;
}

struct BundleInfo {
  QJsonObject keys;
  QString problem;  // why the file could not be read; empty when it was
};

// The bundle's information file. A missing, unreadable or malformed file gives no keys and says
// why, so that every value reads as absent.
BundleInfo readBundleInfo(const QString& bundlePath) {
  const QString infoPath = bundlePath + QLatin1Char('/') + kInfoFileName;
  // Only a regular file, never through a link: opening a pipe or a device here would block or
  // read without end.
  const NamedFile::Read read = NamedFile::read(infoPath, kMaxInfoFileBytes);
  switch (read.problem) {
    case NamedFile::Read::Problem::None:
      break;
    case NamedFile::Read::Problem::Absent:
      return {{}, QStringLiteral("%1 is missing").arg(infoPath)};
    case NamedFile::Read::Problem::NotAFile:
      return {{}, QStringLiteral("%1 is not a regular file").arg(infoPath)};
    case NamedFile::Read::Problem::TooLarge:
      return {{}, QStringLiteral("%1 is too large").arg(infoPath)};
    case NamedFile::Read::Problem::Unreadable:
      return {{}, QStringLiteral("%1 cannot be read: %2").arg(infoPath, read.why)};
  }
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(*read.bytes, &error);
  if (error.error != QJsonParseError::NoError)
    return {{}, QStringLiteral("%1 is malformed: %2").arg(infoPath, error.errorString())};
  if (!document.isObject()) return {{}, QStringLiteral("%1 holds no object").arg(infoPath)};
  return {document.object(), {}};
}

// Integers may be written as numbers or as texts ("3"); anything else reads as 0.
qint64 integerValue(const QJsonObject& keys, const QString& key) {
  const QJsonValue value = keys.value(key);
  if (value.isDouble()) return value.toInteger(static_cast<qint64>(value.toDouble()));
  if (value.isString()) return leadingInteger(value.toString());
  return 0;
}

// Why a file or folder the plug-in's code comes from must not be trusted, or none. Loading a
// library runs its code with the user's rights, so only the user (or root) may have written it.
std::optional<QString> untrustedBecause(const QString& path, bool mustBeDirectory) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0)
    return QStringLiteral("%1 cannot be examined: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
  if (mustBeDirectory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return QStringLiteral("%1 is not a %2")
        .arg(path, mustBeDirectory ? QStringLiteral("folder") : QStringLiteral("file"));
  if (st.st_uid != ::geteuid() && st.st_uid != 0)
    return QStringLiteral("%1 belongs to another user (uid %2)").arg(path).arg(st.st_uid);
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return QStringLiteral("%1 is writable by group or others").arg(path);
  return std::nullopt;
}

// Why a folder that plug-ins are loaded from must not be trusted, or none. Whoever may change the
// folder, or rename one above it, chooses the code that runs: the folder and every folder above
// it must belong to the user (or root) and be writable by nobody else. Above the folder itself,
// a folder that others may write is accepted only with the sticky bit (as /tmp), which keeps
// them from renaming what is not theirs.
std::optional<QString> untrustedFolderBecause(const QString& folderPath) {
  const QString given = QDir::cleanPath(QFileInfo(folderPath).absoluteFilePath());
  const QString canonical = QFileInfo(given).canonicalFilePath();
  QStringList chains{given};
  // Links are followed on the way down, so the folders they lead to count as well.
  if (!canonical.isEmpty() && canonical != given) chains.append(canonical);
  for (const QString& chain : chains) {
    QString current = chain;
    for (bool leaf = true;; leaf = false) {
      struct stat st {};
      if (::stat(QFile::encodeName(current).constData(), &st) != 0)
        return QStringLiteral("%1 cannot be examined: %2").arg(current, QString::fromLocal8Bit(std::strerror(errno)));
      if (!S_ISDIR(st.st_mode)) return QStringLiteral("%1 is not a folder").arg(current);
      if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return QStringLiteral("%1 belongs to another user (uid %2)").arg(current).arg(st.st_uid);
      if ((st.st_mode & (S_IWGRP | S_IWOTH)) && (leaf || !(st.st_mode & S_ISVTX)))
        return QStringLiteral("%1 is writable by group or others").arg(current);
      const QString parent = QFileInfo(current).path();
      if (parent == current) break;
      current = parent;
    }
  }
  return std::nullopt;
}

// The library file inside the bundle that may be loaded, or why there is none.
std::optional<QString> trustedLibraryPath(const QString& bundlePath, const QJsonObject& keys, QString* problem) {
  const QString executable = keys.value(kBundleExecutableKey).toString();
  // A bare file name: the information file must not lead the loader out of the bundle.
  if (executable.isEmpty() || executable.contains(QLatin1Char('/')) || executable == QLatin1String(".") ||
      executable == QLatin1String("..")) {
    *problem = QStringLiteral("%1 names no library file inside the bundle").arg(kBundleExecutableKey);
    return std::nullopt;
  }
  const QString libraryPath = bundlePath + QLatin1Char('/') + executable;
  // The loader follows links, so the file that counts is the one the links reach, and it must
  // still lie in the bundle.
  const QString canonicalLibrary = QFileInfo(libraryPath).canonicalFilePath();
  if (canonicalLibrary.isEmpty()) {
    *problem = QStringLiteral("%1 does not exist").arg(libraryPath);
    return std::nullopt;
  }
  const QString canonicalBundle = QFileInfo(bundlePath).canonicalFilePath();
  if (QFileInfo(canonicalLibrary).absolutePath() != canonicalBundle) {
    *problem = QStringLiteral("%1 leads out of the bundle to %2").arg(libraryPath, canonicalLibrary);
    return std::nullopt;
  }
  if (auto why = untrustedBecause(canonicalBundle, true)) {
    *problem = *why;
    return std::nullopt;
  }
  if (auto why = untrustedBecause(canonicalLibrary, false)) {
    *problem = *why;
    return std::nullopt;
  }
  return canonicalLibrary;
}

// Whether the entry name is that of a bundle: "<name>.cx3plugin" with a name.
bool isBundleName(const QString& fileName) {
  return fileName.size() > kPlugInExtension.size() + 1 &&
         fileName.endsWith(QLatin1Char('.') + kPlugInExtension);
}

// The "cx3plugin" entries of a folder, sorted by name so that loading order does not depend on
// the file system.
QStringList bundlePathsIn(const QString& folderPath) {
  QStringList paths;
  if (folderPath.isEmpty()) return paths;
  const QDir folder(folderPath);
  if (!folder.exists()) return paths;
  const QStringList entries =
      folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
  for (const QString& entry : entries)
    if (isBundleName(entry)) paths.append(folder.filePath(entry));
  return paths;
}

QString loadedLine(const CXPlugInInstance& instance, const char* what) {
  return QStringLiteral("%1 v%2 plug-in %3")
      .arg(instance.name(), QString::number(instance.bundleVersion()), QString::fromLatin1(what));
}

}  // namespace

CXPlugInManager::CXPlugInManager()
    : internalPlugInFolderPath_(defaultInternalPlugInFolderPath()), userPlugInFolderPath_(defaultUserPlugInFolderPath()) {}

CXPlugInManager::~CXPlugInManager() {
  unloadPlugIns();
}

WeatherAgent* CXPlugInManager::agent() const {
  return agent_.data();
}

void CXPlugInManager::setAgent(WeatherAgent* agent) {
  agent_ = agent;
}

QString CXPlugInManager::defaultInternalPlugInFolderPath() {
  if (!defaultInternalOverride().isEmpty()) return defaultInternalOverride();
  return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/cirrolux/plugins"));
}

QString CXPlugInManager::defaultUserPlugInFolderPath() {
  if (!defaultUserOverride().isEmpty()) return defaultUserOverride();
  return ApplicationFolders::plugInsFolder();
}

void CXPlugInManager::setDefaultPlugInFolderPaths(const QString& internalPath, const QString& userPath) {
  defaultInternalOverride() = internalPath;
  defaultUserOverride() = userPath;
}

std::unique_ptr<AgentPlugInManager> makeAgentPlugInManager() { return std::make_unique<CXPlugInManager>(); }

void CXPlugInManager::initWithAgent(WeatherAgent* agent) {
  internalPlugInFolderPath_ = defaultInternalPlugInFolderPath();
  userPlugInFolderPath_ = defaultUserPlugInFolderPath();
  agent_ = agent;
  loadPlugIns();
  sendDidLoadToAll();
}

qint64 CXPlugInManager::plugInAPIVersion(const QString& bundlePath) {
  return integerValue(readBundleInfo(bundlePath).keys, kAPIVersionKey);
}

QString CXPlugInManager::plugInBundleIdentifier(const QString& bundlePath) {
  return readBundleInfo(bundlePath).keys.value(kBundleIdentifierKey).toString();
}

std::optional<QString> CXPlugInManager::plugInTrustProblem(const QString& bundlePath) {
  const BundleInfo info = readBundleInfo(bundlePath);
  QString problem;
  if (!trustedLibraryPath(bundlePath, info.keys, &problem)) return problem;
  return std::nullopt;
}

qint64 CXPlugInManager::plugInBundleVersion(const QString& bundlePath) {
  return integerValue(readBundleInfo(bundlePath).keys, kBundleVersionKey);
}

bool CXPlugInManager::plugInMeetsAPIRequirement(const QString& bundlePath) {
  return plugInAPIVersion(bundlePath) >= kRequiredAPIVersion;
}

void CXPlugInManager::loadPlugIns() {
  loadPlugInsFromPath(internalPlugInFolderPath_);
  loadPlugInsFromPath(userPlugInFolderPath_);
}

void CXPlugInManager::loadPlugInsFromPath(const QString& folderPath) {
  const QStringList bundles = bundlePathsIn(folderPath);
  if (bundles.isEmpty()) return;
  // A folder that others could change is refused as a whole, in one line.
  if (auto why = untrustedFolderBecause(folderPath)) {
    log(QVLog::kError, QStringLiteral("Plug-ins in %1 not loaded; %2").arg(folderPath, *why));
    return;
  }
  for (const QString& bundlePath : bundles) (void)loadPlugIn(bundlePath, false);
}

std::optional<QString> CXPlugInManager::outsideThePlugInFoldersBecause(const QString& bundlePath) const {
  const QFileInfo bundle(bundlePath);
  if (!isBundleName(bundle.fileName()))
    return QStringLiteral("a plug-in is a folder named \"<name>.%1\"").arg(kPlugInExtension);
  // Where the bundle really lies: a link in a plug-in folder that leads elsewhere is no bundle of it.
  const QString canonicalBundle = bundle.canonicalFilePath();
  if (canonicalBundle.isEmpty()) return QStringLiteral("%1 does not exist").arg(bundlePath);
  const QString lyingIn = QFileInfo(canonicalBundle).absolutePath();
  for (const QString& folder : {internalPlugInFolderPath_, userPlugInFolderPath_}) {
    if (folder.isEmpty()) continue;
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFolder.isEmpty() || canonicalFolder != lyingIn) continue;
    if (auto why = untrustedFolderBecause(folder)) return why;
    return std::nullopt;
  }
  return QStringLiteral("it lies outside the plug-in folders %1 and %2")
      .arg(internalPlugInFolderPath_, userPlugInFolderPath_);
}

OptionalError CXPlugInManager::loadPlugIn(const QString& bundlePath) {
  return loadPlugIn(bundlePath, true);
}

OptionalError CXPlugInManager::loadPlugIn(const QString& bundlePath, bool sendDidLoad) {
  if (auto why = outsideThePlugInFoldersBecause(bundlePath)) {
    log(QVLog::kError, QStringLiteral("%1 plug-in not loaded; %2").arg(pathLessExtension(bundlePath), *why));
    return CirroluxErrors::plugInLoadFailure();
  }
  const BundleInfo info = readBundleInfo(bundlePath);
  if (!info.problem.isEmpty())
    log(QVLog::kError, QStringLiteral("%1 plug-in has no usable information file: %2")
                           .arg(pathLessExtension(bundlePath), info.problem));
  const qint64 apiVersion = integerValue(info.keys, kAPIVersionKey);
  if (apiVersion < kRequiredAPIVersion) {
    log(QVLog::kInfo,
        QStringLiteral("%1 plug-in not loaded; API version %2 older than required %3")
            .arg(pathLessExtension(bundlePath), QString::number(apiVersion), QString::number(kRequiredAPIVersion)));
    return CirroluxErrors::plugInLoadFailure();
  }

  QString problem;
  const std::optional<QString> libraryPath = trustedLibraryPath(bundlePath, info.keys, &problem);
  if (!libraryPath) {
    log(QVLog::kError, QStringLiteral("%1 plug-in not loaded; %2").arg(pathLessExtension(bundlePath), problem));
    return CirroluxErrors::plugInLoadFailure();
  }

  QPluginLoader loader(*libraryPath);
  // Instances of the plug-in's classes may outlive this manager (in another agent, or decoded
  // from a document later), so its code must never go away.
  loader.setLoadHints(QLibrary::PreventUnloadHint);
  QObject* root = loader.instance();
  if (!root) {
    log(QVLog::kError,
        QStringLiteral("%1 plug-in not loaded; %2").arg(pathLessExtension(bundlePath), loader.errorString()));
    return CirroluxErrors::plugInLoadFailure();
  }
  auto* factory = qobject_cast<CXPlugIn*>(root);
  if (!factory) {
    log(QVLog::kError, QStringLiteral("%1 plug-in not loaded; its library does not implement %2")
                           .arg(pathLessExtension(bundlePath), QStringLiteral(CX_PLUGIN_IID)));
    return CirroluxErrors::plugInLoadFailure();
  }

  CXPlugInBundleInfo bundle;
  bundle.bundlePath = bundlePath;
  bundle.bundleIdentifier = info.keys.value(kBundleIdentifierKey).toString();
  bundle.bundleVersion = integerValue(info.keys, kBundleVersionKey);
  bundle.apiVersion = apiVersion;
  std::unique_ptr<CXPlugInInstance> instance = factory->createInstance(agent(), bundle);
  if (!instance) return std::nullopt;  // the plug-in declined to work for this agent

  log(QVLog::kInfo, loadedLine(*instance, "loaded"));
  if (sendDidLoad) instance->didLoad();
  availablePlugIns_.push_back({std::move(instance), agent_, !agent_.isNull()});
  return std::nullopt;
}

void CXPlugInManager::unloadPlugIn(const QString& bundlePath) {
  const BundleInfo info = readBundleInfo(bundlePath);
  if (!info.problem.isEmpty()) return;
  const QString identifier = info.keys.value(kBundleIdentifierKey).toString();
  if (identifier.isEmpty()) return;
  for (size_t i = 0; i < availablePlugIns_.size(); ++i) {
    if (availablePlugIns_[i].instance->bundleIdentifier() == identifier) {
      unloadInstanceAt(i);
      return;
    }
  }
}

void CXPlugInManager::unloadPlugIns() {
  for (const QString& bundlePath : bundlePathsIn(internalPlugInFolderPath_)) unloadPlugIn(bundlePath);
  for (const QString& bundlePath : bundlePathsIn(userPlugInFolderPath_)) unloadPlugIn(bundlePath);
  // Bundles removed from the folders since they were loaded, and archived instances of a bundle
  // that now lies elsewhere, are still told before they go.
  while (!availablePlugIns_.empty()) unloadInstanceAt(0);
}

void CXPlugInManager::reloadPlugIns() {
  unloadPlugIns();
  loadPlugIns();
}

void CXPlugInManager::unloadInstanceAt(size_t index) {
  CXPlugInInstance* instance = availablePlugIns_[index].instance.get();
  if (availablePlugIns_[index].madeForAnAgent && availablePlugIns_[index].agent.isNull()) {
    // The agent it worked for has gone before this manager (a manager that a damaged document
    // left over, say): willUnload would have it call that agent.
    log(QVLog::kInfo, loadedLine(*instance, "dropped without willUnload; its agent has gone"));
  } else {
    instance->willUnload();
    log(QVLog::kInfo, loadedLine(*instance, "unloaded"));
  }
  // Found again: willUnload may have unloaded other plug-ins. Out of the list before it is
  // destroyed, so that its destructor sees a consistent manager.
  const auto found = std::find_if(availablePlugIns_.begin(), availablePlugIns_.end(),
                                  [instance](const LoadedPlugIn& loaded) { return loaded.instance.get() == instance; });
  if (found == availablePlugIns_.end()) return;
  std::unique_ptr<CXPlugInInstance> dropped = std::move(found->instance);
  availablePlugIns_.erase(found);
}

QList<CXPlugInInstance*> CXPlugInManager::availablePlugIns() const {
  QList<CXPlugInInstance*> list;
  list.reserve(static_cast<qsizetype>(availablePlugIns_.size()));
  for (const LoadedPlugIn& loaded : availablePlugIns_) list.append(loaded.instance.get());
  return list;
}

void CXPlugInManager::sendDidLoadToAll() {
  // By index: a plug-in may load or unload others from didLoad.
  for (size_t i = 0; i < availablePlugIns_.size(); ++i) availablePlugIns_[i].instance->didLoad();
}

void CXPlugInManager::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeObject(QStringLiteral("agent"), agent_.data());
  std::vector<const Archivable*> instances;
  instances.reserve(availablePlugIns_.size());
  for (const LoadedPlugIn& loaded : availablePlugIns_) instances.push_back(loaded.instance.get());
  coder.encodeObjectList(QStringLiteral("availablePlugIns"), instances);
}

void CXPlugInManager::initWithCoder(KeyedUnarchiver& coder) {
  internalPlugInFolderPath_ = defaultInternalPlugInFolderPath();
  userPlugInFolderPath_ = defaultUserPlugInFolderPath();
  agent_ = coder.decodeReferencedObject<WeatherAgent>(QStringLiteral("agent"));

  // The plug-ins' classes register themselves when their code loads, so load before decoding
  // the archived instances. An instance whose plug-in is gone decodes to nothing and is skipped.
  loadPlugIns();
  std::vector<std::unique_ptr<CXPlugInInstance>> encodedPlugIns =
      coder.decodeOwnedObjectList<CXPlugInInstance>(QStringLiteral("availablePlugIns"));

  // An archived instance takes the place of a fresh one of the same bundle and version, so the
  // plug-in keeps its saved state. Each side is matched once: with the same bundle in both
  // folders, two archived instances replace the two fresh ones instead of one archived object
  // landing in two places.
  std::vector<bool> replaced(availablePlugIns_.size(), false);
  for (size_t a = encodedPlugIns.size(); a-- > 0;) {
    CXPlugInInstance& archived = *encodedPlugIns[a];
    for (size_t l = availablePlugIns_.size(); l-- > 0;) {
      if (replaced[l]) continue;
      const CXPlugInInstance& loaded = *availablePlugIns_[l].instance;
      if (loaded.bundleIdentifier() == archived.bundleIdentifier() &&
          loaded.bundleVersion() == archived.bundleVersion()) {
        availablePlugIns_[l].instance = std::move(encodedPlugIns[a]);
        replaced[l] = true;
        break;
      }
    }
  }
  encodedPlugIns.clear();
  sendDidLoadToAll();
}
