/*
 * Shows a site's rules in a table and lets the user add, edit, duplicate and remove them, each
 * rule owning its editor. The record list is the truth: the table is built on first request and
 * refilled from the list after a change, while the active boxes write straight into the records.
 * Adding and editing run the rule's editor as a sheet, and the list takes over the result only
 * when it answers 1. The counter behind new names and the optional sheet runner are shared by all
 * controllers of the program.
 */
#include "CXRulesViewController.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "Widgets/ui/CXAlert.h"

namespace {

qint64& ruleCounter() {
  static qint64 counter = 1;
  return counter;
}

CXRulesViewController::SheetRunner& sheetRunner() {
  static CXRulesViewController::SheetRunner runner;
  return runner;
}
}  // namespace

void CXRuleRecord::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeBool(QStringLiteral("active"), active);
  coder.encodeString(QStringLiteral("description"), description);
  // The editor may be null here; editRule makes one for such a record when it is first needed.
  coder.encodeObject(QStringLiteral("windowController"), windowController.get());
}

void CXRuleRecord::initWithCoder(KeyedUnarchiver& coder) {
  // The fallback is true, the same as a new record starts with.
  active = coder.decodeBool(QStringLiteral("active"), true);
  description = coder.decodeString(QStringLiteral("description"));
  windowController =
      coder.decodeOwnedObject<CXPredicatesActionsWindowController>(QStringLiteral("windowController"));
}

CXRulesViewController::CXRulesViewController() = default;
CXRulesViewController::~CXRulesViewController() = default;

void CXRulesViewController::initWithAgent(WeatherAgent* agent) { agent_ = agent; }

void CXRulesViewController::setSheetRunnerForTesting(SheetRunner runner) { sheetRunner() = std::move(runner); }
void CXRulesViewController::resetRuleCounterForTesting() { ruleCounter() = 1; }

// The counter moves on only while its name is taken in this list, and it does not go back when a
// rule is removed. With the counter at 1 and no rules the answer is "Rule 1"; once that rule is
// added, the next call steps to 2 and gives "Rule 2". A cancelled add leaves its name free, so it
// is offered again.
QString CXRulesViewController::uniqueRuleName() const {
  const auto taken = [this](const QString& name) {
    for (const auto& rule : rulesArray_)
      if (rule->description == name) return true;
    return false;
  };
  QString name = tr("Rule %1").arg(ruleCounter());
  while (taken(name)) name = tr("Rule %1").arg(++ruleCounter());
  return name;
}

// The pointer clears itself when the widget is destroyed, so a later call builds a new view from
// the records.
QWidget* CXRulesViewController::view() {
  if (!view_) loadView();
  return view_;
}

void CXRulesViewController::loadView() {
  view_ = new QWidget;
  auto* layout = new QVBoxLayout(view_);
  rulesTableView_ = new QTableWidget(0, 2);
  rulesTableView_->setHorizontalHeaderLabels({tr("Active"), tr("Rule")});
  rulesTableView_->horizontalHeader()->setStretchLastSection(true);
  rulesTableView_->verticalHeader()->hide();
  // selectedRows() counts only rows selected in full, so selecting by row is what lets a click on
  // one cell pick a rule.
  rulesTableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
  rulesTableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(rulesTableView_, 1);
  auto* buttons = new QHBoxLayout;
  addRuleButton_ = new QPushButton(tr("Add..."));
  editRuleButton_ = new QPushButton(tr("Edit..."));
  duplicateRuleButton_ = new QPushButton(tr("Duplicate"));
  removeRuleButton_ = new QPushButton(tr("Remove"));
  for (QPushButton* button : {addRuleButton_.data(), editRuleButton_.data(), duplicateRuleButton_.data(),
                              removeRuleButton_.data()})
    buttons->addWidget(button);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  connect(addRuleButton_, &QPushButton::clicked, this, &CXRulesViewController::addRule);
  connect(editRuleButton_, &QPushButton::clicked, this, &CXRulesViewController::editRule);
  connect(duplicateRuleButton_, &QPushButton::clicked, this, &CXRulesViewController::duplicateRule);
  connect(removeRuleButton_, &QPushButton::clicked, this, &CXRulesViewController::removeRule);
  // The signal's row and column are dropped; editRule goes by the selection, as it does for the
  // button.
  connect(rulesTableView_, &QTableWidget::cellDoubleClicked, this, &CXRulesViewController::editRule);
  // Rules added or read before the view existed appear through this call, since reloadTable does
  // nothing without a table.
  reloadTable();
}

void CXRulesViewController::reloadTable() {
  if (!rulesTableView_) return;
  rulesTableView_->setRowCount(static_cast<int>(rulesArray_.size()));
  for (int row = 0; row < static_cast<int>(rulesArray_.size()); ++row) {
    CXRuleRecord* rule = rulesArray_[row].get();
    auto* holder = new QWidget;
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    auto* active = new QCheckBox;
    active->setChecked(rule->active);
    holderLayout->addWidget(active, 0, Qt::AlignCenter);
    // The box keeps a plain pointer to its record. The record stays at its address when the vector
    // grows or shifts, but not when it is erased, so each removal must be followed by a reload.
    connect(active, &QCheckBox::toggled, this, [rule](bool on) { rule->active = on; });
    rulesTableView_->setCellWidget(row, 0, holder);
    rulesTableView_->setItem(row, 1, new QTableWidgetItem(rule->description));
  }
  updateButtons();
}

