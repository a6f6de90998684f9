// The station drivers of the program, one row each, in the order they were added; the new-site
// chooser orders its list by each row's chooserPosition. A new driver is one more row here (and
// its pane and windows in the user interface's class table, ui/InterfaceClasses.cpp).

#include "Agents/StationDriverDescriptor.h"

#include "AmbientWeather/AmbientWeatherAgent.h"
#include "CWSMicroServer/CWSMicroServerAgent.h"
#include "Davis/DavisAgent.h"
#include "FineOffset/FineOffsetAgent.h"
#include "FineOffset/FineOffsetProtocol.h"
#include "Kestrel/KestrelAgent.h"
#include "Maplin/MaplinAgent.h"
#include "NationalGeographic256NC/NG256NCAgent.h"
#include "OSWMR100/OSWMR100Agent.h"
#include "OSWMR100/OSWMR100Protocol.h"
#include "PeetBros/PeetBrosAgent.h"
#include "RainWise/RainWiseCC3000Agent.h"
#include "RainWise/RainWiseWS2000Agent.h"
#include "TexasWeatherInstruments/TWIAgent.h"
#include "TexasWeatherInstruments/TWIWRLWLSAgent.h"
#include "TyconPowerSystems/TyconAgent.h"
#include "WeatherHawk600/WeatherHawk600Agent.h"
#include "WeatherHawkSignatureSeries/WeatherHawkSignatureAgent.h"
#include "WeatherUnderground/WUAgent.h"
#include "Weatherwise/WeatherwiseAgent.h"

