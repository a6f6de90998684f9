#pragma once
// What a view of the instrument windows asks of the current site document's windows: open a
// graph of a property, add a property to an open graph or to the data custodian. The application
// shell installs the document's registry; until one is installed these requests do nothing.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class CXProperty;

// A site window that lists properties (a graph window, the data custodian).
class CXPropertyListWindow {
 public:
  virtual ~CXPropertyListWindow() = default;
  virtual QString windowTitle() const = 0;
  // Hands the window's view controller a list of property keys.
  virtual void addProperties(const QStringList& keys) = 0;
  virtual void showWindow() = 0;
};

class CXDocumentWindowRegistry {
 public:
  virtual ~CXDocumentWindowRegistry() = default;

  // The registry of the application's current document (the main window's site), or none.
  static CXDocumentWindowRegistry* current();
  // The shell sets it when the current document changes; none clears it.
  static void setCurrent(CXDocumentWindowRegistry* registry);

  // The document's open graph windows, in the document's order.
  virtual QList<CXPropertyListWindow*> graphWindows() const = 0;
  // Opens a new graph window of the given properties (no title and no dates: the defaults).
  virtual void showGraphWindow(const QString& title, const QList<CXProperty*>& properties,
                               const std::optional<QDateTime>& from, const std::optional<QDateTime>& to) = 0;
  // Shows the data custodian window, creating it when needed.
  virtual void showDataCustodianWindow(QObject* sender) = 0;
  // The custodian window, when one exists.
  virtual CXPropertyListWindow* dataCustodianWindow() const = 0;
};
