#pragma once
// The editor of one rule: its name, its conditions over the agent's properties, and its actions.
// Conditions are joined by "all" (AND) or "any" (OR); each row compares a property with a value:
// text properties with contains, begins with, ends with, is and is not against a text, the others
// with the six comparisons against a number. The one action offered is Play Sound.
//
// The editor's window is a dialog run as a sheet; what it shows is taken from the rule when it
// opens and written back only when the user presses OK.
//
// Archive: "agent" (a reference), "ruleName", "predicatesArray" (one entry: {"compoundType": 1
// for all or 2 for any, "subpredicates": [{"leftExpression": display name, "operatorType": n,
// "rightValue": text or number}]}), "actionsArray" (the action objects).

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <memory>
#include <vector>

#include "Agents/WeatherAgent.h"
#include "CXRuleActions.h"
#include "KeyedArchiver.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QVBoxLayout>

// Comparison operators, numbered as the stored rules number them.
enum class RuleOperator : int {
  LessThan = 0,
  LessThanOrEqualTo = 1,
  GreaterThan = 2,
  GreaterThanOrEqualTo = 3,
  EqualTo = 4,
  NotEqualTo = 5,
  BeginsWith = 8,
  EndsWith = 9,
  Contains = 99,
};

struct RuleCondition {
  QString leftExpression;  // the property's display name
  int operatorType = static_cast<int>(RuleOperator::EqualTo);
  QVariant rightValue;
};

class CXPredicatesActionsWindowController : public QObject, public Archivable {
  Q_OBJECT
 public:
  CXPredicatesActionsWindowController();
  ~CXPredicatesActionsWindowController() override;

  void initWithAgent(WeatherAgent* agent, const QString& ruleName);
  WeatherAgent* agent() const { return agent_; }

  QString ruleName() const { return ruleName_; }
  void setRuleName(const QString& name) { ruleName_ = name; }
  // 1: all conditions (AND); 2: any of them (OR).
  int compoundType() const { return compoundType_; }
  const QList<RuleCondition>& conditions() const { return conditions_; }
  void setConditions(int compoundType, const QList<RuleCondition>& conditions);
  const std::vector<std::unique_ptr<CXRuleAction>>& actionsArray() const { return actions_; }
  const std::vector<std::unique_ptr<CXRuleAction>>& availableActions() const { return availableActions_; }
  // An independent rule with the same conditions and actions under another name.
  std::unique_ptr<CXPredicatesActionsWindowController> duplicate(const QString& name) const;

  // The operators offered for a property: text ones, or numeric ones, in menu order.
  static QList<RuleOperator> operatorsForProperty(const CXProperty& property);
  static QString operatorTitle(RuleOperator op);

  // The editor's dialog, made anew from the rule each time; OK writes it back.
  QDialog* window(QWidget* parent = nullptr);
  QDialog* dialog() const { return dialog_; }
  // The rows of the open dialog.
  int conditionRowCount() const;
  QComboBox* conditionPropertyBox(int row) const;
  QComboBox* conditionOperatorBox(int row) const;
  QLineEdit* conditionValueField(int row) const;
  QComboBox* compoundBox() const { return compoundBox_; }
  QLineEdit* nameField() const { return nameField_; }
  int actionRowCount() const;
  QComboBox* actionBox(int row) const;
  QDialogButtonBox* buttons() const { return buttons_; }
  void addConditionRow();
  void addActionRow();
  // The dialog's buttons: OK takes what it shows into the rule (when every value fits its
  // property) and ends with 1; Cancel ends with 0.
  void okButton();
  void cancelButton();

  CX_ARCHIVED_AS("CXPredicatesActionsWindowController")
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 private:
  struct ConditionRowWidgets {
    QPointer<QWidget> row;
    QPointer<QComboBox> property;
    QPointer<QComboBox> op;
    QPointer<QLineEdit> value;
  };
  struct ActionRowWidgets {
    QPointer<QWidget> row;
    QPointer<QComboBox> action;
  };

  void addConditionRow(const RuleCondition& condition);
  void fillOperators(ConditionRowWidgets& row, int preferredOperator);
  void checkValues();
  QList<CXProperty*> offeredProperties() const;
  void buildDialog(QWidget* parent);

  QPointer<WeatherAgent> agent_;
  QString ruleName_;
  int compoundType_ = 1;
  QList<RuleCondition> conditions_;
  std::vector<std::unique_ptr<CXRuleAction>> actions_;
  std::vector<std::unique_ptr<CXRuleAction>> availableActions_;

  QPointer<QDialog> dialog_;
  QPointer<QLineEdit> nameField_;
  QPointer<QComboBox> compoundBox_;
  QPointer<QVBoxLayout> conditionRows_;
  QPointer<QVBoxLayout> actionRows_;
  QPointer<QDialogButtonBox> buttons_;
  std::vector<ConditionRowWidgets> conditionWidgets_;
  std::vector<ActionRowWidgets> actionWidgets_;
};
