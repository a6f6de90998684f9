#pragma once
// Stand-ins for the site windows that later parts of the program build, registered under the
// class names the site document opens them by, and helpers to make a site the way a user does.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <optional>

#include "TestSupport.h"
#include "ui/AgentWindowController.h"
#include "Widgets/ui/CXAlert.h"
#include "ui/CXDocument.h"
#include "ui/CXDocumentController.h"
#include "Widgets/ui/CXWindowController.h"
#include "ui/NewDocumentWindowController.h"

namespace shell_test {

// A window kept in the registry while closed (radar, clock, ...).
template <const char* Name>
class StandInWindowController : public CXWindowController {
 public:
  QString archiveClassName() const override { return QString::fromLatin1(Name); }
};

// A disposable window with a title (graphs).
template <const char* Name>
class StandInDisposableWindowController : public CXWindowController {
 public:
  QString archiveClassName() const override { return QString::fromLatin1(Name); }
  bool isDisposable() const override { return true; }
  void initWithAgent(WeatherAgent* agent, const QString& title, const QStringList& tables,
                     const std::optional<QDateTime>& from, const std::optional<QDateTime>& to) override {
    CXWindowController::initWithAgent(agent, title);
    this->tables = tables;
    this->from = from;
    this->to = to;
  }
  using CXWindowController::initWithAgent;
  QStringList tables;
  std::optional<QDateTime> from, to;
};

inline constexpr char kRenamedInstrument[] = "TWIWRLWLSInstrumentWindowController";
using RenamedInstrumentWindow = StandInWindowController<kRenamedInstrument>;

// Records every alert and answers with `answer` (the index of a button).
struct AlertRecorder {
  QList<CXAlert::Request> alerts;
  int answer = 0;
  // Called with each alert as it is recorded, for a test that looks at the program's state then.
  std::function<void(const CXAlert::Request&)> onAlert;
  AlertRecorder() {
    previous_ = CXAlert::setHandler([this](const CXAlert::Request& request) {
      alerts.append(request);
      if (onAlert) onAlert(request);
      return answer;
    });
  }
  ~AlertRecorder() { CXAlert::setHandler(std::move(previous_)); }
  // The handler captures this recorder: a copy would leave one behind that answers for it.
  AlertRecorder(const AlertRecorder&) = delete;
  AlertRecorder& operator=(const AlertRecorder&) = delete;

 private:
  CXAlert::Handler previous_;
};

// Answers the save panel with a path (or none) and counts how often it was shown.
struct SavePanel {
  QString path;
  QStringList proposed;
  SavePanel() {
    CXDocument::setSavePanelRunner([this](const QString& name) {
      proposed.append(name);
      return path;
    });
  }
  ~SavePanel() { CXDocument::setSavePanelRunner({}); }
};

// Runs the new-site flow with the station family named `agentName` (the first one when empty):
// Next, (metric), Next, the save panel.
inline CXDocument* makeSiteOf(SavePanel& panel, const QString& agentName, const QString& path, bool metric = false) {
  panel.path = path;
  CXDocument* document = CXDocumentController::sharedDocumentController().newDocument();
  NewDocumentWindowController* chooser = document->docController();
  if (!chooser) return nullptr;
  if (!agentName.isEmpty()) chooser->viewController()->setSelectedAgent(agentName);
  chooser->nextButton()->click();
  if (metric) chooser->viewController()->setUseMetric(true);
  chooser->nextButton()->click();
  testing_support::waitUntil([&] { return document->agent() != nullptr; });
  return document;
}

inline CXDocument* makeSite(SavePanel& panel, const QString& path, bool metric = false) {
  return makeSiteOf(panel, QString(), path, metric);
}

inline void closeAndWait(CXDocument* document) {
  QPointer<CXDocument> guarded(document);
  document->close();
  // A nested event loop does not run deferred deletions by itself.
  testing_support::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return guarded.isNull();
  });
}

// Saves the site, closes it and opens it again from its file; null when it does not open.
inline CXDocument* saveCloseAndReopen(CXDocument* document, const QString& path) {
  EXPECT_FALSE(document->saveDocument());
  closeAndWait(document);
  return CXDocumentController::sharedDocumentController().openDocument(path, true, nullptr);
}

// Closes every document still open, each to its end.
inline void closeEveryDocument() {
  for (CXDocument* document : CXDocumentController::sharedDocumentController().documents()) closeAndWait(document);
}

// A test of sites and their windows: a temporary folder, windows placed as the window system
// would place them, the save panel answered and the alerts recorded; every document still open
// is closed at the end.
class SiteWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    CXDocument::setWindowSystemPlacesWindowsForTesting(true);
  }
  void TearDown() override {
    closeEveryDocument();
    CXDocument::setWindowSystemPlacesWindowsForTesting(std::nullopt);
  }
  QTemporaryDir dir;
  AlertRecorder alerts;
  SavePanel panel;
};

inline QStringList packageListing(const QString& path) {
  return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

}  // namespace shell_test
