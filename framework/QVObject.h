#pragma once
// A base class for hunting ownership mistakes: every object made through QVObject::create logs
// its allocation, initialisation, each retain and release, and its destruction to the shared log
// at level 7, tagged "QVObject". The retain count starts at 1; the release that brings it to 0
// destroys the object.

#include <QString>
#include <typeinfo>
#include <utility>

class QVObject {
 public:
  // Allocates and initialises a T (a subclass), logging both steps with T's class name.
  template <class T, class... Args>
  static T* create(Args&&... args) {
    const QString name = demangledName(typeid(T).name());
    logAllocation(name);
    T* object = new T(std::forward<Args>(args)...);
    object->didInitialise(name);
    return object;
  }

  virtual ~QVObject();
  QVObject(const QVObject&) = delete;
  QVObject& operator=(const QVObject&) = delete;

  QVObject* retain();
  void release();
  long retainCount() const { return retainCount_; }
  QString className() const;

 protected:
  QVObject() = default;

 private:
  static QString demangledName(const char* mangled);
  static void logAllocation(const QString& className);
  void didInitialise(const QString& className);

  long retainCount_ = 1;
  QString className_;
};
