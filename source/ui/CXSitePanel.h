#pragma once
// The panel every road that chooses a site goes through (Open, Save As, the new site's save).
//
// A site is a folder "<name>.cxsite", but to the user it is one document: the panel shows each
// package as a file and never goes into one, whether by a double-click, Return, a typed path, the
// path list or the sidebar; a name chosen inside a package is refused, and a save onto an
// existing site asks before the site is replaced. The panel is Qt's own: a desktop's panel knows
// nothing of packages and would walk into them.

#include <QFileDialog>
#include <QList>
#include <QStringList>
#include <QString>
#include <QUrl>

class CXSitePanel : public QFileDialog {
  Q_OBJECT
 public:
  enum class Purpose { Open, Save };

  CXSitePanel(Purpose purpose, const QString& title, const QString& folder, QWidget* parent = nullptr);

  // Runs the panel; answers the package chosen (a clean absolute path ending in ".cxsite"), or
  // nothing when the user cancelled.
  QString run();
  // The package the panel was accepted with.
  QString chosenPath() const { return chosen_; }

  // The outermost package that `path` is or lies in (by name: a part of the path ending in
  // ".cxsite"); empty when none.
  static QString packageAt(const QString& path);
  // The text of the question asked before the site at `path` is replaced.
  static QString replaceQuestion(const QString& path);
  // The sidebar: the computer, the home folder, Documents (where a new site goes) and the
  // folders of the recent sites (`recentSites`, the latest first), each once.
  static QList<QUrl> sidebarPlaces(const QStringList& recentSites);
  static constexpr int kRecentPlaces = 5;
  // The detailed list's column of the kind ("Site Document").
  static constexpr int kKindColumn = 2;

 protected:
  void accept() override;

 private:
  static QString startFolder(const QString& folder);
  void keepSaveWording();
  void followHistory(const QString& folder);
  void folderShown(const QString& folder);
  void showPackage(const QString& package);
  void currentPathChanged(const QString& path);

  Purpose purpose_;
  QString chosen_;
  QString shownFolder_;
  // The folders shown since the panel came up, and where Back and Forward stand among them.
  QStringList visited_;
  qsizetype visitedAt_ = 0;
};
