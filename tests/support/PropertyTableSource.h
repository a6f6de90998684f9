#pragma once
// The least a reader of stored readings needs of an agent: a site database and properties found
// by their keys, without a station behind them.

#include <QString>
#include <map>
#include <memory>

#include "CXProperty.h"
#include "CXPropertySource.h"

class DBManager;

class PropertyTableSource : public CXPropertySource {
 public:
  explicit PropertyTableSource(DBManager* db) : db_(db) {}
  DBManager* database() const override { return db_; }
  CXProperty* propertyForKey(const QString& key) const override {
    auto it = properties_.find(key);
    return it == properties_.end() ? nullptr : it->second.get();
  }
  CXProperty* add(std::unique_ptr<CXProperty> property) {
    CXProperty* raw = property.get();
    properties_[raw->propertyName()] = std::move(property);
    return raw;
  }

 private:
  DBManager* db_;
  std::map<QString, std::unique_ptr<CXProperty>> properties_;
};
