#include "CXInstrumentViewController.h"

#include <QLabel>
#include <QVBoxLayout>

#include "CXProperty.h"
#include "CirroluxSegView.h"
#include "QVView.h"

CXInstrumentViewController::CXInstrumentViewController() = default;

CXInstrumentViewController::~CXInstrumentViewController() {
  delete view_.data();
  agent_ = nullptr;
}

void CXInstrumentViewController::initWithAgent(WeatherAgent* agent) {
  agent_ = agent;
  view();
}

void CXInstrumentViewController::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeObject(QStringLiteral("agent"), agent_.data());
}

void CXInstrumentViewController::initWithCoder(KeyedUnarchiver& coder) {
  initWithAgent(coder.decodeReferencedObject<WeatherAgent>(QStringLiteral("agent")));
}

QVView* CXInstrumentViewController::view() {
  if (!view_) {
    view_ = loadView();
    awakeFromNib();
  }
  return view_;
}

void CXInstrumentViewController::awakeFromNib() {
  if (view_) view_->setIgnoreRightClick(true);
}

CXProperty* CXInstrumentViewController::agentProperty(const QString& key) const {
  return agent_ ? agent_->propertyForKey(key) : nullptr;
}

CirroluxSegView* CXInstrumentViewController::makeValueField(QWidget* parent) {
  auto* field = new CirroluxSegView(parent);
  field->setObjectName(QStringLiteral("valueField"));
  field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  field->setMinimumWidth(132);
  field->setFixedHeight(26);
  field->setStyleSheet(QStringLiteral("QLabel#valueField { background: #0d1510; color: #8ef0a4; border: 1px solid #2c3a30;"
                                      " border-radius: 4px; padding: 0 6px; font-family: 'Liberation Mono';"
                                      " font-size: 14px; font-weight: bold; }"));
  return field;
}

QWidget* CXInstrumentViewController::captioned(const QString& caption, QWidget* field, QWidget* parent) {
  auto* column = new QWidget(parent);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  auto* label = new QLabel(caption, column);
  label->setStyleSheet(QStringLiteral("color: #e8eef4; font-size: 11px;"));
  layout->addWidget(label);
  field->setParent(column);
  layout->addWidget(field);
  return column;
}

QVView* CXInstrumentViewController::makePanel() {
  auto* panel = new QVView;
  panel->setBackgroundColor(QColor(18, 26, 34, 170));
  panel->setCornerRadius(12.0f);
  return panel;
}
