#include "InterfaceClasses.h"

#include <mutex>

#include "Application/CoreClasses.h"
#include "AmbientWeather/ui/AmbientWeatherViewController.h"
#include "CWSMicroServer/ui/CWSMicroServerInstrumentWindowController.h"
#include "CWSMicroServer/ui/CWSMicroServerViewController.h"
#include "Davis/ui/DavisInstrumentViewController.h"
#include "Davis/ui/DavisInstrumentWindowController.h"
#include "Davis/ui/DavisViewController.h"
#include "FineOffset/ui/FineOffsetInstrumentViewController.h"
#include "FineOffset/ui/FineOffsetInstrumentWindowController.h"
#include "FineOffset/ui/FineOffsetViewController.h"
#include "Kestrel/ui/KestrelInstrumentViewController.h"
#include "Kestrel/ui/KestrelInstrumentWindowController.h"
#include "Kestrel/ui/KestrelViewController.h"
#include "Maplin/ui/MaplinViewController.h"
#include "NationalGeographic256NC/ui/NG256NCViewController.h"
#include "OSWMR100/ui/OSWMR100InstrumentViewController.h"
#include "OSWMR100/ui/OSWMR100InstrumentWindowController.h"
#include "OSWMR100/ui/OSWMR100ViewController.h"
#include "PeetBros/ui/PeetBrosInstrumentViewController.h"
#include "PeetBros/ui/PeetBrosInstrumentWindowController.h"
#include "PeetBros/ui/PeetBrosViewController.h"
#include "RainWise/ui/RainWiseCC3000InstrumentViewController.h"
#include "RainWise/ui/RainWiseCC3000InstrumentWindowController.h"
#include "RainWise/ui/RainWiseCC3000ViewController.h"
#include "RainWise/ui/RainWiseWS2000InstrumentViewController.h"
#include "RainWise/ui/RainWiseWS2000InstrumentWindowController.h"
#include "RainWise/ui/RainWiseWS2000ViewController.h"
#include "TexasWeatherInstruments/ui/TWIInstrumentWindowController.h"
#include "TexasWeatherInstruments/ui/TWIViewController.h"
#include "TyconPowerSystems/ui/TyconViewController.h"
#include "WeatherHawk600/ui/WeatherHawk600InstrumentWindowController.h"
#include "WeatherHawk600/ui/WeatherHawk600ViewController.h"
#include "WeatherUnderground/ui/WUInstrumentWindowController.h"
#include "WeatherUnderground/ui/WUViewController.h"
#include "Weatherwise/ui/WeatherwiseViewController.h"
#include "ui/AboutWindowController.h"
#include "ui/AgentWindowController.h"
#include "ui/CXDocument.h"  // complete for the site windows' inline guarded pointers
#include "Widgets/ui/CXImageView.h"
#include "ui/Reports/DatabaseReportWindowController.h"
#include "ui/Reports/ExtremaReportWindowController.h"
#include "ui/Reports/SiteReportWindowController.h"
#include "ui/Reports/WeatherSummaryViewController.h"
#include "ui/Reports/WeatherSummaryWindowController.h"
#include "ui/SiteData/CXPredicatesActionsWindowController.h"
#include "ui/SiteData/CXRuleActions.h"
#include "ui/SiteData/CXRulesViewController.h"
#include "ui/SiteData/CXRulesWindowController.h"
#include "ui/SiteData/CXSmartGraphTheme.h"
#include "ui/SiteData/ClockWindowController.h"
#include "ui/SiteData/DataClusterViewController.h"
#include "ui/SiteData/DataCustodianViewController.h"
#include "ui/SiteData/DataCustodianWindowController.h"
#include "ui/SiteData/PlotSupport.h"
#include "ui/SiteData/PlotViewController.h"
#include "ui/SiteData/PlotWindowController.h"
#include "ui/SiteData/RadarViewController.h"
#include "ui/SiteData/RadarWindowController.h"
#include "ui/SiteData/WeatherNotesViewController.h"
#include "ui/SiteData/WeatherNotesWindowController.h"
#include "ui/SiteData/WeatherPropertiesViewController.h"
#include "ui/SiteData/WeatherPropertiesWindowController.h"

namespace {

template <typename Pane>
AgentViewControllerClass pane() {
  static_assert(std::is_base_of_v<AgentViewController, Pane>);
  return {archivableClass<Pane>().name, []() -> AgentViewController* { return new Pane(); }};
}

}  // namespace

