#include "CXPredicatesActionsWindowController.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "CXProperty.h"
#include "Widgets/ui/CXNumberFormatter.h"

namespace {

const QString kCompoundTypeKey = QStringLiteral("compoundType");
const QString kSubpredicatesKey = QStringLiteral("subpredicates");
const QString kLeftKey = QStringLiteral("leftExpression");
const QString kOperatorKey = QStringLiteral("operatorType");
const QString kRightKey = QStringLiteral("rightValue");

// A threshold is compared with readings in their storage units; this bounds what a typo can be.
const CXNumberFormatter::Range kThresholdRange = CXNumberFormatter::Range::decimals(-100000, 100000, QString()).withoutEmpty();

CXNumberFormatter* thresholdFormatter(const QLineEdit& field) {
  return field.findChild<CXNumberFormatter*>(QString(), Qt::FindDirectChildrenOnly);
}
}  // namespace

CXPredicatesActionsWindowController::CXPredicatesActionsWindowController() {
  availableActions_.push_back(std::make_unique<PlaySoundRuleAction>());
}

CXPredicatesActionsWindowController::~CXPredicatesActionsWindowController() { delete dialog_.data(); }

void CXPredicatesActionsWindowController::initWithAgent(WeatherAgent* agent, const QString& ruleName) {
  agent_ = agent;
  ruleName_ = ruleName;
}

void CXPredicatesActionsWindowController::setConditions(int compoundType, const QList<RuleCondition>& conditions) {
  compoundType_ = compoundType == 2 ? 2 : 1;
  conditions_ = conditions;
}

std::unique_ptr<CXPredicatesActionsWindowController> CXPredicatesActionsWindowController::duplicate(
    const QString& name) const {
  auto copy = std::make_unique<CXPredicatesActionsWindowController>();
  copy->initWithAgent(agent_, name);
  copy->setConditions(compoundType_, conditions_);
  for (const auto& action : actions_) {
    if (const auto* sound = dynamic_cast<const PlaySoundRuleAction*>(action.get())) {
      copy->actions_.push_back(std::make_unique<PlaySoundRuleAction>(*sound));
    } else if (const auto* script = dynamic_cast<const RunScriptRuleAction*>(action.get())) {
      copy->actions_.push_back(std::make_unique<RunScriptRuleAction>(*script));
    }
  }
  return copy;
}

QList<RuleOperator> CXPredicatesActionsWindowController::operatorsForProperty(const CXProperty& property) {
  if (property.isStringProperty())
    return {RuleOperator::Contains, RuleOperator::BeginsWith, RuleOperator::EndsWith, RuleOperator::EqualTo,
            RuleOperator::NotEqualTo};
  return {RuleOperator::LessThan,    RuleOperator::LessThanOrEqualTo, RuleOperator::GreaterThan,
          RuleOperator::GreaterThanOrEqualTo, RuleOperator::EqualTo, RuleOperator::NotEqualTo};
}

QString CXPredicatesActionsWindowController::operatorTitle(RuleOperator op) {
  switch (op) {
    case RuleOperator::LessThan: return tr("is less than");
    case RuleOperator::LessThanOrEqualTo: return tr("is less than or equal to");
    case RuleOperator::GreaterThan: return tr("is greater than");
    case RuleOperator::GreaterThanOrEqualTo: return tr("is greater than or equal to");
    case RuleOperator::EqualTo: return tr("is");
    case RuleOperator::NotEqualTo: return tr("is not");
    case RuleOperator::BeginsWith: return tr("begins with");
    case RuleOperator::EndsWith: return tr("ends with");
    case RuleOperator::Contains: return tr("contains");
  }
  return {};
}

QList<CXProperty*> CXPredicatesActionsWindowController::offeredProperties() const {
  return agent_ ? agent_->properties() : QList<CXProperty*>();
}

QDialog* CXPredicatesActionsWindowController::window(QWidget* parent) {
  delete dialog_.data();
  buildDialog(parent);
  return dialog_;
}

