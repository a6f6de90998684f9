// The panels that choose a site (Save As, Open, the new site's save), driven by keys in Qt's own
// file panel, with real packages in a temporary folder: a package is one document, never a
// folder to go into, an existing one is replaced whole after a question, and no site is ever
// written inside another.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <functional>

#include "DBManager.h"
#include "PictureProbes.h"
#include "ShellTestSupport.h"
#include "Site/CXSitePackage.h"
#include "SitePanelDriving.h"
#include "StationUITestSupport.h"
#include "TypedKeys.h"
#include "UserDefaults.h"
#include "ui/CXSitePanel.h"

using namespace shell_test;

namespace {

// The panel's list of files as it shows it (a list or the detailed view).
QAbstractItemView* shownFiles(CXSitePanel& panel) {
  for (const char* name : {"listView", "treeView"})
    if (auto* view = panel.findChild<QAbstractItemView*>(QString::fromLatin1(name)); view && view->isVisibleTo(&panel))
      return view;
  return nullptr;
}

QLineEdit* nameField(CXSitePanel& panel) {
  return panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// Types `name` into the panel's name field and presses Return, as a user does.
void typeAndReturn(CXSitePanel& panel, const QString& name) {
  QLineEdit* field = nameField(panel);
  ASSERT_TRUE(field);
  ASSERT_TRUE(typed_keys::activate(panel));
  field->setFocus();
  field->selectAll();
  typed_keys::press(*field, Qt::Key_Backspace);
  typed_keys::type(*field, name);
  ASSERT_EQ(field->text(), name);
  typed_keys::press(*field, Qt::Key_Return);
  QCoreApplication::processEvents();
}

// Puts the list's current row on `fileName` once the folder has been read, and presses Return
// in the list, as a user does with the arrow keys.
void returnOnRow(CXSitePanel& panel, const QString& fileName) {
  QAbstractItemView* list = shownFiles(panel);
  ASSERT_TRUE(list);
  QModelIndex row;
  ASSERT_TRUE(testing_support::waitUntil([&] {
    const QAbstractItemModel* model = list->model();
    for (int i = 0; model && i < model->rowCount(list->rootIndex()); ++i) {
      const QModelIndex index = model->index(i, 0, list->rootIndex());
      if (index.data().toString() == fileName) row = index;
    }
    return row.isValid();
  }));
  const QString package = QDir::cleanPath(panel.directory().absolutePath()) + "/" + fileName;
  ASSERT_TRUE(typed_keys::activate(panel));
  list->setFocus();
  list->setCurrentIndex(row);
  typed_keys::press(*list, Qt::Key_Return);
  // The panel goes back out of a package on its next turn of the loop.
  testing_support::waitUntil(
      [&] { return !panel.isVisible() || QDir::cleanPath(panel.directory().absolutePath()) != package; });
  QCoreApplication::processEvents();
}

qint64 storedAt(const QString& package, qint64 time) {
  DBManager db;
  if (db.openDatabase(package + QStringLiteral("/weather.db")) != 0) return -1;
  qint64 value = -1;
  db.executeSQL(QStringLiteral("SELECT value FROM \"outdoorTemperature\" WHERE time = %1").arg(time),
                [&](const DBRowReader& row) {
                  value = row.integerValue(0);
                  return true;
                });
  return value;
}

class SitePanelsTest : public SiteWindowsTest {
 protected:
  // A saved site with one reading of its own at `time`, closed again.
  QString savedSite(const QString& name, qint64 time, int value) {
    const QString path = dir.path() + "/" + name + ".cxsite";
    CXDocument* document = makeSite(panel, path);
    EXPECT_TRUE(document && document->agent());
    if (!document || !document->agent()) return path;
    document->db()->insertValue("outdoorTemperature", time, QString::number(value));
    closeAndWait(document);
    return path;
  }
  void useTheRealPanel() { CXDocument::setSavePanelRunner({}); }
  // Sites for a case are made with the panel answered.
  void useTheAnsweredPanel() {
    CXDocument::setSavePanelRunner([this](const QString&) { return panel.path; });
  }
  QStringList recentSites() const { return UserDefaults::standard().stringListForKey("RecentDocuments"); }
};

// What is typed into (or chosen in) the Save As panel of the site "Beta", with the site "Alpha"
// beside it, and what must come of it.
struct SaveAsCase {
  const char* what;
  QString typed;      // typed and Return; empty: Return on the row "Alpha.cxsite" in the list
  int answer;         // the button of the replace question: 0 Cancel, 1 Replace
  bool asks;          // the question comes
  QString savedAs;    // the package the site is saved as; empty: the panel stays and nothing is written
  QString nameAfter;  // what the name field shows when the panel stays
};

TEST_F(SitePanelsTest, SaveAsTreatsAnExistingSiteAsOneDocumentAndReplacesItOnlyWhenTheUserSaysSo) {
  const std::vector<SaveAsCase> cases{
      {"an existing site's name, cancelled", "Alpha", 0, true, {}, "Alpha"},
      {"an existing site's name, replaced", "Alpha", 1, true, "Alpha", {}},
      {"the package's own name, replaced", "Alpha.cxsite", 1, true, "Alpha", {}},
      {"a name inside a site", "Alpha.cxsite/Inner", 1, false, {}, "Alpha.cxsite"},
      {"Return on the site in the list", {}, 0, false, {}, "Alpha.cxsite"},
      {"a new name", "Gamma", 1, false, "Gamma", {}},
  };
  for (const SaveAsCase& c : cases) {
    SCOPED_TRACE(c.what);
    useTheAnsweredPanel();
    const QString alpha = savedSite("Alpha", 1700000000, 41);
    const QString beta = savedSite("Beta", 1700000060, 62);
    CXDocument* document = CXDocumentController::sharedDocumentController().openDocument(beta, true, nullptr);
    ASSERT_TRUE(document);
    useTheRealPanel();
    alerts.alerts.clear();
    alerts.answer = c.answer;
    QString title, folder, nameAfter;
    bool upAfter = false;
    drivePanel([&](CXSitePanel& shown) {
      title = shown.windowTitle();
      folder = QDir::cleanPath(shown.directory().absolutePath());
      if (c.typed.isEmpty())
        returnOnRow(shown, "Alpha.cxsite");
      else
        typeAndReturn(shown, c.typed);
      upAfter = shown.isVisible();
      nameAfter = nameField(shown)->text();
      EXPECT_EQ(QDir::cleanPath(shown.directory().absolutePath()), dir.path()) << "the panel went into a site";
    });
    EXPECT_FALSE(document->saveDocumentAs());
    EXPECT_EQ(title, "Save As");
    EXPECT_EQ(folder, dir.path());  // the site's own folder
    EXPECT_EQ(alerts.alerts.size(), c.asks ? 1 : 0);
    if (c.asks && !alerts.alerts.isEmpty()) { EXPECT_EQ(alerts.alerts.first().title, CXSitePanel::replaceQuestion(alpha)); }
    // No site ever holds another.
    for (const QString& site : {alpha, beta})
      EXPECT_FALSE(QFileInfo::exists(site + "/Alpha.cxsite") || QFileInfo::exists(site + "/Inner.cxsite") ||
                   QFileInfo::exists(site + "/Inner"))
          << packageListing(site).join(' ').toStdString();
    if (c.savedAs.isEmpty()) {
      EXPECT_TRUE(upAfter);
      EXPECT_EQ(nameAfter, c.nameAfter);
      EXPECT_EQ(document->fileName(), beta);
      EXPECT_EQ(storedAt(alpha, 1700000000), 41);  // Alpha as it was
    } else {
      const QString target = dir.path() + "/" + c.savedAs + ".cxsite";
      EXPECT_EQ(document->fileName(), target);
      EXPECT_EQ(document->displayName(), c.savedAs);
      EXPECT_EQ(storedAt(target, 1700000060), 62);  // Beta's history, whole
      EXPECT_EQ(storedAt(target, 1700000000), -1);  // nothing of what was replaced
      EXPECT_EQ(recentSites().count(target), 1);
      for (const QString& recent : recentSites()) EXPECT_EQ(CXSitePanel::packageAt(recent), recent);
    }
    closeEveryDocument();
    for (const char* name : {"Alpha", "Beta", "Gamma"})
      QDir(dir.path() + "/" + name + ".cxsite").removeRecursively();
  }
}

TEST_F(SitePanelsTest, OpenChoosesASiteAsOneDocumentByNameByTheListOrByAPathInsideIt) {
  const QString alpha = savedSite("Alpha", 1700000000, 41);
  QDir().mkpath(dir.path() + "/Plain folder");
  UserDefaults::standard().setValue("RecentDocuments", QStringList{});
  const std::vector<std::pair<const char*, QString>> cases{
      {"the name", "Alpha"},
      {"Return on the site in the list", {}},
      {"a path inside the site", "Alpha.cxsite/Windows"},
  };
  for (const auto& [what, typed] : cases) {
    SCOPED_TRACE(what);
    QString title;
    drivePanel([&, typed = typed](CXSitePanel& shown) {
      title = shown.windowTitle();
      // A plain folder is gone into and left again, as in any panel.
      typeAndReturn(shown, dir.path() + "/Plain folder");
      EXPECT_EQ(QDir::cleanPath(shown.directory().absolutePath()), dir.path() + "/Plain folder");
      typeAndReturn(shown, dir.path());
      if (typed.isEmpty()) {
        // The site is listed as a document: no folder to unfold, its kind a site's.
        QAbstractItemView* list = shownFiles(shown);
        ASSERT_TRUE(list);
        ASSERT_TRUE(testing_support::waitUntil([&] { return list->model()->rowCount(list->rootIndex()) >= 2; }));
        for (int i = 0; i < list->model()->rowCount(list->rootIndex()); ++i) {
          const QModelIndex row = list->model()->index(i, 0, list->rootIndex());
          const bool site = row.data().toString() == "Alpha.cxsite";
          EXPECT_EQ(list->model()->hasChildren(row), !site) << row.data().toString().toStdString();
          EXPECT_EQ(row.siblingAtColumn(2).data().toString() == "Site Document", site);
        }
        const QImage picture = station_ui_test::grabbed(shown);
        EXPECT_TRUE(picture.save(station_ui_test::screenshotPath(QStringLiteral("open_site_panel"))));
        EXPECT_TRUE(showsDrawn(picture, shown, *list->viewport()));
      }
      if (typed.isEmpty())
        returnOnRow(shown, "Alpha.cxsite");
      else
        typeAndReturn(shown, typed);
    });
    CXDocumentController::sharedDocumentController().openDocumentPanel();
    EXPECT_EQ(title, "Open Site");
    const QList<CXDocument*> open = CXDocumentController::sharedDocumentController().documents();
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open.first()->fileName(), alpha);
    EXPECT_EQ(recentSites(), QStringList{alpha});
    closeEveryDocument();
  }
}

TEST_F(SitePanelsTest, TheNewSitesPanelAsksBeforeReplacingASiteAndWritesTheNewOneWhole) {
  const QString alpha = savedSite("Alpha", 1700000000, 41);
  useTheRealPanel();
  alerts.answer = 1;
  QString title;
  drivePanel([&](CXSitePanel& shown) {
    title = shown.windowTitle();
    typeAndReturn(shown, dir.path() + "/Alpha");
  });
  QPointer<CXDocument> document = CXDocumentController::sharedDocumentController().newDocument();
  document->docController()->nextButton()->click();
  document->docController()->nextButton()->click();
  // A cancelled panel closes the new site.
  ASSERT_TRUE(testing_support::waitUntil([&] { return !document || document->agent() != nullptr; }));
  ASSERT_TRUE(document);
  EXPECT_EQ(title, "Save New Site");
  ASSERT_EQ(alerts.alerts.size(), 1);
  EXPECT_EQ(alerts.alerts.first().title, CXSitePanel::replaceQuestion(alpha));
  EXPECT_EQ(document->fileName(), alpha);
  EXPECT_FALSE(QFileInfo::exists(alpha + "/Alpha.cxsite")) << packageListing(alpha).join(' ').toStdString();
  EXPECT_EQ(storedAt(alpha, 1700000000), -1);  // the new site, not the old one
  EXPECT_TRUE(QFileInfo(alpha + "/weather.db").isFile());
}

// The words and places of the save panels, Save As and the new site's: onto an existing site the
// default button says Save, the replace question is answered from the keyboard (Alt+R), the
// sidebar offers Documents and the folders of the recent sites, a fresh panel has nowhere to go
// back to, and the kind of a site is read whole.
TEST_F(SitePanelsTest, TheSavePanelsSayWhatTheyDoAndOfferTheUsersPlaces) {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  ASSERT_TRUE(QDir().mkpath(documents));
  const QString elsewhere = dir.path() + "/Elsewhere";
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  struct Road {
    const char* title;
    std::function<void()> save;
  };
  QPointer<CXDocument> document;
  const std::vector<Road> roads{
      {"Save As", [&] { EXPECT_FALSE(document->saveDocumentAs()); }},
      {"Save New Site",
       [&] {
         document = CXDocumentController::sharedDocumentController().newDocument();
         document->docController()->nextButton()->click();
         document->docController()->nextButton()->click();
         testing_support::waitUntil([&] { return !document || document->agent() != nullptr; });
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.title);
    useTheAnsweredPanel();
    const QString alpha = savedSite("Alpha", 1700000000, 41);
    const QString beta = savedSite("Beta", 1700000060, 62);
    document = CXDocumentController::sharedDocumentController().openDocument(beta, true, nullptr);
    ASSERT_TRUE(document);
    if (QLatin1String(road.title) != QLatin1String("Save As")) closeEveryDocument();
    UserDefaults::standard().setValue("RecentDocuments", QStringList{beta, elsewhere + "/Gone.cxsite", alpha});
    useTheRealPanel();
    // The replace question is a real one here, answered by its key.
    CXAlert::Handler recorder = CXAlert::setHandler({});
    QStringList questionButtons;
    drivePanel([&](CXSitePanel& shown) {
      EXPECT_EQ(shown.windowTitle(), road.title);
      auto* back = shown.findChild<QToolButton*>(QStringLiteral("backButton"));
      ASSERT_TRUE(back);
      EXPECT_FALSE(back->isEnabled()) << "a fresh panel has been nowhere";
      const QList<QUrl> sidebar = shown.sidebarUrls();
      EXPECT_TRUE(sidebar.contains(QUrl::fromLocalFile(QDir::homePath())));
      EXPECT_TRUE(sidebar.contains(QUrl::fromLocalFile(documents)));
      EXPECT_EQ(sidebar.count(QUrl::fromLocalFile(dir.path())), 1) << "the recent sites' folder, once";
      EXPECT_TRUE(sidebar.contains(QUrl::fromLocalFile(elsewhere)));

      auto* buttons = shown.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
      ASSERT_TRUE(buttons);
      auto defaultButtonSays = [&] {
        for (QPushButton* button : buttons->findChildren<QPushButton*>())
          if (button->isDefault()) return button->text().remove('&');
        return QString();
      };
      // An existing site, typed or chosen in the list, is saved over, not opened.
      QLineEdit* name = nameField(shown);
      ASSERT_TRUE(name && typed_keys::activate(shown));
      name->setFocus();
      name->selectAll();
      typed_keys::type(*name, dir.path() + "/Alpha");
      EXPECT_EQ(defaultButtonSays(), "Save");
      name->selectAll();
      typed_keys::type(*name, dir.path() + "/Elsewhere");
      EXPECT_EQ(defaultButtonSays(), "Open") << "a plain folder is gone into";
      // Chosen in the list of the site's folder.
      typeAndReturn(shown, dir.path());
      QAbstractItemView* list = shownFiles(shown);
      ASSERT_TRUE(list);
      list->setFocus();
      ASSERT_TRUE(testing_support::waitUntil([&] {
        for (int i = 0; i < list->model()->rowCount(list->rootIndex()); ++i) {
          const QModelIndex row = list->model()->index(i, 0, list->rootIndex());
          if (row.data().toString() == "Alpha.cxsite") {
            list->setCurrentIndex(row);
            return true;
          }
        }
        return false;
      }));
      EXPECT_EQ(name->text(), "Alpha.cxsite");
      EXPECT_EQ(defaultButtonSays(), "Save");

      // The kind column of the detailed list shows "Site Document" whole.
      shown.setViewMode(QFileDialog::Detail);
      auto* details = shown.findChild<QTreeView*>(QStringLiteral("treeView"));
      ASSERT_TRUE(details && details->isVisibleTo(&shown));
      QCoreApplication::processEvents();
      const int margin = details->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, details) + 1;
      EXPECT_GE(details->header()->sectionSize(CXSitePanel::kKindColumn),
                details->fontMetrics().horizontalAdvance("Site Document") + 2 * margin);
      EXPECT_TRUE(station_ui_test::grabbed(shown).save(station_ui_test::screenshotPath(
          QStringLiteral("site_panel_%1").arg(QString::fromLatin1(road.title).replace(' ', '_').toLower()))));
      shown.setViewMode(QFileDialog::List);

      // Alt+R answers the replace question.
      QTimer::singleShot(0, [&] {
        QTimer* find = new QTimer;
        find->setInterval(10);
        QObject::connect(find, &QTimer::timeout, [&, find] {
          auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          if (!box) return;
          find->stop();
          find->deleteLater();
          for (QAbstractButton* button : box->buttons()) questionButtons.append(button->text());
          ASSERT_TRUE(typed_keys::activate(*box));
          typed_keys::press(*box, Qt::Key_R, Qt::AltModifier);
          // The key clicks its button as a click does (pressed, then released); a box the key did
          // not answer is cancelled, so that the test fails rather than waits.
          QPointer<QMessageBox> guarded(box);
          EXPECT_TRUE(testing_support::waitUntil([&] { return !guarded || !guarded->isVisible(); }));
          if (guarded && guarded->isVisible()) guarded->reject();
        });
        find->start();
      });
      typeAndReturn(shown, dir.path() + "/Alpha");
    });
    road.save();
    CXAlert::setHandler(std::move(recorder));
    EXPECT_TRUE(questionButtons.contains("&Replace")) << questionButtons.join(' ').toStdString();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->fileName(), alpha);
    closeEveryDocument();
    for (const char* site : {"Alpha", "Beta"}) QDir(dir.path() + "/" + site + ".cxsite").removeRecursively();
  }
}

// Whatever road leads to a save, a site is never written inside another, nor over one that is
// open in this program.
TEST_F(SitePanelsTest, NoSaveGoesInsideASiteOrOverAnOpenOne) {
  const QString alpha = savedSite("Alpha", 1700000000, 41);
  const QString beta = savedSite("Beta", 1700000060, 62);
  CXDocument* open = CXDocumentController::sharedDocumentController().openDocument(alpha, true, nullptr);
  CXDocument* document = CXDocumentController::sharedDocumentController().openDocument(beta, true, nullptr);
  ASSERT_TRUE(open && document);
  EXPECT_TRUE(document->writeSafelyToURL(alpha + "/Inner.cxsite"));
  EXPECT_TRUE(document->writeSafelyToURL(alpha));
  EXPECT_EQ(packageListing(alpha), packageListing(beta));
  EXPECT_EQ(storedAt(alpha, 1700000000), 41);
  EXPECT_EQ(document->fileName(), beta);
}

}  // namespace
