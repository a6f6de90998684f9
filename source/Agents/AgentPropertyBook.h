#pragma once
// The station's properties as the agent holds them: owned here, in creation order, by their key,
// and counting their changes in one number that every property shares.

#include <QHash>
#include <QList>
#include <QString>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

class CXProperty;

using CXPropertyDictionary = QHash<QString, CXProperty*>;

class AgentPropertyBook {
 public:
  AgentPropertyBook();
  ~AgentPropertyBook();
  AgentPropertyBook(const AgentPropertyBook&) = delete;
  AgentPropertyBook& operator=(const AgentPropertyBook&) = delete;

  const QList<CXProperty*>& list() const { return properties_; }
  const CXPropertyDictionary& dictionary() const { return dictionary_; }
  CXProperty* find(const QString& key) const { return dictionary_.value(key); }
  // Changes with every change of what any property's descriptions show and with every property
  // added.
  quint64 generation() const { return changes_->load(std::memory_order_relaxed); }
  // Takes `property` (not null) unless its key is held already: answers the property held under
  // its key and whether it is the one given.
  std::pair<CXProperty*, bool> add(std::unique_ptr<CXProperty> property);

 private:
  std::vector<std::unique_ptr<CXProperty>> owned_;
  QList<CXProperty*> properties_;
  CXPropertyDictionary dictionary_;
  // Shared with every property held, which counts its changes in it.
  std::shared_ptr<std::atomic<quint64>> changes_ = std::make_shared<std::atomic<quint64>>(0);
};