void CXPredicatesActionsWindowController::buildDialog(QWidget* parent) {
  dialog_ = new QDialog(parent);
  dialog_->setWindowTitle(tr("Rule"));
  dialog_->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(dialog_);

  auto* nameRow = new QFormLayout;
  nameField_ = new QLineEdit(ruleName_);
  nameRow->addRow(tr("Rule name:"), nameField_);
  layout->addLayout(nameRow);

  auto* conditionsBox = new QGroupBox(tr("Conditions"));
  auto* conditionsLayout = new QVBoxLayout(conditionsBox);
  auto* compoundRow = new QHBoxLayout;
  compoundBox_ = new QComboBox;
  compoundBox_->addItem(tr("all"), 1);
  compoundBox_->addItem(tr("any"), 2);
  compoundBox_->setCurrentIndex(compoundType_ == 2 ? 1 : 0);
  compoundRow->addWidget(new QLabel(tr("Match")));
  compoundRow->addWidget(compoundBox_);
  compoundRow->addWidget(new QLabel(tr("of the following conditions:")));
  compoundRow->addStretch(1);
  auto* addCondition = new QPushButton(tr("+"));
  addCondition->setToolTip(tr("Add a condition"));
  compoundRow->addWidget(addCondition);
  conditionsLayout->addLayout(compoundRow);
  conditionRows_ = new QVBoxLayout;
  conditionsLayout->addLayout(conditionRows_);
  layout->addWidget(conditionsBox);

  auto* actionsBox = new QGroupBox(tr("Actions"));
  auto* actionsLayout = new QVBoxLayout(actionsBox);
  auto* actionsHeader = new QHBoxLayout;
  actionsHeader->addWidget(new QLabel(tr("Perform the following actions:")));
  actionsHeader->addStretch(1);
  auto* addAction = new QPushButton(tr("+"));
  addAction->setToolTip(tr("Add an action"));
  actionsHeader->addWidget(addAction);
  actionsLayout->addLayout(actionsHeader);
  actionRows_ = new QVBoxLayout;
  actionsLayout->addLayout(actionRows_);
  layout->addWidget(actionsBox);
  layout->addStretch(1);

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  layout->addWidget(buttons_);
  connect(buttons_, &QDialogButtonBox::accepted, this, &CXPredicatesActionsWindowController::okButton);
  connect(buttons_, &QDialogButtonBox::rejected, this, &CXPredicatesActionsWindowController::cancelButton);
  connect(addCondition, &QPushButton::clicked, this, [this] { addConditionRow(); });
  connect(addAction, &QPushButton::clicked, this, [this] { addActionRow(); });

  conditionWidgets_.clear();
  actionWidgets_.clear();
  // A new rule starts with one condition and one action.
  if (conditions_.isEmpty()) {
    addConditionRow();
  } else {
    for (const RuleCondition& condition : conditions_) addConditionRow(condition);
  }
  if (actions_.empty()) {
    addActionRow();
  } else {
    for (std::size_t i = 0; i < actions_.size(); ++i) addActionRow();
  }
  dialog_->resize(620, 360);
}

void CXPredicatesActionsWindowController::addConditionRow() {
  const QList<CXProperty*> properties = offeredProperties();
  RuleCondition condition;
  if (!properties.isEmpty()) {
    condition.leftExpression = properties.first()->name();
    condition.operatorType = static_cast<int>(operatorsForProperty(*properties.first()).first());
  }
  addConditionRow(condition);
}

void CXPredicatesActionsWindowController::addConditionRow(const RuleCondition& condition) {
  ConditionRowWidgets widgets;
  widgets.row = new QWidget;
  auto* layout = new QHBoxLayout(widgets.row);
  layout->setContentsMargins(0, 0, 0, 0);
  widgets.property = new QComboBox;
  for (CXProperty* property : offeredProperties()) widgets.property->addItem(property->name(), property->propertyName());
  const int index = widgets.property->findText(condition.leftExpression);
  widgets.property->setCurrentIndex(index >= 0 ? index : 0);
  widgets.op = new QComboBox;
  widgets.value = new QLineEdit(condition.rightValue.toString());
  widgets.value->setMinimumWidth(90);
  auto* remove = new QPushButton(tr("-"));
  remove->setToolTip(tr("Remove this condition"));
  layout->addWidget(widgets.property, 2);
  layout->addWidget(widgets.op, 2);
  layout->addWidget(widgets.value, 2);
  layout->addWidget(remove);
  conditionRows_->addWidget(widgets.row);
  conditionWidgets_.push_back(widgets);
  fillOperators(conditionWidgets_.back(), condition.operatorType);

  QWidget* row = widgets.row;
  connect(widgets.property, &QComboBox::currentIndexChanged, this, [this, row] {
    for (ConditionRowWidgets& entry : conditionWidgets_)
      if (entry.row == row) fillOperators(entry, entry.op->currentData().toInt());
  });
  connect(widgets.value, &QLineEdit::textChanged, this, &CXPredicatesActionsWindowController::checkValues);
  connect(remove, &QPushButton::clicked, this, [this, row] {
    // The conditions never go below one row.
    if (conditionWidgets_.size() < 2) return;
    std::erase_if(conditionWidgets_, [row](const ConditionRowWidgets& entry) { return entry.row == row; });
    row->deleteLater();
    checkValues();
  });
}

