#pragma once
// The instrument windows of the Texas Weather Instruments stations: three thermometers, the
// humidity, barometer and wind dials (the NWS-RWS with its gust needle, which that station never
// fills, so it shows no gust), the NWS-RWS's day rain column, and the value fields of each
// station's derived values and totals. The WRL-WLS's first thermometer stays bound to
// temperature1 while the station reports solar radiation in its place; it then shows no value.

#include "Agents/ui/HTTPStationUI.h"

class TWIInstrumentViewController : public HTTPStationInstrumentViewController {
  Q_OBJECT

 public:
  CX_ARCHIVED_AS("TWIInstrumentViewController")

 protected:
  std::vector<Binding> bindings() const override;
};

class TWIWRLWLSInstrumentViewController : public HTTPStationInstrumentViewController {
  Q_OBJECT

 public:
  CX_ARCHIVED_AS("TWIWRLWLSInstrumentViewController")

 protected:
  std::vector<Binding> bindings() const override;
};

class TWIInstrumentWindowController : public HTTPStationInstrumentWindowController {
  Q_OBJECT

 public:
  CX_ARCHIVED_AS("TWIInstrumentWindowController")

 protected:
  std::unique_ptr<HTTPStationInstrumentViewController> makeViewController() const override {
    return std::make_unique<TWIInstrumentViewController>();
  }
};

class TWIWRLWLSInstrumentWindowController : public HTTPStationInstrumentWindowController {
  Q_OBJECT

 public:
  CX_ARCHIVED_AS("TWIWRLWLSInstrumentWindowController")

 protected:
  std::unique_ptr<HTTPStationInstrumentViewController> makeViewController() const override {
    return std::make_unique<TWIWRLWLSInstrumentViewController>();
  }
};
