#pragma once
// The station drivers of the program, one row each. A driver's row says who it is (its archived
// class name, the name, description and picture the new-site chooser shows, its settings pane
// and instrument windows, the station code it reports to CWOP, the links it connects through) and
// how to make one. The rows are one table, stationDrivers() in Application/StationDrivers.cpp:
//
//   stationDriver<DavisAgent>({.className = QStringLiteral("DavisAgent"), ...}),
//
// The registry reads that table when first asked, and the program's class table registers each
// row's class with the keyed archive, so that a stored site decodes by that name. WeatherAgent
// answers the identity operations from the row of the agent's own class, and the new-site chooser
// lists the rows that have a place in it; no other list of drivers is kept.

#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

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
  // The USB devices the driver looks for, which the udev rule gives the user at the seat
  // (packaging/60-cirrolux-weather-stations.rules, checked against these rows): a HID station
  // by vendor and product, the USB serial adapter of a console by its maker, whatever the product.
  struct USBDevice {
    enum class Kind { HIDStation, SerialAdapter };
    Kind kind = Kind::HIDStation;
    quint16 vendorID = 0;
    std::optional<quint16> productID{};
  };
  QList<USBDevice> usbDevices{};
  WeatherAgent* (*factory)() = nullptr;   // set by stationDriver<>()
  const std::type_info* type = nullptr;  // the agent's own class; set by stationDriver<>()
};

// The row of the driver class Agent.
template <typename Agent>
StationDriverDescriptor stationDriver(StationDriverDescriptor row) {
  row.factory = []() -> WeatherAgent* { return new Agent(); };
  row.type = &typeid(Agent);
  return row;
}

// Every driver of the program, in one table (Application/StationDrivers.cpp).
const std::vector<StationDriverDescriptor>& stationDrivers();

class StationDriverRegistry {
 public:
  // The registry of the program's table, stationDrivers().
  static StationDriverRegistry& instance();

  // The rows of `table`; a class name or type listed twice keeps the first row.
  explicit StationDriverRegistry(const std::vector<StationDriverDescriptor>& table);

  // The row of exactly this class (not of a base), or none.
  const StationDriverDescriptor* descriptorForType(const std::type_info& type) const;
  const StationDriverDescriptor* descriptorForClass(const QString& className) const;
  // Every row, in the table's order.
  QList<const StationDriverDescriptor*> descriptors() const;
  // The rows the new-site chooser offers, in its order.
  QList<const StationDriverDescriptor*> chooserDescriptors() const;

 private:
  std::deque<StationDriverDescriptor> rows_;  // stable addresses
  std::unordered_map<std::type_index, const StationDriverDescriptor*> byType_;
};
