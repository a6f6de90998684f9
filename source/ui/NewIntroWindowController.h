#pragma once
// The welcome window: the recently used sites, and buttons to make a new site, open another one,
// open the selected one and read the user guide. Every action but the user guide takes the
// window off the screen first; the window is closed 0.1 s later.

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

class CXTableView;
class QDialog;
class QLabel;
class QModelIndex;
class QPushButton;
class QStandardItemModel;

class NewIntroWindowController : public QObject {
  Q_OBJECT
 public:
  // What the welcome window's buttons ask of the application.
  struct Actions {
    std::function<void()> newDocument;
    std::function<void()> openDocument;                      // the open panel
    std::function<void(const QString& path)> openFile;       // a listed site
    std::function<void()> readTheUserGuide;
  };

  NewIntroWindowController(const QStringList& recentDocuments, Actions actions);
  ~NewIntroWindowController() override;

  QDialog* window() const { return window_.get(); }
  const QStringList& recentDocuments() const { return recentDocuments_; }
  CXTableView* fileTable() const { return fileTable_; }
  QLabel* versionField() const { return versionField_; }
  QPushButton* openButton() const { return openButton_; }
  // The name a listed site shows: its file name without the extension.
  static QString displayNameForPath(const QString& path);
  // "Version %@ (%@)".
  static QString versionText();

  void openNewDocument();
  void openExistingFile();
  void openSelectedFile();
  void readTheUserGuide();
  void cancelButton();
  void doubleClick(const QModelIndex& index);
  // Takes the window off the screen without any action (a site opened by another road).
  void dismiss() { endSheet(); }
  // Whether the window has been taken off the screen, and whether the user did so with Cancel
  // (the button, Escape or the window's close button) rather than by choosing what to open.
  bool hasEnded() const { return ended_; }
  bool wasCancelled() const { return cancelled_; }

 signals:
  // The window has gone (every action but the user guide ends it).
  void ended();

 private:
  void endSheet();

  QStringList recentDocuments_;
  Actions actions_;
  std::unique_ptr<QDialog> window_;
  CXTableView* fileTable_ = nullptr;
  QStandardItemModel* model_ = nullptr;
  QLabel* versionField_ = nullptr;
  QPushButton* openButton_ = nullptr;
  bool ended_ = false;
  bool cancelled_ = false;
};
