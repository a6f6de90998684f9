#pragma once
// A window of a site document that is titled "<name> - <site>" after the site's display name and
// follows the site's renames, with a help page in the user guide.

#include <QString>

#include "CXWindowController.h"

class CXSiteWindowController : public CXWindowController {
  Q_OBJECT
 public:
  // `titleWord` is the first part of the title ("Clock", "Notes", ...).
  explicit CXSiteWindowController(const QString& titleWord);

  static QString titleFor(const QString& titleWord, const QString& siteDisplayName);
  // Opens "<guide>/doku.php?<pageId>".
  static void openHelpPage(const QString& pageId);

 protected:
  // Titles the window and follows the site's renames; call once the window exists.
  void followSiteName();

 private:
  void updateTitle();

  QString titleWord_;
};
