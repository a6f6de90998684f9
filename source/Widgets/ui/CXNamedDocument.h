#pragma once
// What the windows below the application shell know of the site document they belong to: the name
// it shows ("Untitled" until it is first saved) and when that name changes, so that a window can
// be titled after its site. The site document (CXDocument) is one; a window controller reaches it
// through CXWindowController::namedDocument().

#include <QObject>
#include <QString>

class CXNamedDocument : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~CXNamedDocument() override = default;

  virtual QString displayName() const = 0;

 signals:
  // The document's file is now `fileName` (opened, or saved to another place).
  void fileNameChanged(const QString& fileName);
};
