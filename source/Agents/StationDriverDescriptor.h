#pragma once
// The station drivers of the program, one row each. A driver's row says who it is (its archived
// class name, the name, description and picture the new-site chooser shows, its settings pane
// and instrument windows, the station code it reports to CWOP, the links it connects through) and
// how to make one. The driver registers it beside its class with one line at file scope:
//
//   const StationDriverRegistration<DavisAgent> kDriver({.className = "DavisAgent", ...});
//
// The same line registers the class with the keyed archive's class registry, so that a stored
// site decodes by that name. WeatherAgent answers the identity operations from the row of the
// agent's own class, and the new-site chooser lists the rows that have a place in it; no other
// list of drivers is kept. (Every program links the core library whole, so a driver file that
// nothing else refers to still registers.)

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

class WeatherAgent;

struct StationDriverDescriptor {
  // The links a serial-line driver offers, in the order its pane lists them; each is shown by
  // the agent's name for it (serialConnectionName() ...).
  enum class Connection { USB, Serial, IP };

  QString className{};  // as archived; never changes once sites are stored
  QString agentName{};  // the station kind's name
  QString agentDescription{};
  QString agentImage{};           // the picture's name among the built-in station pictures
  QString viewControllerClass{};  // the settings pane
  QStringList instrumentWindowClasses{};
  QString cwopStationCode{};
  QList<Connection> connectionTypes{};  // none: serial line, then network adapter
  // The place in the new-site chooser, lowest first; none for a driver the chooser does not offer
  // (a base that the brands build on).
  std::optional<int> chooserPosition{};
  // A user default that must be on before the chooser offers the driver; empty: always offered.
  QString offeredWhenSetting{};
  WeatherAgent* (*factory)() = nullptr;  // set by the registration
};

class StationDriverRegistry {
 public:
  static StationDriverRegistry& instance();

  // Keeps the row (and registers its class for the keyed archive); a class name or type
  // registered twice keeps the first row.
  void registerDriver(const std::type_info& type, const StationDriverDescriptor& row);
  // The row of exactly this class (not of a base), or none.
  const StationDriverDescriptor* descriptorForType(const std::type_info& type) const;
  const StationDriverDescriptor* descriptorForClass(const QString& className) const;
  // Every row, in the order registered.
  QList<const StationDriverDescriptor*> descriptors() const;
  // The rows the new-site chooser offers, in its order.
  QList<const StationDriverDescriptor*> chooserDescriptors() const;

 private:
  mutable QMutex mutex_;
  std::deque<StationDriverDescriptor> rows_;  // stable addresses
  std::unordered_map<std::type_index, const StationDriverDescriptor*> byType_;
};

template <typename Agent>
struct StationDriverRegistration {
  explicit StationDriverRegistration(StationDriverDescriptor row) {
    row.factory = []() -> WeatherAgent* { return new Agent(); };
    StationDriverRegistry::instance().registerDriver(typeid(Agent), row);
  }
};
