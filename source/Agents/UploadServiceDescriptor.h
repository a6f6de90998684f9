#pragma once
// The upload services of the program, one row each, in the order the agent creates, archives,
// starts and lists them. A row says which class the service is (its archived class name), the
// key its object has in the agent's archive and the key of the agent's share switch for it; and how
// to make and decode one. Its status pane is named after its class. The rows are one table,
// uploadServices() in Application/UploadServices.cpp:
//
//   uploadService<WUServiceController>({.className = QStringLiteral("WUServiceController"), ...}),
//
// The agent holds one service per row and reaches each through UploadService alone; the program's
// class table registers each row's class with the keyed archive. A new service is one more row
// there (and its sharing tab in the user interface's table, ui/SharingServices.cpp).

#include <QString>
#include <memory>
#include <typeinfo>
#include <vector>

#include "UploadService.h"

class KeyedUnarchiver;

struct UploadServiceDescriptor {
  QString className{};   // as archived; never changes once sites are stored
  QString archiveKey{};  // the service object's key in the agent's archive ("wuService")
  QString shareKey{};    // the agent's share switch for it, archived under this key ("shareViaWU")
  UploadService* (*factory)() = nullptr;  // set by uploadService<>()
  // The service archived under `key`, when it is of this row's class; set by uploadService<>().
  std::unique_ptr<UploadService> (*decode)(KeyedUnarchiver& coder, const QString& key) = nullptr;
  const std::type_info* type = nullptr;  // set by uploadService<>()
  // Whether `service` is of this row's class (or derives from it); set by uploadService<>().
  bool (*accepts)(const UploadService& service) = nullptr;

  // The sharing status pane that shows it: "<Name>StatusViewController" for "<Name>ServiceController".
  QString statusViewControllerClass() const;
};

// The row of the service class Service.
template <typename Service>
UploadServiceDescriptor uploadService(UploadServiceDescriptor row) {
  row.factory = []() -> UploadService* { return new Service(); };
  row.decode = [](KeyedUnarchiver& coder, const QString& key) -> std::unique_ptr<UploadService> {
    return coder.decodeOwnedObject<Service>(key);
  };
  row.type = &typeid(Service);
  row.accepts = [](const UploadService& service) { return dynamic_cast<const Service*>(&service) != nullptr; };
  return row;
}

// Every upload service of the program, in one table (Application/UploadServices.cpp).
const std::vector<UploadServiceDescriptor>& uploadServices();

// The row whose service object the agent archives under `archiveKey`, or none.
const UploadServiceDescriptor* uploadServiceForKey(const QString& archiveKey);
// The row of exactly this class (not of a base), or none.
const UploadServiceDescriptor* uploadServiceForType(const std::type_info& type);
