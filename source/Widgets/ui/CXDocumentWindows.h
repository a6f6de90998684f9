#pragma once
// How the instrument views reach the windows of the site document in front: its graph windows
// and its data custodian. The application shell installs the one registry; until it does, the
// views' "Show Graph", "Add To Graph" and "Add To Custodian" do nothing.

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <functional>
#include <optional>

class CXProperty;
class QMenu;
class QObject;
class QWidget;

class CXDocumentWindows {
 public:
  virtual ~CXDocumentWindows() = default;

  // The titles of the current document's graph windows, in the document's order (an untitled
  // window as an empty text).
  virtual QStringList graphWindowTitles() const = 0;
  // Opens a new graph window of `properties` (no title and no dates: the window's own defaults).
  virtual void showGraphWindow(const QString& title, const QList<CXProperty*>& properties,
                               const std::optional<QDateTime>& from, const std::optional<QDateTime>& to) = 0;
  // Adds the properties named by `keys` to graph window `index` (of graphWindowTitles()) and
  // brings that window up.
  virtual void addPropertiesToGraphWindow(int index, const QStringList& keys) = 0;
  // Brings up the data custodian window, then adds the properties named by `keys` to it.
  virtual void showDataCustodianWindow(QObject* sender) = 0;
  virtual void addPropertiesToDataCustodian(const QStringList& keys) = 0;

  // The registry of the document in front, or nullptr.
  static CXDocumentWindows* current();
  // Installs the registry (not owned; nullptr removes it).
  static void setCurrent(CXDocumentWindows* registry);
};

// The items an instrument view's context menu offers for its property, the same in every view:
// "Add To Custodian", "Show Graph" and, when the document has titled graph windows, "Add To Graph"
// with one item per window, newest first. Each acts through the current registry and does nothing
// while none is installed or the view has no property.
namespace CXPropertyWindowActions {
void addTo(QMenu& menu, QWidget& view, const std::function<CXProperty*()>& property);
void showGraph(CXProperty* property);
void addToGraph(CXProperty* property, const QString& windowTitle);
void addToDataCustodian(CXProperty* property, QObject* sender);
}  // namespace CXPropertyWindowActions

