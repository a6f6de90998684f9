#include "CXDocumentController.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWidget>

#include "CXDocument.h"
#include "CXSitePanel.h"
#include "Site/CXSitePackage.h"
#include "UserDefaults.h"
#include "Widgets/ui/CXAlert.h"
#include "Widgets/ui/CXWindowController.h"

namespace {
const QString kRecentDocumentsKey = QStringLiteral("RecentDocuments");
constexpr int kMaxRecentDocuments = 10;
}  // namespace

CXDocumentController& CXDocumentController::sharedDocumentController() {
  static CXDocumentController* controller = new CXDocumentController;
  return *controller;
}

QList<CXDocument*> CXDocumentController::documents() const {
  QList<CXDocument*> list;
  for (const QPointer<CXDocument>& document : documents_)
    if (document && !document->isClosed()) list.append(document);
  return list;
}

CXDocument* CXDocumentController::currentDocument() const {
  const QList<CXDocument*> open = documents();
  if (QWidget* active = QApplication::activeWindow()) {
    for (CXDocument* document : open)
      for (CXWindowController* controller : document->windowControllers())
        if (controller->isWindowLoaded() && controller->window() == active) return document;
  }
  return open.isEmpty() ? nullptr : open.last();
}

CXDocument* CXDocumentController::documentForPath(const QString& path) const {
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  for (CXDocument* document : documents())
    if (document->fileName() == clean) return document;
  return nullptr;
}

void CXDocumentController::addDocument(CXDocument* document) {
  documents_.append(document);
  connect(document, &CXDocument::documentClosed, this, [this](CXDocument* closed) {
    documents_.removeAll(QPointer<CXDocument>(closed));
    emit documentRemoved(closed);
  });
  connect(document, &CXDocument::fileNameChanged, this, [this](const QString& path) {
    if (!path.isEmpty()) noteNewRecentDocument(path);
  });
  emit documentAdded(document);
}

CXDocument* CXDocumentController::newDocument() {
  auto* document = new CXDocument;
  document->initWithType(CXSitePackage::kDocumentType);
  addDocument(document);
  document->makeWindowControllers();
  return document;
}

CXDocument* CXDocumentController::openDocument(const QString& path, bool display, OptionalError* error) {
  if (CXDocument* open = documentForPath(path)) {
    if (display) open->showWindows();
    return open;
  }
  auto* document = new CXDocument;
  if (OptionalError failure = document->readFromURL(path, CXSitePackage::kDocumentType)) {
    // Said in an alert, it names the site: a start may open several, a desktop may open one
    // the user never saw named.
    const QString shown = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!failure->failureReason.contains(shown))
      failure->failureReason = failure->failureReason.isEmpty() ? shown : shown + QStringLiteral("\n\n") + failure->failureReason;
    if (error) *error = failure;
    delete document;
    return nullptr;
  }
  addDocument(document);
  noteNewRecentDocument(document->fileName());
  if (display) document->showWindows();
  return document;
}

void CXDocumentController::openDocumentPanel() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  CXSitePanel panel(CXSitePanel::Purpose::Open, tr("Open Site"), folder);
  const QString path = panel.run();
  if (path.isEmpty()) return;
  OptionalError error;
  if (!openDocument(path, true, &error) && error) CXAlert::showError(*error);
}

QStringList CXDocumentController::recentDocumentPaths() const {
  QStringList existing;
  for (const QString& path : UserDefaults::standard().stringListForKey(kRecentDocumentsKey))
    if (QFileInfo(path).isDir()) existing.append(path);
  return existing;
}

void CXDocumentController::noteNewRecentDocument(const QString& path) {
  const QStringList before = UserDefaults::standard().stringListForKey(kRecentDocumentsKey);
  QStringList list = before;
  list.removeAll(path);
  list.prepend(path);
  while (list.size() > kMaxRecentDocuments) list.removeLast();
  // Reopening the latest site changes nothing, and the settings file is not written again for it.
  if (list == before && UserDefaults::standard().contains(kRecentDocumentsKey)) return;
  UserDefaults::standard().setValue(kRecentDocumentsKey, list);
}

void CXDocumentController::closeAllDocuments(bool saved) {
  for (CXDocument* document : documents()) document->close(!saved);
}
