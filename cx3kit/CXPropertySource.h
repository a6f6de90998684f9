#pragma once
// What a background database read needs of a station agent: the site database and the agent's
// properties by key. The agent implements it; tests implement it without a station.

#include <QString>

class CXProperty;
class DBManager;

class CXPropertySource {
 public:
  virtual ~CXPropertySource() = default;
  virtual DBManager* database() const = 0;
  // The agent's property of that key (its table name), or nullptr.
  virtual CXProperty* propertyForKey(const QString& key) const = 0;
};