void CXPredicatesActionsWindowController::fillOperators(ConditionRowWidgets& row, int preferredOperator) {
  const QList<CXProperty*> properties = offeredProperties();
  const int index = row.property->currentIndex();
  const QSignalBlocker blocker(row.op);
  row.op->clear();
  if (index < 0 || index >= properties.size()) return;
  const CXProperty& property = *properties[index];
  for (RuleOperator op : operatorsForProperty(property)) row.op->addItem(operatorTitle(op), static_cast<int>(op));
  const int chosen = row.op->findData(preferredOperator);
  row.op->setCurrentIndex(chosen >= 0 ? chosen : 0);
  CXNumberFormatter* formatter = thresholdFormatter(*row.value);
  if (property.isStringProperty()) {
    row.value->setValidator(nullptr);
    delete formatter;
    row.value->setPlaceholderText(tr("text"));
  } else {
    if (!formatter) CXNumberFormatter::attach(row.value, tr("The threshold"), kThresholdRange);
    row.value->setPlaceholderText(tr("number"));
  }
  checkValues();
}

void CXPredicatesActionsWindowController::checkValues() {
  if (!buttons_) return;
  const QList<CXProperty*> properties = offeredProperties();
  QString problem;
  for (const ConditionRowWidgets& row : conditionWidgets_) {
    const int index = row.property->currentIndex();
    const bool numeric = index >= 0 && index < properties.size() && !properties[index]->isStringProperty();
    const CXNumberFormatter* formatter = numeric ? thresholdFormatter(*row.value) : nullptr;
    const std::optional<QString> reason = formatter ? formatter->problem(row.value->text()) : std::nullopt;
    const bool fits = !reason;
    // A number field keeps telling why it put a text back; the formatter clears that.
    if (!fits)
      row.value->setToolTip(tr("%1 is compared with a number. ").arg(row.property->currentText()) + *reason);
    else if (!formatter)
      row.value->setToolTip(QString());
    row.value->setStyleSheet(fits ? QString() : QStringLiteral("QLineEdit { border: 1px solid #d03030; }"));
    if (!fits && problem.isEmpty()) problem = row.value->toolTip();
  }
  QPushButton* ok = buttons_->button(QDialogButtonBox::Ok);
  ok->setEnabled(problem.isEmpty());
  ok->setToolTip(problem);
}

void CXPredicatesActionsWindowController::addActionRow() {
  ActionRowWidgets widgets;
  widgets.row = new QWidget;
  auto* layout = new QHBoxLayout(widgets.row);
  layout->setContentsMargins(0, 0, 0, 0);
  widgets.action = new QComboBox;
  for (const auto& action : availableActions_) widgets.action->addItem(action->description());
  auto* remove = new QPushButton(tr("-"));
  remove->setToolTip(tr("Remove this action"));
  layout->addWidget(widgets.action, 1);
  layout->addWidget(remove);
  actionRows_->addWidget(widgets.row);
  actionWidgets_.push_back(widgets);
  QWidget* row = widgets.row;
  connect(remove, &QPushButton::clicked, this, [this, row] {
    if (actionWidgets_.size() < 2) return;
    std::erase_if(actionWidgets_, [row](const ActionRowWidgets& entry) { return entry.row == row; });
    row->deleteLater();
  });
}

