#include "SharingServices.h"

#include "Widgets/ui/CXIdentifierFormatters.h"

namespace {

template <typename Formatter>
QValidator* formatter() {
  return new Formatter;
}

using Page = AgentWindowController::WebPage;
using Help = AgentWindowController::HelpPage;
using Row = SharingReportRow;

}  // namespace

const QList<SharingTabDescriptor>& sharingTabs() {
  static const QList<SharingTabDescriptor> tabs{
      {.serviceKey = QStringLiteral("wuService"),
       .title = QStringLiteral("Weather Underground"),
       .name = QStringLiteral("wu"),
       .fields = {{"Station ID:", QStringLiteral("wuStationID"), "stationID", formatter<WUStationIDFormatter>},
                  {"Password:", QStringLiteral("wuPassword"), "password", nullptr, true}},
       .links = {{"Station Page", Page::WUStation}, {"Sign Up", Page::WUSignUp}},
       .help = Help::Wunderground,
       .reportHeading = "Weather Underground Settings",
       .reportRows = {{"Station ID", "stationID"}, {"Password", "password", Row::Kind::Secret}}},
      {.serviceKey = QStringLiteral("wbService"),
       .title = QStringLiteral("WeatherBug"),
       .name = QStringLiteral("wb"),
       .fields = {{"Publisher ID:", QStringLiteral("wbPublisherID"), "publisherID", formatter<WBPublisherIDFormatter>},
                  {"Station number:", QStringLiteral("wbStationNumber"), "stationNumber",
                   formatter<WBStationNoFormatter>},
                  {"Password:", QStringLiteral("wbPassword"), "password", nullptr, true}},
       .links = {{"Station Page", Page::WBStation}, {"Sign Up", Page::WBSignUp}},
       .help = Help::WeatherBug,
       .reportHeading = "WeatherBug Settings",
       .reportRows = {{"Station Number", "stationNumber"},
                      {"Publisher ID", "publisherID"},
                      {"Password", "password", Row::Kind::Secret}}},
      {.serviceKey = QStringLiteral("weathercloudService"),
       .title = QStringLiteral("Weathercloud"),
       .name = QStringLiteral("weathercloud"),
       .fields = {{"Device ID:", QStringLiteral("weathercloudID"), "ID"},
                  {"Key:", QStringLiteral("weathercloudKey"), "password", nullptr, true}},
       .links = {{"Device Page", Page::WeathercloudDevice}, {"Sign Up", Page::WeathercloudSignUp}},
       .help = Help::Weathercloud,
       .reportHeading = "Weathercloud Settings",
       .reportRows = {{"ID", "ID"}, {"Password", "password", Row::Kind::Secret}}},
      {.serviceKey = QStringLiteral("wowService"),
       .title = QStringLiteral("Met Office WOW"),
       .name = QStringLiteral("wow"),
       .fields = {{"Site ID:", QStringLiteral("wowSiteID"), "siteID"},
                  {"PIN:", QStringLiteral("wowPIN"), "PIN", nullptr, true}},
       .links = {{"Site Page", Page::WOWStation}, {"Sign Up", Page::WOWSignUp}},
       .help = Help::WOW,
       .reportHeading = "Met Office WOW Settings",
       .reportRows = {{"Site ID", "siteID"}, {"PIN", "PIN", Row::Kind::Secret}}},
      {.serviceKey = QStringLiteral("pwsService"),
       .title = QStringLiteral("PWSweather"),
       .name = QStringLiteral("pws"),
       .fields = {{"Station ID:", QStringLiteral("pwsStationID"), "stationID"},
                  {"Password:", QStringLiteral("pwsPassword"), "password", nullptr, true}},
       .links = {{"Station Page", Page::PWSStation}, {"Sign Up", Page::PWSSignUp}},
       .help = Help::PWS,
       .reportHeading = "PWS Settings",
       .reportRows = {{"Station ID", "stationID"}, {"Password", "password", Row::Kind::Secret}}},
      {.serviceKey = QStringLiteral("cwopService"),
       .title = QStringLiteral("CWOP"),
       .name = QStringLiteral("cwop"),
       .fields = {{"Station number:", QStringLiteral("cwopNumber"), "number"},
                  // The server comes from the CWOPServer setting whenever the service is made.
                  {"Server:", QStringLiteral("cwopServer"), "server", nullptr, false, true}},
       .links = {{"Station Page", Page::CWOPStation}, {"Sign Up", Page::CWOPSignUp}},
       .help = Help::CWOP,
       .reportHeading = "Citizens Weather Observer Program Settings",
       .reportRows = {{"Station ID", "number"}}},
      {.title = QStringLiteral("HTTP"), .name = QStringLiteral("http"), .help = Help::HTTP},
      {.serviceKey = QStringLiteral("ftpService"),
       .title = QStringLiteral("FTP"),
       .name = QStringLiteral("ftp"),
       .fields = {{"Server:", QStringLiteral("ftpServer"), "server"},
                  {"Folder:", QStringLiteral("ftpPath"), "path"},
                  {"User name:", QStringLiteral("ftpUsername"), "username"},
                  {"Password:", QStringLiteral("ftpPassword"), "password", nullptr, true}},
       .help = Help::FTP,
       .switches = {{"Passive", "passive", true},
                    {"Instruments", "ftpSendInstruments"},
                    {"XML", "ftpSendXML"},
                    {"JSON", "ftpSendJSON"}},
       .reportHeading = "FTP Settings",
       .reportRows = {{"Server", "server"},
                      {"Username", "username"},
                      {"Password", "password", Row::Kind::Secret},
                      {"Subfolder", "path"},
                      {"Passive Mode On?", "passive", Row::Kind::YesNo}}},
  };
  return tabs;
}

const SharingTabDescriptor* sharingTabForService(const QString& serviceKey) {
  for (const SharingTabDescriptor& tab : sharingTabs())
    if (!serviceKey.isEmpty() && tab.serviceKey == serviceKey) return &tab;
  return nullptr;
}