const std::vector<StationDriverDescriptor>& stationDrivers() {
  using Connection = StationDriverDescriptor::Connection;
  using USB = StationDriverDescriptor::USBDevice::Kind;
  static const std::vector<StationDriverDescriptor> table{
      stationDriver<KestrelAgent>({
        .className = QStringLiteral("KestrelAgent"),
        .agentName = QStringLiteral("Kestrel 4000 Family"),
        .agentDescription = QStringLiteral(
            "The Kestrel 4000 series is now available with Bluetooth Technology, which allows you to communicate with your "
            "Kestrel at a range of up to 30-feet, and maximize the battery life of your weather meter."),
        .agentImage = QStringLiteral("Kestrel4500BT"),
        .viewControllerClass = QStringLiteral("KestrelViewController"),
        .instrumentWindowClasses = {QStringLiteral("KestrelInstrumentWindowController")},
        .cwopStationCode = QStringLiteral("??"),
        .connectionTypes = {Connection::Serial},
        .chooserPosition = 100,
      }),
      stationDriver<AmbientWeatherAgent>({
        .className = QStringLiteral("AmbientWeatherAgent"),
        .agentName = QStringLiteral("Ambient Weather Station Family"),
        .agentDescription = QStringLiteral("The Ambient Weather family of weather stations includes the WS-1080, WS-1090, WS-2080 and WS-2090. These stations connect directly to your computer via the USB port."),
        .agentImage = QStringLiteral("FineOffset"),
        .viewControllerClass = QStringLiteral("AmbientWeatherViewController"),
        .instrumentWindowClasses = {QStringLiteral("FineOffsetInstrumentWindowController")},
        .cwopStationCode = QStringLiteral("2"),
        .chooserPosition = 20,
        .usbDevices = {{USB::HIDStation, FineOffsetProtocol::kVendorID, FineOffsetProtocol::kProductID}},
      }),
      stationDriver<CWSMicroServerAgent>({
        .className = QStringLiteral("CWSMicroServerAgent"),
        .agentName = QStringLiteral("Columbia Weather Systems MicroServer"),
        .agentDescription = QStringLiteral(
            "The Weather MicroServer interfaces with any of CWS's weather stations to provide a range of meteorological "
            "parameters and monitoring options, including portable and vehicle-mount configurations."),
        .agentImage = QStringLiteral("CWSMicroServer"),
        .viewControllerClass = QStringLiteral("CWSMicroServerViewController"),
        .instrumentWindowClasses = {QStringLiteral("CWSMicroServerInstrumentWindowController")},
        .cwopStationCode = QStringLiteral("20"),
        .chooserPosition = 130,
      }),
      stationDriver<MaplinAgent>({
        .className = QStringLiteral("MaplinAgent"),
        .agentName = QStringLiteral("Maplin N96GY/N96FY"),
        .agentDescription = QStringLiteral("Maplin is an electronics company in the United Kingdom which sells the USB Wireless Touchscreen Weather Forecaster models N96GY and N96FY. These stations connect to your directly to your computer via the USB port."),
        .agentImage = QStringLiteral("FineOffset"),
        .viewControllerClass = QStringLiteral("MaplinViewController"),
        .instrumentWindowClasses = {QStringLiteral("FineOffsetInstrumentWindowController")},
        .cwopStationCode = QStringLiteral("2"),
        .chooserPosition = 40,
        .usbDevices = {{USB::HIDStation, FineOffsetProtocol::kVendorID, FineOffsetProtocol::kProductID}},
      }),
      stationDriver<WUAgent>({
        .className = QStringLiteral("WUAgent"),
        .agentName = QStringLiteral("Weather Underground"),
        .agentDescription = QStringLiteral(
            "Weather Underground can act as a data source to Cirrolux, reading the current conditions of another "
            "station. You need the station ID of the station to read from, for example %1."),
        .agentImage = QStringLiteral("wundergroundLogo_tiny_4c"),
        .viewControllerClass = QStringLiteral("WUViewController"),
        .instrumentWindowClasses = {QStringLiteral("WUInstrumentWindowController")},
        .cwopStationCode = QStringLiteral("wund"),
        .chooserPosition = 160,
      }),
      stationDriver<WeatherHawkSignatureAgent>({
        .className = QStringLiteral("WeatherHawkSignatureAgent"),
        .agentName = QStringLiteral("WeatherHawk Signature Series"),
        .agentDescription = QStringLiteral(
            "WeatherHawk Signature Series stations are industrial grade systems which provide reliable performance in an "
            "easy to install, easy to use weather station package."),
        .agentImage = QStringLiteral("WeatherHawkSignature"),
        .viewControllerClass = QStringLiteral("WeatherHawk600ViewController"),
        .instrumentWindowClasses = {QStringLiteral("WeatherHawk600InstrumentWindowController")},
        .cwopStationCode = QStringLiteral("20"),
        .chooserPosition = 120,
      }),
      stationDriver<OSWMR100Agent>({
        .className = QStringLiteral("OSWMR100Agent"),
        .agentName = QStringLiteral("Oregon Scientific WMR100"),
        .agentDescription = QStringLiteral(
            "The Oregon Scientific WMR100 is a professional wireless weather station featuring six different weather "
            "measurements and includes an atomic clock for precise time."),
        .agentImage = QStringLiteral("WMR100"),
        .viewControllerClass = QStringLiteral("OSWMR100ViewController"),
        .instrumentWindowClasses = {QStringLiteral("OSWMR100InstrumentWindowController")},
        .cwopStationCode = QStringLiteral("232"),
        .chooserPosition = 95,
        .offeredWhenSetting = QStringLiteral("WMR100"),
        .usbDevices = {{USB::HIDStation, OSWMR100Protocol::kVendorID, OSWMR100Protocol::kProductID}},
      }),
      stationDriver<PeetBrosAgent>({
        .className = QStringLiteral("PeetBrosAgent"),
        .agentName = QStringLiteral("Peet Bros. ULTIMETER"),
        .agentDescription = QStringLiteral(
            "Peet Bros. manufactures a variety of attractive, high-performance, easily-installed and long-lasting weather "
            "instruments and equipment for home and professional applications."),
        .agentImage = QStringLiteral("PeetBrosULTIMETER"),
        .viewControllerClass = QStringLiteral("PeetBrosViewController"),
        .instrumentWindowClasses = {QStringLiteral("PeetBrosInstrumentWindowController")},
        .cwopStationCode = QStringLiteral("10"),
        .connectionTypes = {Connection::Serial, Connection::IP},
        .chooserPosition = 90,
      }),
      stationDriver<TyconAgent>({
        .className = QStringLiteral("TyconAgent"),
        .agentName = QStringLiteral("Tycon TP1080WC"),
        .agentDescription = QStringLiteral("The ProWeatherStation TP1080WC from Tycon Power Systems connects to your directly to your computer via the USB port."),
        .agentImage = QStringLiteral("FineOffset"),
        .viewControllerClass = QStringLiteral("TyconViewController"),
        .instrumentWindowClasses = {QStringLiteral("FineOffsetInstrumentWindowController")},
        .cwopStationCode = QStringLiteral("2"),
        .chooserPosition = 50,
        .usbDevices = {{USB::HIDStation, FineOffsetProtocol::kVendorID, FineOffsetProtocol::kProductID}},
      }),
      stationDriver<WeatherHawk600Agent>({
        .className = QStringLiteral("WeatherHawk600Agent"),
        .agentName = QStringLiteral("WeatherHawk 600 Series"),
        .agentDescription = QStringLiteral(
            "WeatherHawk 600 Series weather stations are all solid state, with no moving parts. They are designed for "
            "installation areas where low-profile combine with high performance are key factors."),
        .agentImage = QStringLiteral("WeatherHawk600"),
        .viewControllerClass = QStringLiteral("WeatherHawk600ViewController"),
        .instrumentWindowClasses = {QStringLiteral("WeatherHawk600InstrumentWindowController")},
        .cwopStationCode = QStringLiteral("20"),
        .chooserPosition = 110,
      }),
      stationDriver<DavisAgent>({
        .className = QStringLiteral("DavisAgent"),
        .agentName = QStringLiteral("Davis Weather Station"),
        .agentDescription = QStringLiteral(
            "Weather stations from Davis include the Vantage Pro\u00AE, Vantage Pro2\u2122, Vantage Vue\u00AE and Weather "
            "Envoy\u2122. These stations require a data logger in order to connect to the computer. Data logger "
            "connectivity options include WeatherLink USB, WeatherLink Serial and WeatherLinkIP\u2122."),
        .agentImage = QStringLiteral("VPro2"),
        .viewControllerClass = QStringLiteral("DavisViewController"),
        .instrumentWindowClasses = {QStringLiteral("DavisInstrumentWindowController")},
        .cwopStationCode = QStringLiteral("31"),
        .connectionTypes = {Connection::USB, Connection::Serial,
                            Connection::IP},
        .chooserPosition = 10,
        .usbDevices = {{USB::SerialAdapter, DavisAgent::kUSBLoggerVendorID}},
      }),
      stationDriver<RainWiseWS2000Agent>({
        .className = QStringLiteral("RainWiseWS2000Agent"),
        .agentName = QStringLiteral("RainWise WS-2000"),
        .agentDescription = QStringLiteral(
            "The WS-2000 is RainWise's original data logger and computer interface. It obtains data wirelessly from the "
            "MK-III or MK-III-LR sensor assembly."),
        .agentImage = QStringLiteral("RainWiseWS2K"),
        .viewControllerClass = QStringLiteral("RainWiseWS2000ViewController"),
        .instrumentWindowClasses = {QStringLiteral("RainWiseWS2000InstrumentWindowController")},
        .cwopStationCode = QStringLiteral("20"),
        .connectionTypes = {Connection::Serial, Connection::IP},
        .chooserPosition = 70,
      }),
      stationDriver<RainWiseCC3000Agent>({
        .className = QStringLiteral("RainWiseCC3000Agent"),
        .agentName = QStringLiteral("RainWise CC-3000"),
        .agentDescription = QStringLiteral(
            "The CC-3000 is RainWise's next generation data logger and computer interface. It obtains data wirelessly "
            "from the MK-III or MK-III-LR sensor assembly."),
        .agentImage = QStringLiteral("RainWiseCC3K"),
        .viewControllerClass = QStringLiteral("RainWiseCC3000ViewController"),
        .instrumentWindowClasses = {QStringLiteral("RainWiseCC3000InstrumentWindowController")},
        .cwopStationCode = QStringLiteral("20"),
        .connectionTypes = {Connection::Serial, Connection::IP},
        .chooserPosition = 80,
        .usbDevices = {{USB::SerialAdapter, RainWiseCC3000Agent::kFtdiVendorId}},
      }),
      stationDriver<FineOffsetAgent>({
        .className = QStringLiteral("FineOffsetAgent"),
        .agentName = QStringLiteral("Fine Offset Weather Station"),
        .agentDescription = QStringLiteral("The Fine Offset family of professional weather stations includes the WS-1080."),
        .agentImage = QStringLiteral("FineOffset"),
        .viewControllerClass = QStringLiteral("FineOffsetViewController"),
        .instrumentWindowClasses = {QStringLiteral("FineOffsetInstrumentWindowController")},
        .cwopStationCode = QStringLiteral("2"),
        .usbDevices = {{USB::HIDStation, FineOffsetProtocol::kVendorID, FineOffsetProtocol::kProductID}},
      }),
      stationDriver<TWIWRLWLSAgent>({
        .className = QStringLiteral("TWIWRLWLSAgent"),
        .agentName = QStringLiteral("Texas Weather Instruments WRL-WLS"),
        .agentDescription = QStringLiteral(
            "The WRL-WLS Weather Station from Texas Weather Instruments is a web-enabled high-performance weather station "
            "that can talk to your computer via Internet-based protocols."),
        .agentImage = QStringLiteral("TWIRWS"),
        .viewControllerClass = QStringLiteral("TWIWRLWLSViewController"),
        .instrumentWindowClasses = {QStringLiteral("TWIWRLWLSInstrumentWindowController")},
        .cwopStationCode = QStringLiteral("47"),
        .chooserPosition = 150,
      }),
      stationDriver<TWIAgent>({
        .className = QStringLiteral("TWIAgent"),
        .agentName = QStringLiteral("Texas Weather Instruments NWS/RWS"),
        .agentDescription = QStringLiteral(
            "The Network Weather Station (NWS) and Remote Weather Station (RWS) from Texas Weather Instruments are "
            "web-enabled high-performance weather stations that can talk to your computer via Internet-based protocols."),
        .agentImage = QStringLiteral("TWIRWS"),
        .viewControllerClass = QStringLiteral("TWIViewController"),
        .instrumentWindowClasses = {QStringLiteral("TWIInstrumentWindowController")},
        .cwopStationCode = QStringLiteral("47"),
        .chooserPosition = 140,
      }),
      stationDriver<NG256NCAgent>({
        .className = QStringLiteral("NG256NCAgent"),
        .agentName = QStringLiteral("National Geographic 256NC"),
        .agentDescription = QStringLiteral("The National Geographic 256NC Wireless Weather Station connects to your directly to your computer via the USB port."),
        .agentImage = QStringLiteral("NG256NC"),
        .viewControllerClass = QStringLiteral("NG256NCViewController"),
        .instrumentWindowClasses = {QStringLiteral("FineOffsetInstrumentWindowController")},
        .cwopStationCode = QStringLiteral("2"),
        .chooserPosition = 60,
        .usbDevices = {{USB::HIDStation, FineOffsetProtocol::kVendorID, FineOffsetProtocol::kProductID}},
      }),
      stationDriver<WeatherwiseAgent>({
        .className = QStringLiteral("WeatherwiseAgent"),
        .agentName = QStringLiteral("Weatherwise Solar Pro"),
        .agentDescription = QStringLiteral("The Solar Pro Weather Station is provided by Weatherwise Instruments, a leading marketer of high quality professional weather monitoring equipment."),
        .agentImage = QStringLiteral("FineOffset"),
        .viewControllerClass = QStringLiteral("WeatherwiseViewController"),
        .instrumentWindowClasses = {QStringLiteral("FineOffsetInstrumentWindowController")},
        .cwopStationCode = QStringLiteral("2"),
        .chooserPosition = 30,
        .usbDevices = {{USB::HIDStation, FineOffsetProtocol::kVendorID, FineOffsetProtocol::kProductID}},
      }),
  };
  return table;
}
