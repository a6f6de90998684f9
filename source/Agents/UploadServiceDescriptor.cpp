#include "UploadServiceDescriptor.h"

QString UploadServiceDescriptor::statusViewControllerClass() const {
  static const QString kServiceSuffix = QStringLiteral("ServiceController");
  if (!className.endsWith(kServiceSuffix)) return {};
  return className.chopped(kServiceSuffix.size()) + QStringLiteral("StatusViewController");
}

const UploadServiceDescriptor* uploadServiceForKey(const QString& archiveKey) {
  for (const UploadServiceDescriptor& row : uploadServices())
    if (row.archiveKey == archiveKey) return &row;
  return nullptr;
}

const UploadServiceDescriptor* uploadServiceForType(const std::type_info& type) {
  for (const UploadServiceDescriptor& row : uploadServices())
    if (*row.type == type) return &row;
  return nullptr;
}