int CXPredicatesActionsWindowController::conditionRowCount() const { return static_cast<int>(conditionWidgets_.size()); }
QComboBox* CXPredicatesActionsWindowController::conditionPropertyBox(int row) const {
  return conditionWidgets_.at(row).property;
}
QComboBox* CXPredicatesActionsWindowController::conditionOperatorBox(int row) const {
  return conditionWidgets_.at(row).op;
}
QLineEdit* CXPredicatesActionsWindowController::conditionValueField(int row) const {
  return conditionWidgets_.at(row).value;
}
int CXPredicatesActionsWindowController::actionRowCount() const { return static_cast<int>(actionWidgets_.size()); }
QComboBox* CXPredicatesActionsWindowController::actionBox(int row) const { return actionWidgets_.at(row).action; }

void CXPredicatesActionsWindowController::okButton() {
  if (!dialog_) return;
  const QList<CXProperty*> properties = offeredProperties();
  QList<RuleCondition> conditions;
  for (const ConditionRowWidgets& row : conditionWidgets_) {
    const int index = row.property->currentIndex();
    if (index < 0 || index >= properties.size()) continue;
    RuleCondition condition;
    condition.leftExpression = properties[index]->name();
    condition.operatorType = row.op->currentData().toInt();
    if (properties[index]->isStringProperty()) {
      condition.rightValue = row.value->text();
    } else {
      bool ok = false;
      const double number = QLocale::c().toDouble(row.value->text().trimmed(), &ok);
      if (!ok) return;  // OK stays disabled until every number is one
      condition.rightValue = number;
    }
    conditions.append(condition);
  }
  ruleName_ = nameField_->text().trimmed().isEmpty() ? ruleName_ : nameField_->text().trimmed();
  compoundType_ = compoundBox_->currentData().toInt();
  conditions_ = conditions;
  // Rows beyond the actions the rule holds are new Play Sound actions; removed rows go.
  std::vector<std::unique_ptr<CXRuleAction>> actions;
  for (std::size_t i = 0; i < actionWidgets_.size(); ++i) {
    if (i < actions_.size())
      actions.push_back(std::move(actions_[i]));
    else
      actions.push_back(std::make_unique<PlaySoundRuleAction>());
  }
  actions_ = std::move(actions);
  dialog_->done(1);
}

void CXPredicatesActionsWindowController::cancelButton() {
  if (dialog_) dialog_->done(0);
}

void CXPredicatesActionsWindowController::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeObject(QStringLiteral("agent"), agent_.data());
  coder.encodeString(QStringLiteral("ruleName"), ruleName_);
  QVariantList subpredicates;
  for (const RuleCondition& condition : conditions_) {
    subpredicates.append(QVariantMap{{kLeftKey, condition.leftExpression},
                                     {kOperatorKey, condition.operatorType},
                                     {kRightKey, condition.rightValue}});
  }
  coder.encodeValue(QStringLiteral("predicatesArray"),
                    QVariantList{QVariantMap{{kCompoundTypeKey, compoundType_}, {kSubpredicatesKey, subpredicates}}});
  std::vector<const Archivable*> actions;
  for (const auto& action : actions_) actions.push_back(action.get());
  coder.encodeObjectList(QStringLiteral("actionsArray"), actions);
}

void CXPredicatesActionsWindowController::initWithCoder(KeyedUnarchiver& coder) {
  agent_ = coder.decodeReferencedObject<WeatherAgent>(QStringLiteral("agent"));
  ruleName_ = coder.decodeString(QStringLiteral("ruleName"));
  conditions_.clear();
  compoundType_ = 1;
  const QVariantList predicates = coder.decodeValue(QStringLiteral("predicatesArray")).toList();
  if (!predicates.isEmpty()) {
    const QVariantMap compound = predicates.first().toMap();
    compoundType_ = compound.value(kCompoundTypeKey).toInt() == 2 ? 2 : 1;
    for (const QVariant& entry : compound.value(kSubpredicatesKey).toList()) {
      const QVariantMap row = entry.toMap();
      RuleCondition condition;
      condition.leftExpression = row.value(kLeftKey).toString();
      condition.operatorType = row.value(kOperatorKey).toInt();
      condition.rightValue = row.value(kRightKey);
      conditions_.append(condition);
    }
  }
  actions_ = coder.decodeOwnedObjectList<CXRuleAction>(QStringLiteral("actionsArray"));
}