const std::vector<AgentViewControllerClass>& agentViewControllerClasses() {
  static const std::vector<AgentViewControllerClass> table{
      pane<AmbientWeatherViewController>(),
      pane<CWSMicroServerViewController>(),
      pane<DavisViewController>(),
      pane<FineOffsetViewController>(),
      pane<KestrelViewController>(),
      pane<MaplinViewController>(),
      pane<NG256NCViewController>(),
      pane<OSWMR100ViewController>(),
      pane<PeetBrosViewController>(),
      pane<RainWiseCC3000ViewController>(),
      pane<RainWiseWS2000ViewController>(),
      pane<TWIViewController>(),
      pane<TWIWRLWLSViewController>(),
      pane<TyconViewController>(),
      pane<WUViewController>(),
      pane<WeatherHawk600ViewController>(),
      pane<WeatherwiseViewController>(),
  };
  return table;
}

// The pictures of the families' panes, which no code of the library refers to by symbol.
static void initFamilyPictures() {
  static std::once_flag once;
  std::call_once(once, [] {
    Q_INIT_RESOURCE(AmbientWeatherImages);
    Q_INIT_RESOURCE(FineOffsetImages);
    Q_INIT_RESOURCE(MaplinImages);
    Q_INIT_RESOURCE(NG256NCImages);
    Q_INIT_RESOURCE(OSWMR100Images);
    Q_INIT_RESOURCE(TyconImages);
    Q_INIT_RESOURCE(WeatherwiseImages);
  });
}

void registerInterfaceClasses() {
  registerCoreClasses();
  initFamilyPictures();
  // The graph themes, by name.
  registerPlotTheme<PlotDarkGradientTheme>();
  registerPlotTheme<CXSmartGraphTheme>();
  ClassRegistry& registry = ClassRegistry::instance();
  for (const AgentViewControllerClass& row : agentViewControllerClasses()) {
    AgentViewController* (*make)() = row.make;
    registry.registerClass(row.name, [make] { return static_cast<Archivable*>(make()); });
  }
  registry.registerClasses({
      archivableClass<KestrelInstrumentViewController>(),
      archivableClass<KestrelInstrumentWindowController>(),
      archivableClass<DatabaseReportWindowController>(),
      archivableClass<WeatherSummaryWindowController>(),
      archivableClass<ExtremaReportWindowController>(),
      archivableClass<SiteReportWindowController>(),
      archivableClass<WeatherSummaryViewController>(),
      archivableClass<AgentWindowController>(),
      archivableClass<RadarViewController>(),
      archivableClass<ClockWindowController>(),
      archivableClass<PlaySoundRuleAction>(),
      archivableClass<RunScriptRuleAction>(),
      archivableClass<WeatherPropertiesWindowController>(),
      archivableClass<WeatherNotesWindowController>(),
      archivableClass<DataClusterViewController>(),
      archivableClass<RadarWindowController>(),
      archivableClass<DataCustodianWindowController>(),
      archivableClass<CXPredicatesActionsWindowController>(),
      archivableClass<CXRulesWindowController>(),
      archivableClass<PlotViewController>(),
      archivableClass<DataCustodianViewController>(),
      archivableClass<PlotWindowController>(),
      archivableClass<WeatherPropertiesViewController>(),
      archivableClass<Note>(),
      archivableClass<WeatherNotesViewController>(),
      archivableClass<CXRuleRecord>(),
      archivableClass<CXRulesViewController>(),
      archivableClass<CXImageView>(),
      archivableClass<AboutWindowController>(),
      archivableClass<CWSMicroServerInstrumentViewController>(),
      archivableClass<CWSMicroServerInstrumentWindowController>(),
      archivableClass<WUInstrumentViewController>(),
      archivableClass<WUInstrumentWindowController>(),
      archivableClass<OSWMR100InstrumentWindowController>(),
      archivableClass<OSWMR100InstrumentViewController>(),
      archivableClass<PeetBrosInstrumentWindowController>(),
      archivableClass<PeetBrosInstrumentViewController>(),
      archivableClass<WeatherHawk600InstrumentViewController>(),
      archivableClass<WeatherHawk600InstrumentWindowController>(),
      archivableClass<DavisInstrumentViewController>(),
      archivableClass<DavisInstrumentWindowController>(),
      archivableClass<RainWiseWS2000InstrumentWindowController>(),
      archivableClass<RainWiseWS2000InstrumentViewController>(),
      archivableClass<RainWiseCC3000InstrumentWindowController>(),
      archivableClass<RainWiseCC3000InstrumentViewController>(),
      archivableClass<FineOffsetInstrumentViewController>(),
      archivableClass<FineOffsetInstrumentWindowController>(),
      archivableClass<TWIInstrumentViewController>(),
      archivableClass<TWIInstrumentWindowController>(),
      archivableClass<TWIWRLWLSInstrumentViewController>(),
      archivableClass<TWIWRLWLSInstrumentWindowController>(),
  });
}
