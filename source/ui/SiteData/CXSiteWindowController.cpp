/*
 * Titles a site window with its word and the site's name, such as "Rules - Untitled" when there is
 * no document, and opens help pages.
 */
#include "CXSiteWindowController.h"

#include "SiteWindowHelp.h"
#include "Widgets/ui/CXDesktopServices.h"
#include "ui/CXDocument.h"

CXSiteWindowController::CXSiteWindowController(const QString& titleWord) : titleWord_(titleWord) {}

QString CXSiteWindowController::titleFor(const QString& titleWord, const QString& siteDisplayName) {
  return QStringLiteral("%1 - %2").arg(titleWord, siteDisplayName);
}

void CXSiteWindowController::openHelpPage(const QString& pageId) {
  CXDesktopServices::openURL(siteWindowHelpPage(pageId));
}

// Sets the title at once, then on each file name change; the unique connection keeps repeated
// calls from connecting twice.
void CXSiteWindowController::followSiteName() {
  updateTitle();
  if (CXDocument* site = document())
    connect(site, &CXDocument::fileNameChanged, this, &CXSiteWindowController::updateTitle, Qt::UniqueConnection);
}

void CXSiteWindowController::updateTitle() {
  const CXDocument* site = document();
  setWindowTitleText(titleFor(titleWord_, site ? site->displayName() : CXDocument::tr("Untitled")));
}
