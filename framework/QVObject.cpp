#include "QVObject.h"

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

#include "QVLog.h"

namespace {
void logDebug(const QString& message) {
  QVLog::sharedLog()->logLevel(QVLog::kDebug, message);
}
}  // namespace

QString QVObject::demangledName(const char* mangled) {
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  const QString name = QString::fromUtf8(status == 0 && readable ? readable : mangled);
  std::free(readable);
  return name;
}

QString QVObject::className() const {
  return className_.isEmpty() ? demangledName(typeid(*this).name()) : className_;
}

// There are no allocation zones here; the zone reads as none, as it does for every ordinary
// allocation.
void QVObject::logAllocation(const QString& className) {
  logDebug(QStringLiteral("[%1 allocWithZone:(null)] #QVObject").arg(className));
}

void QVObject::didInitialise(const QString& className) {
  className_ = className;
  logDebug(QStringLiteral("[%1 init] (retainCount = %2) #QVObject").arg(className).arg(retainCount_));
}

QVObject::~QVObject() {
  logDebug(QStringLiteral("[%1 dealloc] #QVObject").arg(className()));
}

QVObject* QVObject::retain() {
  ++retainCount_;
  logDebug(QStringLiteral("[%1 retain] (retainCount = %2) #QVObject").arg(className()).arg(retainCount_));
  return this;
}

void QVObject::release() {
  logDebug(QStringLiteral("[%1 release] (retainCount = %2) #QVObject").arg(className()).arg(retainCount_ - 1));
  if (--retainCount_ <= 0) delete this;
}
