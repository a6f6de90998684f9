#pragma once
// The plug-ins of one agent. Every agent owns one manager, created by its driver and archived
// with the agent inside the site document. The manager finds "<name>.cx3plugin" bundles (see
// CXPlugIn.h) in the application's built-in plug-ins folder and in the user's plug-ins folder,
// refuses bundles written for an older plug-in interface, bundles anywhere else, and bundles
// whose code anyone but the user (or root) could have changed (a folder that others may write is
// refused as a whole), creates one plug-in object per bundle for its agent, tells the
// plug-ins when they are loaded and unloaded, and gives the plug-ins their archived state back
// when a document is opened.
//
// The plug-ins' code stays loaded for the rest of the process once it has been loaded: an
// instance archived in a document may be decoded again at any time, and its class lives there.
// The "PlugIns" menu of the application is built by the interface from availablePlugIns().

#include <QList>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "Agents/AgentPlugInManager.h"
#include "Error.h"
#include "KeyedArchiver.h"

class CXPlugInInstance;
class WeatherAgent;

class CXPlugInManager : public AgentPlugInManager {
 public:
  // Bundles from this version of the plug-in interface up are loaded.
  static constexpr qint64 kRequiredAPIVersion = 5;

  CXPlugInManager();
  // Unloads the plug-ins (each gets willUnload).
  ~CXPlugInManager() override;
  CXPlugInManager(const CXPlugInManager&) = delete;
  CXPlugInManager& operator=(const CXPlugInManager&) = delete;

  // Sets both folders and the agent, loads every plug-in, then sends didLoad to each in order.
  void initWithAgent(WeatherAgent* agent) override;

  // Values of the bundle's information file ("Info.json"); 0 when missing or unreadable.
  static qint64 plugInAPIVersion(const QString& bundlePath);
  static qint64 plugInBundleVersion(const QString& bundlePath);
  // Whether the bundle was written for this version of the plug-in interface or a later one.
  static bool plugInMeetsAPIRequirement(const QString& bundlePath);
  // The bundle's "CFBundleIdentifier" (empty when missing), and why its code must not be
  // trusted (not the user's or root's, or writable by group or others), or none.
  static QString plugInBundleIdentifier(const QString& bundlePath);
  static std::optional<QString> plugInTrustProblem(const QString& bundlePath);

  // The built-in folder, then the user's; didLoad is not sent.
  void loadPlugIns();
  // Every "<name>.cx3plugin" entry of the folder, by name; bundles that fail are skipped. A
  // folder that does not exist yields nothing, and so does one that anybody but the user (or
  // root) could change, or a folder above it that others could rename (one error line).
  void loadPlugInsFromPath(const QString& folderPath);
  // Loads one bundle and adds its instance for the agent. A plug-in that declines gives no
  // instance and no error; a bundle that is too old, unsafe, not a "<name>.cx3plugin" folder
  // lying directly in the built-in or the user's plug-in folder, or that cannot be loaded gives
  // the plug-in load failure.
  OptionalError loadPlugIn(const QString& bundlePath, bool sendDidLoad);
  // A bundle installed while the program runs: loaded and sent didLoad at once.
  OptionalError loadPlugIn(const QString& bundlePath) override;
  // Drops the first instance of the bundle's identifier after sending it willUnload; nothing
  // happens when the bundle or its instance is not there. An instance whose agent has gone
  // before the manager is dropped without willUnload, which would call that agent.
  void unloadPlugIn(const QString& bundlePath);
  // Unloads the bundles of both folders and drops every remaining instance (each is sent
  // willUnload first, also when its bundle has gone from the folders meanwhile).
  void unloadPlugIns() override;
  // unloadPlugIns, then loadPlugIns (no didLoad).
  void reloadPlugIns();

  QString internalPlugInFolderPath() const { return internalPlugInFolderPath_; }
  void setInternalPlugInFolderPath(const QString& path) { internalPlugInFolderPath_ = path; }
  QString userPlugInFolderPath() const { return userPlugInFolderPath_; }
  void setUserPlugInFolderPath(const QString& path) { userPlugInFolderPath_ = path; }
  // The loaded instances in loading order; the manager owns them.
  QList<CXPlugInInstance*> availablePlugIns() const override;
  // The agent that owns this manager (not owned).
  WeatherAgent* agent() const override;
  void setAgent(WeatherAgent* agent);

  // The folders every new or decoded manager starts with: the application's directory +
  // "/../lib/cirrolux/plugins" (where the package installs them) and the data folder's
  // "Library/PlugIns". Tests point them elsewhere; an empty path restores the default.
  static QString defaultInternalPlugInFolderPath();
  static QString defaultUserPlugInFolderPath();
  static void setDefaultPlugInFolderPaths(const QString& internalPath, const QString& userPath);

  // Archivable: "agent" (a reference), "availablePlugIns" (the instances).
  CX_ARCHIVED_AS("CXPlugInManager")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 private:
  void sendDidLoadToAll();
  void unloadInstanceAt(size_t index);
  // Why the bundle is none of the two plug-in folders', or none when it is one of theirs.
  std::optional<QString> outsideThePlugInFoldersBecause(const QString& bundlePath) const;

  // One loaded plug-in object, with the agent it was made for.
  struct LoadedPlugIn {
    std::unique_ptr<CXPlugInInstance> instance;
    QPointer<WeatherAgent> agent;
    bool madeForAnAgent = false;  // so that an agent that has gone is told from none at all
  };

  QString internalPlugInFolderPath_;
  QString userPlugInFolderPath_;
  std::vector<LoadedPlugIn> availablePlugIns_;
  QPointer<WeatherAgent> agent_;
};
