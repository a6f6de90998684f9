#pragma once
// Opening web pages and folders with the user's default applications (browser, file manager).
// Windows go through here so that tests can see what would have been opened instead of starting
// a browser.

#include <QUrl>
#include <functional>

namespace CXDesktopServices {

// Opens `url` with the desktop's default application.
void openURL(const QUrl& url);

// Test hook: every openURL() goes to `opener` instead (an empty function restores the desktop).
void setOpenerForTesting(std::function<void(const QUrl&)> opener);

}  // namespace CXDesktopServices
