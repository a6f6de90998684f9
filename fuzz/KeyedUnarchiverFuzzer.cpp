// Fuzz target of the keyed unarchiver: every input is decoded as a site document would be, with
// every archivable class of the program registered (agents, services, properties, the plug-in
// manager and the test plug-in's instances). Whatever decodes is archived again and that archive
// decoded once more, so the encoders meet the odd states a damaged document leaves. Built and run
// by scripts/fuzz.sh (clang, libFuzzer, AddressSanitizer and UBSan), not by the test suite.

#include <QCoreApplication>
#include <QEvent>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzEnvironment.h"
#include "KeyedArchiver.h"

namespace {

QByteArray decodeAndArchiveAgain(const QByteArray& document) {
  QByteArray again;
  auto unarchiver = std::make_unique<KeyedUnarchiver>(document);
  std::unique_ptr<Archivable> root = unarchiver->decodeRoot<Archivable>();
  if (!root && unarchiver->isValid() && unarchiver->errorString().isEmpty()) __builtin_trap();  // a refusal says why
  if (root) again = KeyedArchiver::archivedData(*root);
  // Callers let go of the two in either order; what the unarchiver still holds must not mind.
  if (document.size() % 2) {
    root.reset();
    unarchiver.reset();
  } else {
    unarchiver.reset();
    root.reset();
  }
  // What the objects left for the event loop (deferred deletes, queued calls) runs now.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return again;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setUpFuzzEnvironment(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray document(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QByteArray again = decodeAndArchiveAgain(document);
  if (!again.isEmpty()) decodeAndArchiveAgain(again);
  return 0;
}
