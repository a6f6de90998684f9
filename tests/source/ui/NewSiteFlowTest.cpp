// The new-site chooser's steps as a user clicks through them, and the welcome window listing a
// real saved site and opening it the way the application opens every site it is handed.

#include <gtest/gtest.h>

#include <QDialog>
#include <QTemporaryDir>

#include "ShellTestSupport.h"
#include "UserDefaults.h"
#include "ui/CXAppController.h"
#include "ui/CXTableView.h"
#include "ui/NewIntroWindowController.h"

using namespace shell_test;

namespace {

bool waitForDeletion(QPointer<CXDocument>& document) {
  return testing_support::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return document.isNull();
  });
}

class NewSiteFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  void TearDown() override {
    for (CXDocument* document : CXDocumentController::sharedDocumentController().documents()) closeAndWait(document);
    CXAppController::setURLOpener({});
    UserDefaults::standard().removeValue("OpenDocuments");
  }

  QTemporaryDir dir;
  AlertRecorder alerts;
  SavePanel panel;
};

TEST_F(NewSiteFlowTest, NextAndPreviousThroughTheTwoSteps) {
  struct Case {
    const char* clicks;  // N: Next, P: Previous
    bool saved;          // the save panel came and the site was made
    const char* lastStep;
  };
  const std::vector<Case> cases{
      {"P", false, "view1"},
      {"NPP", false, "view1"},
      {"NN", true, "view2"},
      {"NPNN", true, "view2"},
  };
  int n = 0;
  for (const Case& c : cases) {
    panel.proposed.clear();
    panel.path = dir.path() + QStringLiteral("/Site%1.cxsite").arg(++n);
    CXDocument* document = CXDocumentController::sharedDocumentController().newDocument();
    QPointer<CXDocument> guarded(document);
    NewDocumentWindowController* chooser = document->docController();
    ASSERT_TRUE(chooser) << c.clicks;
    NewDocumentViewController* steps = chooser->viewController();
    for (const char* click = c.clicks; *click; ++click)
      (*click == 'N' ? chooser->nextButton() : chooser->previousButton())->click();
    EXPECT_EQ(steps->currentView() == steps->view2() ? "view2" : "view1", std::string(c.lastStep)) << c.clicks;
    if (c.saved) {
      ASSERT_TRUE(testing_support::waitUntil([&] { return document->agent() != nullptr; })) << c.clicks;
      EXPECT_EQ(panel.proposed, QStringList{"My Davis Weather Station"}) << c.clicks;
      EXPECT_EQ(document->fileName(), panel.path) << c.clicks;
      closeAndWait(document);
    } else {
      EXPECT_TRUE(waitForDeletion(guarded)) << c.clicks;
      EXPECT_TRUE(panel.proposed.isEmpty()) << c.clicks;
      EXPECT_FALSE(QFileInfo::exists(panel.path)) << c.clicks;
    }
  }
}

TEST_F(NewSiteFlowTest, OpeningASiteListsItFirstAndReopeningTheFirstChangesNoSetting) {
  const QString backyard = dir.path() + "/Backyard.cxsite";
  const QString roof = dir.path() + "/Roof.cxsite";
  for (const QString& path : {backyard, roof}) {
    CXDocument* made = makeSite(panel, path);
    ASSERT_TRUE(made && made->agent());
    closeAndWait(made);
  }
  UserDefaults::standard().removeValue("RecentDocuments");
  QStringList announced;  // the recent lists announced, one text each
  const QMetaObject::Connection watching = QObject::connect(
      &UserDefaults::standard(), &UserDefaults::valueChanged, [&announced](const QString& key, const QVariant& value) {
        if (key == QLatin1String("RecentDocuments")) announced.append(value.toStringList().join(','));
      });
  struct Case {
    QString opened;
    QStringList listed;  // newest first
    bool changed;        // a new list was set (and so written)
  };
  const std::vector<Case> cases{
      {backyard, {backyard}, true},
      {roof, {roof, backyard}, true},
      {roof, {roof, backyard}, false},
      {backyard, {backyard, roof}, true},
      {backyard, {backyard, roof}, false},
  };
  CXDocumentController& documents = CXDocumentController::sharedDocumentController();
  for (const Case& c : cases) {
    announced.clear();
    OptionalError error;
    CXDocument* opened = documents.openDocument(c.opened, false, &error);
    ASSERT_TRUE(opened) << c.opened.toStdString();
    EXPECT_EQ(documents.recentDocumentPaths(), c.listed) << c.opened.toStdString();
    EXPECT_EQ(UserDefaults::standard().stringListForKey("RecentDocuments"), c.listed);
    EXPECT_EQ(announced, c.changed ? QStringList{c.listed.join(',')} : QStringList{}) << c.opened.toStdString();
    closeAndWait(opened);
  }
  QObject::disconnect(watching);
}

TEST_F(NewSiteFlowTest, TheWelcomeWindowListsASavedSiteByNameAndOpensIt) {
  const QString path = dir.path() + "/Backyard.cxsite";
  CXDocument* made = makeSite(panel, path);
  ASSERT_TRUE(made && made->agent());
  closeAndWait(made);
  CXDocumentController& documents = CXDocumentController::sharedDocumentController();
  documents.noteNewRecentDocument(path);

  UserDefaults::standard().setValue("OpenDocuments", QStringList{});
  CXAppController controller;
  controller.showWelcomeWindow();
  NewIntroWindowController* intro = controller.introWindowController();
  ASSERT_TRUE(intro);
  ASSERT_GE(intro->fileTable()->model()->rowCount(), 1);
  EXPECT_EQ(intro->fileTable()->model()->index(0, 0).data().toString(), QStringLiteral("Backyard"));
  EXPECT_EQ(intro->recentDocuments().first(), path);

  intro->doubleClick(intro->fileTable()->model()->index(0, 0));
  EXPECT_FALSE(intro->window()->isVisible());
  ASSERT_EQ(documents.documents().size(), 1);
  CXDocument* opened = documents.documents().first();
  EXPECT_EQ(opened->fileName(), path);
  ASSERT_TRUE(opened->agentWindowController());
  EXPECT_TRUE(opened->agentWindowController()->isWindowVisible());
  EXPECT_EQ(opened->agentWindowController()->window()->windowTitle(), QStringLiteral("Agent - Backyard"));
  EXPECT_TRUE(alerts.alerts.isEmpty());

  // A listed site that goes while the window is up is reported, and nothing opens.
  closeAndWait(opened);
  controller.showWelcomeWindow();
  intro = controller.introWindowController();
  ASSERT_TRUE(QDir(path).removeRecursively());
  intro->doubleClick(intro->fileTable()->model()->index(0, 0));
  EXPECT_TRUE(documents.documents().isEmpty());
  EXPECT_EQ(alerts.alerts.size(), 1);
}

}  // namespace
