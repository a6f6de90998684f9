#pragma once
// A site's list of rules: each with an active flag, a name and its editor (conditions and
// actions). Rules are kept and edited; nothing evaluates them.
//
// Archive: "agent" (a reference), "rulesArray" (the rule records in list order; each a
// CXRuleRecord with "active", "description" and "windowController", the rule's editor).

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "Agents/WeatherAgent.h"
#include "CXPredicatesActionsWindowController.h"
#include "KeyedArchiver.h"

#include <QPushButton>
#include <QTableWidget>

class CXRuleRecord : public Archivable {
 public:
  bool active = true;
  QString description;
  std::unique_ptr<CXPredicatesActionsWindowController> windowController;

  CX_ARCHIVED_AS("CXRuleRecord")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;
};

class CXRulesViewController : public QObject, public Archivable {
  Q_OBJECT
 public:
  CXRulesViewController();
  ~CXRulesViewController() override;

  void initWithAgent(WeatherAgent* agent);
  WeatherAgent* agent() const { return agent_; }

  QWidget* view();
  bool isViewLoaded() const { return view_ != nullptr; }
  QTableWidget* rulesTableView() const { return rulesTableView_; }
  QPushButton* addRuleButton() const { return addRuleButton_; }
  QPushButton* editRuleButton() const { return editRuleButton_; }
  QPushButton* duplicateRuleButton() const { return duplicateRuleButton_; }
  QPushButton* removeRuleButton() const { return removeRuleButton_; }

  const std::vector<std::unique_ptr<CXRuleRecord>>& rulesArray() const { return rulesArray_; }
  CXPredicatesActionsWindowController* editorWindowController() const { return editorWindowController_.get(); }

  // Whether there is a rule for Edit, Duplicate and Remove to act on.
  bool buttonStates() const { return !rulesArray_.empty(); }
  // "Rule <n>": the first free name from a counter that every rules window of the program shares.
  QString uniqueRuleName() const;
  static void resetRuleCounterForTesting();

  void addRule();
  void editRule();
  void duplicateRule();
  void removeRule();

  // How an editor's sheet runs: answers 1 for OK and 0 for Cancel. Tests replace it.
  using SheetRunner = std::function<int(CXPredicatesActionsWindowController& editor, QWidget* parent)>;
  static void setSheetRunnerForTesting(SheetRunner runner);

  CX_ARCHIVED_AS("CXRulesViewController")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 private:
  void loadView();
  void reloadTable();
  void updateButtons();
  QList<int> selectedRows() const;
  int runSheet(CXPredicatesActionsWindowController& editor);

  QPointer<WeatherAgent> agent_;
  std::vector<std::unique_ptr<CXRuleRecord>> rulesArray_;
  std::unique_ptr<CXPredicatesActionsWindowController> editorWindowController_;
  QPointer<QWidget> view_;
  QPointer<QTableWidget> rulesTableView_;
  QPointer<QPushButton> addRuleButton_;
  QPointer<QPushButton> editRuleButton_;
  QPointer<QPushButton> duplicateRuleButton_;
  QPointer<QPushButton> removeRuleButton_;
};
