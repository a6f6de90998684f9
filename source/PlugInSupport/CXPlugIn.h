#pragma once
// The contract between the application and a plug-in bundle.
//
// A plug-in is a folder "<name>.cx3plugin" holding an information file "Info.json" and a Qt
// plug-in library:
//
//   {
//     "CXPlugInAPIVersion": 5,                    // loaded only from 5 up
//     "CFBundleVersion": 3,                       // integer; compared when a newer copy is installed
//     "CFBundleIdentifier": "org.example.Almanac",
//     "CFBundleExecutable": "libAlmanac.so"       // a file name inside the folder
//   }
//
// The library's root object (Q_PLUGIN_METADATA with the IID CX_PLUGIN_IID spelled out, and
// Q_INTERFACES(CXPlugIn)) implements CXPlugIn. Qt makes one root object per process, but every agent gets its own
// plug-in object, so the root object is a factory of CXPlugInInstance objects.
//
// A plug-in links Qt and the platform library (for keyed archiving) only. Instances travel in
// the site document: each instance class registers itself in ClassRegistry when the library
// loads (ArchivableRegistration), and the manager matches archived instances to loaded ones by
// bundleIdentifier() and bundleVersion(), so an instance must archive both of them. An instance
// that needs its agent after being decoded archives it as a reference ("agent"); the archive
// hands back the agent being decoded, which the instance keeps as a guarded pointer
// (QPointer<WeatherAgent>): in a damaged document the reference may name an object that does
// not last. The agent given to createInstance() is whole whenever the manager sends didLoad or
// willUnload.

#include <QString>
#include <QtPlugin>
#include <memory>

#include "KeyedArchiver.h"

class WeatherAgent;

// What the manager knows of a bundle when it asks for an instance (from "Info.json").
struct CXPlugInBundleInfo {
  QString bundlePath;
  QString bundleIdentifier;
  qint64 bundleVersion = 0;
  qint64 apiVersion = 0;
};

// One plug-in object, working for one agent. Owned by the agent's plug-in manager and deleted
// by it while the plug-in's code stays loaded.
class CXPlugInInstance : public Archivable {
 public:
  ~CXPlugInInstance() override = default;

  // Shown in log lines and as the title of the plug-in's menu item.
  virtual QString name() const = 0;
  virtual qint64 bundleVersion() const = 0;
  virtual QString bundleIdentifier() const = 0;
  // Sent once the manager has loaded all plug-ins of its agent (at once for one installed while
  // the program runs).
  virtual void didLoad() = 0;
  // Sent before the manager drops the instance.
  virtual void willUnload() = 0;
};

class CXPlugIn {
 public:
  virtual ~CXPlugIn() = default;
  // A new instance for `agent`, or nullptr when the plug-in declines to work for it.
  virtual std::unique_ptr<CXPlugInInstance> createInstance(WeatherAgent* agent, const CXPlugInBundleInfo& bundle) = 0;
};

#define CX_PLUGIN_IID "org.cirrolux.Cirrolux.CXPlugIn/5"
Q_DECLARE_INTERFACE(CXPlugIn, CX_PLUGIN_IID)
