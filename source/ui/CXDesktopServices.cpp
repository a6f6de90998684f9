#include "CXDesktopServices.h"

#include <QDesktopServices>

namespace {

std::function<void(const QUrl&)>& opener() {
  static std::function<void(const QUrl&)> hook;
  return hook;
}

}  // namespace

void CXDesktopServices::openURL(const QUrl& url) {
  if (opener()) {
    opener()(url);
    return;
  }
  QDesktopServices::openUrl(url);
}

void CXDesktopServices::setOpenerForTesting(std::function<void(const QUrl&)> hook) { opener() = std::move(hook); }
