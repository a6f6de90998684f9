/*
 * Links a view's context menu to the windows of the current document through one process-wide
 * registry pointer. addTo() builds the items, and each triggered item calls a function below that
 * fetches the registry again, so a registry replaced or removed while the menu is open is noticed.
 * The pointer is not owned: whoever installs a registry must remove it before destroying it.
 */
#include "CXDocumentWindows.h"

#include <QAction>
#include <QMenu>

#include "CXProperty.h"

namespace {
CXDocumentWindows* currentRegistry = nullptr;
}

CXDocumentWindows* CXDocumentWindows::current() { return currentRegistry; }

void CXDocumentWindows::setCurrent(CXDocumentWindows* registry) { currentRegistry = registry; }

namespace CXPropertyWindowActions {

// `property` is called when an item is triggered, not now, so the item acts on what the view shows
// then. The view is the connections' context, so they end with it.
void addTo(QMenu& menu, QWidget& view, const std::function<CXProperty*()>& property) {
  QObject::connect(menu.addAction(QStringLiteral("Add To Custodian")), &QAction::triggered, &view,
                   [&view, property] { addToDataCustodian(property(), &view); });
  QObject::connect(menu.addAction(QStringLiteral("Show Graph")), &QAction::triggered, &view,
                   [property] { showGraph(property()); });
  CXDocumentWindows* windows = CXDocumentWindows::current();
  if (!windows) return;
  QStringList titles;
  // Prepending reverses the document's order: "A", "B" is offered as "B", "A". Untitled windows
  // are skipped because addToGraph() finds its window by title.
  for (const QString& title : windows->graphWindowTitles())
    if (!title.isEmpty()) titles.prepend(title);
  if (titles.isEmpty()) return;
  QAction* item = menu.addAction(QStringLiteral("Add To Graph"));
  auto* submenu = new QMenu(&menu);
  // Qt shows a submenu under its item's text; the submenu's own name is kept as its object name.
  submenu->setObjectName(QStringLiteral("Add To Graph Menu"));
  for (const QString& title : titles)
    QObject::connect(submenu->addAction(title), &QAction::triggered, &view,
                     [property, title] { addToGraph(property(), title); });
  item->setMenu(submenu);
}

void showGraph(CXProperty* property) {
  CXDocumentWindows* windows = CXDocumentWindows::current();
  if (!property || !windows) return;
  windows->showGraphWindow(QString(), {property}, std::nullopt, std::nullopt);
}

void addToGraph(CXProperty* property, const QString& windowTitle) {
  CXDocumentWindows* windows = CXDocumentWindows::current();
  if (!property || !windows) return;
  // The index is looked up at the click, since windows may have opened or closed after the menu
  // was built. With equal titles the first window in document order gets the property; a title
  // that is gone does nothing.
  const qsizetype index = windows->graphWindowTitles().indexOf(windowTitle);
  if (index < 0) return;
  windows->addPropertiesToGraphWindow(static_cast<int>(index), {property->propertyName()});
}

void addToDataCustodian(CXProperty* property, QObject* sender) {
  CXDocumentWindows* windows = CXDocumentWindows::current();
  if (!property || !windows) return;
  windows->showDataCustodianWindow(sender);
  windows->addPropertiesToDataCustodian({property->propertyName()});
}

}  // namespace CXPropertyWindowActions
