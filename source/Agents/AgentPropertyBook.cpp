#include "AgentPropertyBook.h"

#include "CXProperty.h"

AgentPropertyBook::AgentPropertyBook() = default;

AgentPropertyBook::~AgentPropertyBook() = default;

std::pair<CXProperty*, bool> AgentPropertyBook::add(std::unique_ptr<CXProperty> property) {
  const QString key = property->propertyName();
  if (CXProperty* existing = dictionary_.value(key)) return {existing, false};
  CXProperty* raw = property.get();
  // Every number can be graphed: a new one, or one of a site saved before colours were given,
  // takes its default colour here, where the agent's other properties are known. A text is
  // never drawn and takes no colour from the numbers.
  if (raw->graphColorName().isEmpty() && !raw->isStringProperty())
    raw->setGraphColorName(CXProperty::defaultGraphColorName(properties_));
  owned_.push_back(std::move(property));
  properties_.append(raw);
  dictionary_.insert(key, raw);
  // Counted as a change too.
  raw->shareChangeCounter(changes_);
  return {raw, true};
}
