#pragma once
// The instrument window of the Columbia Weather Systems MicroServer: the temperature, humidity,
// barometer and wind dials and the value fields of the derived values and of every rain total
// the MicroServer keeps (hour, day, week, month, year). Its rolling and period wind values and
// its pressures stay in the property list only.

#include "Agents/ui/HTTPStationUI.h"

class CWSMicroServerInstrumentViewController : public HTTPStationInstrumentViewController {
  Q_OBJECT

 public:
  CX_ARCHIVED_AS("CWSMicroServerInstrumentViewController")

 protected:
  std::vector<Binding> bindings() const override;
};

class CWSMicroServerInstrumentWindowController : public HTTPStationInstrumentWindowController {
  Q_OBJECT

 public:
  CX_ARCHIVED_AS("CWSMicroServerInstrumentWindowController")

 protected:
  std::unique_ptr<HTTPStationInstrumentViewController> makeViewController() const override {
    return std::make_unique<CWSMicroServerInstrumentViewController>();
  }
};
