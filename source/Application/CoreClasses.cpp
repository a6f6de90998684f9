#include "CoreClasses.h"

#include "Agents/StationDriverDescriptor.h"
#include "Agents/UploadServiceDescriptor.h"
#include "Agents/WeatherAgent.h"
#include "KeyedArchiver.h"
#include "PlugInSupport/CXPlugInManager.h"
#include "Site/CXSitePackage.h"

namespace {

// The names some classes had in older sites, and the class each decodes as today.
const QList<QPair<QString, QString>> kRenamedClasses{
    // The Texas Weather Instruments WRL-WLS was named WRL-NWS before.
    {QStringLiteral("TWIWRLNWSAgent"), QStringLiteral("TWIWRLWLSAgent")},
    {QStringLiteral("TWIWRLNWSViewController"), QStringLiteral("TWIWRLWLSViewController")},
    {QStringLiteral("TWIWRLNWSInstrumentWindowController"), QStringLiteral("TWIWRLWLSInstrumentWindowController")},
    {QStringLiteral("TWIWRLNWSInstrumentViewController"), QStringLiteral("TWIWRLWLSInstrumentViewController")},
};

}  // namespace

void registerCoreClasses() {
  ClassRegistry& registry = ClassRegistry::instance();
  for (const StationDriverDescriptor& row : stationDrivers()) {
    WeatherAgent* (*factory)() = row.factory;
    registry.registerClass(row.className, [factory] { return static_cast<Archivable*>(factory()); });
  }
  for (const UploadServiceDescriptor& row : uploadServices()) {
    UploadService* (*factory)() = row.factory;
    registry.registerClass(row.className, [factory] { return static_cast<Archivable*>(factory()); });
  }
  registry.registerClasses({archivableClass<CXPlugInManager>()});
  registry.registerClasses(CXSitePackage::archivableClasses());
  for (const auto& [oldName, currentName] : kRenamedClasses) registry.registerRenamedClass(oldName, currentName);
}
