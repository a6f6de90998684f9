#pragma once
// One site document's answer to the instrument views' requests for its graph windows and its
// data custodian (CXDocumentWindows). The application installs the registry of the site in front
// as the current one. Graph windows list the document's open plot windows; until this build has
// plot windows, their requests open nothing and leave a line in the log. Properties added to the
// custodian go to the site's data custodian window.

#include <QPointer>

#include "Widgets/ui/CXDocumentWindows.h"

class CXDocument;

class CXSiteDocumentWindows : public CXDocumentWindows {
 public:
  explicit CXSiteDocumentWindows(CXDocument& document);
  // Removes itself from being the current registry.
  ~CXSiteDocumentWindows() override;

  CXDocument* document() const { return document_; }

  QStringList graphWindowTitles() const override;
  void showGraphWindow(const QString& title, const QList<CXProperty*>& properties,
                       const std::optional<QDateTime>& from, const std::optional<QDateTime>& to) override;
  void addPropertiesToGraphWindow(int index, const QStringList& keys) override;
  void showDataCustodianWindow(QObject* sender) override;
  void addPropertiesToDataCustodian(const QStringList& keys) override;

 private:
  QPointer<CXDocument> document_;
};
