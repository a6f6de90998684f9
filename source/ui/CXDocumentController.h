#pragma once
// The open site documents of the application, in the order they were opened, and the list of
// recently used sites (the user default "RecentDocuments", newest first, at most ten).

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "Error.h"

class CXDocument;

class CXDocumentController : public QObject {
  Q_OBJECT
 public:
  static CXDocumentController& sharedDocumentController();

  QList<CXDocument*> documents() const;
  // The document of the active window, else the one opened last; none without documents.
  CXDocument* currentDocument() const;
  CXDocument* documentForPath(const QString& path) const;

  // A new site: the chooser opens.
  CXDocument* newDocument();
  // Opens the package at `path` (or brings its windows up when it is open already). On failure
  // answers none and fills `error`.
  CXDocument* openDocument(const QString& path, bool display, OptionalError* error);
  // The open panel; a failure is shown in an alert.
  void openDocumentPanel();

  QStringList recentDocumentPaths() const;
  void noteNewRecentDocument(const QString& path);

  // Closes every document (they save silently, unless they were saved just before).
  void closeAllDocuments(bool saved = false);

 signals:
  void documentAdded(CXDocument* document);
  void documentRemoved(CXDocument* document);

 private:
  void addDocument(CXDocument* document);

  QList<QPointer<CXDocument>> documents_;
};