// The buttons depend on the list having rules, not on a selection, so the handlers check the
// selection themselves.
void CXRulesViewController::updateButtons() {
  const bool enabled = buttonStates();
  for (QPushButton* button : {editRuleButton_.data(), duplicateRuleButton_.data(), removeRuleButton_.data()})
    if (button) button->setEnabled(enabled);
}

QList<int> CXRulesViewController::selectedRows() const {
  QList<int> rows;
  if (!rulesTableView_) return rows;
  for (const QModelIndex& index : rulesTableView_->selectionModel()->selectedRows()) rows.append(index.row());
  // Ascending order matters to removeRule, which walks the rows backwards.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Blocks until the sheet ends and returns its result. A runner that has been set replaces the
// dialog entirely.
int CXRulesViewController::runSheet(CXPredicatesActionsWindowController& editor) {
  QWidget* parent = view_ ? view_->window() : nullptr;
  if (sheetRunner()) return sheetRunner()(editor, parent);
  return editor.window(parent)->exec();
}

void CXRulesViewController::addRule() {
  editorWindowController_ = std::make_unique<CXPredicatesActionsWindowController>();
  editorWindowController_->initWithAgent(agent_, uniqueRuleName());
  if (runSheet(*editorWindowController_) == 1) {
    auto record = std::make_unique<CXRuleRecord>();
    record->active = true;
    record->description = editorWindowController_->ruleName();
    // The name must be read before this move, which leaves the member null. The check at the end
    // therefore hides the dialog only after a cancel, when the editor stays in the member until
    // the next add.
    record->windowController = std::move(editorWindowController_);
    rulesArray_.push_back(std::move(record));
    reloadTable();
  }
  if (editorWindowController_ && editorWindowController_->dialog()) editorWindowController_->dialog()->hide();
}

// Acts only on a single selected row. The record's name is copied from the editor only on OK, so
// after a cancel both keep the old one.
void CXRulesViewController::editRule() {
  const QList<int> rows = selectedRows();
  if (rows.size() == 1) {
    CXRuleRecord& rule = *rulesArray_[rows.first()];
    if (!rule.windowController) {
      rule.windowController = std::make_unique<CXPredicatesActionsWindowController>();
      rule.windowController->initWithAgent(agent_, rule.description);
    }
    if (runSheet(*rule.windowController) == 1) rule.description = rule.windowController->ruleName();
    if (rule.windowController->dialog()) rule.windowController->dialog()->hide();
    reloadTable();
  }
  updateButtons();
}

void CXRulesViewController::duplicateRule() {
  const QList<int> rows = selectedRows();
  if (rows.size() == 1) {
    const CXRuleRecord& original = *rulesArray_[rows.first()];
    auto copy = std::make_unique<CXRuleRecord>();
    copy->active = original.active;
    copy->description = uniqueRuleName();
    if (original.windowController) {
      copy->windowController = original.windowController->duplicate(copy->description);
    } else {
      copy->windowController = std::make_unique<CXPredicatesActionsWindowController>();
      copy->windowController->initWithAgent(agent_, copy->description);
    }
    // The copy goes right below its original: a duplicate of row 2 lands at row 3 and later rules
    // move down.
    rulesArray_.insert(rulesArray_.begin() + rows.first() + 1, std::move(copy));
    reloadTable();
  }
  updateButtons();
}

void CXRulesViewController::removeRule() {
  const QList<int> rows = selectedRows();
  if (rows.isEmpty()) return;
  CXAlert::Request request;
  request.title = rows.size() < 2 ? tr("Are you sure you want to remove the selected rule \"%1\"?")
                                        .arg(rulesArray_[rows.first()]->description)
                                  : tr("Are you sure you want to remove the selected rules?");
  request.text = tr("This action cannot be undone.");
  request.buttons = {tr("OK"), tr("Cancel")};
  // The answer is the index in the button list, so anything but 0, OK, keeps the rules.
  if (CXAlert::run(request, view_ ? view_->window() : nullptr) != 0) return;
  // Erasing from the highest row down keeps the remaining indices valid: for rows 1 and 3, taking
  // out 1 first would move the other rule to 2.
  for (auto it = rows.crbegin(); it != rows.crend(); ++it) rulesArray_.erase(rulesArray_.begin() + *it);
  reloadTable();
}

void CXRulesViewController::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeObject(QStringLiteral("agent"), agent_.data());
  std::vector<const Archivable*> rules;
  for (const auto& rule : rulesArray_) rules.push_back(rule.get());
  coder.encodeObjectList(QStringLiteral("rulesArray"), rules);
}

void CXRulesViewController::initWithCoder(KeyedUnarchiver& coder) {
  // The agent is a reference and not owned, unlike the rule records, which this controller owns.
  agent_ = coder.decodeReferencedObject<WeatherAgent>(QStringLiteral("agent"));
  rulesArray_ = coder.decodeOwnedObjectList<CXRuleRecord>(QStringLiteral("rulesArray"));
}
