#pragma once
// Opening web pages and files with the user's default applications (browser, file manager, text
// viewer). Windows go through here so that tests can see what would have been opened instead of
// starting a browser.
//
// The desktop's opener (xdg-open) runs as a child process; when it cannot be started, or ends
// saying that no application takes the address (no browser installed, say), the user is told in
// an alert that names the address, so a click never goes unanswered.

#include <QString>
#include <QUrl>
#include <functional>

namespace CXDesktopServices {

// Opens `url` with the desktop's default application.
void openURL(const QUrl& url);
// Opens the web address the user setting `baseKey` holds (without its trailing slashes) followed
// by `pathAndQuery` (which the caller has encoded). Only an http or https address with a host is
// opened; anything else is logged under `component`.
void openPageBelowSetting(const QString& baseKey, const QString& pathAndQuery, const char* component);

// The texts of the alert shown when `url` could not be opened.
QString cannotOpenTitle();
QString cannotOpenText(const QUrl& url);

// Test hook: every openURL() goes to `opener` instead (an empty function restores the desktop).
void setOpenerForTesting(std::function<void(const QUrl&)> opener);
// Test hook: the program run to open an address ("xdg-open" when empty).
void setOpenerProgramForTesting(const QString& program);

}  // namespace CXDesktopServices
