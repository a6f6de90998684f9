#include "CXSiteDocumentWindows.h"

#include "CXDocument.h"
#include "Widgets/ui/CXWindowController.h"
#include "KeyedArchiver.h"
#include "QVLog.h"
#include "ui/SiteData/DataCustodianWindowController.h"
#include "ui/SiteData/PlotWindowController.h"

namespace {

const char* const kComponent = "CXDocument";
const QString kPlotWindowClass = QStringLiteral("PlotWindowController");
const QString kDataCustodianClass = QStringLiteral("DataCustodianWindowController");

}  // namespace

CXSiteDocumentWindows::CXSiteDocumentWindows(CXDocument& document) : document_(&document) {}

CXSiteDocumentWindows::~CXSiteDocumentWindows() {
  if (current() == this) setCurrent(nullptr);
}

QStringList CXSiteDocumentWindows::graphWindowTitles() const {
  QStringList titles;
  if (!document_) return titles;
  for (CXWindowController* controller : document_->windowsOfClass(kPlotWindowClass)) titles.append(controller->windowTitle());
  return titles;
}

void CXSiteDocumentWindows::showGraphWindow(const QString& title, const QList<CXProperty*>& properties,
                                            const std::optional<QDateTime>& from, const std::optional<QDateTime>& to) {
  if (!document_) return;
  // The document logs when this build has no graph window.
  document_->showGraphWindow(title.isEmpty() ? std::nullopt : std::optional<QString>(title), properties, from, to);
}

void CXSiteDocumentWindows::addPropertiesToGraphWindow(int index, const QStringList& keys) {
  if (!document_) return;
  const QList<CXWindowController*> graphs = document_->windowsOfClass(kPlotWindowClass);
  if (index < 0 || index >= graphs.size()) {
    QVLog::log(QVLog::kInfo,
               QStringLiteral("%1 has no graph window %2 to add %3 to")
                   .arg(document_->displayName())
                   .arg(index)
                   .arg(keys.join(QStringLiteral(", "))),
               kComponent);
    return;
  }
  if (auto* graph = dynamic_cast<PlotWindowController*>(graphs[index]); graph && graph->viewController())
    graph->viewController()->addProperties(keys);
  graphs[index]->showWindow();
}

void CXSiteDocumentWindows::showDataCustodianWindow(QObject*) {
  if (!document_) return;
  if (!ClassRegistry::instance().isRegistered(kDataCustodianClass)) {
    QVLog::log(QVLog::kInfo, QStringLiteral("This build has no data custodian window"), kComponent);
    return;
  }
  document_->showDataCustodianWindow();
}

void CXSiteDocumentWindows::addPropertiesToDataCustodian(const QStringList& keys) {
  if (!document_) return;
  auto* custodian = dynamic_cast<DataCustodianWindowController*>(document_->windowOfClass(kDataCustodianClass));
  if (!custodian || !custodian->viewController()) {
    QVLog::log(QVLog::kInfo,
               QStringLiteral("No data custodian window of %1 to add %2 to")
                   .arg(document_->displayName(), keys.join(QStringLiteral(", "))),
               kComponent);
    return;
  }
  custodian->viewController()->addProperties(keys);
}
