#include "SharingServices.h"

#include "Widgets/ui/CXIdentifierFormatters.h"

namespace {

template <typename Formatter>
QValidator* formatter() {
  return new Formatter;
}

using Row = SharingReportRow;
using Identifier = SharingLink::Identifier;

// The web sites of the services; the paths below them are the services' own.
const QString kWUSiteKey = QStringLiteral("WUWebSiteAddress");
const QString kWBDataSiteKey = QStringLiteral("WBDataWebSiteAddress");
const QString kWBSignUpSiteKey = QStringLiteral("WBSignUpWebSiteAddress");
const QString kWeathercloudSiteKey = QStringLiteral("WeathercloudWebSiteAddress");
const QString kWOWSiteKey = QStringLiteral("WOWWebSiteAddress");
const QString kWOWRegistrationSiteKey = QStringLiteral("WOWRegistrationWebSiteAddress");
const QString kPWSSiteKey = QStringLiteral("PWSWebSiteAddress");
const QString kCWOPSiteKey = QStringLiteral("CWOPWebSiteAddress");

// A service's sign-up page, which its station-page button also shows until the identifier is typed.
const SharingWebAddress kWUHome{kWUSiteKey, "/weatherstation/index.asp"};
const SharingWebAddress kWBSignUp{kWBSignUpSiteKey, "/main/authorization/signUp?"};
const SharingWebAddress kWeathercloudHome{kWeathercloudSiteKey, ""};
const SharingWebAddress kWOWSignUp{kWOWRegistrationSiteKey,
                                   "/WaveRegistrationClient/public/newaccount.do?service=weatherobservations"};
const SharingWebAddress kPWSHome{kPWSSiteKey, "/"};
const SharingWebAddress kCWOPHome{kCWOPSiteKey, "/"};

const QString kSharingTopic = QStringLiteral("sharing_your_weather_data#");

}  // namespace

const QList<SharingTabDescriptor>& sharingTabs() {
  static const QList<SharingTabDescriptor> tabs{
      {.serviceKey = QStringLiteral("wuService"),
       .title = QStringLiteral("Weather Underground"),
       .name = QStringLiteral("wu"),
       .fields = {{"Station ID:", QStringLiteral("wuStationID"), "stationID", formatter<WUStationIDFormatter>},
                  {"Password:", QStringLiteral("wuPassword"), "password", nullptr, true}},
       .links = {{"Station Page", kWUHome, "stationID", {kWUSiteKey, "/weatherstation/WXDailyHistory.asp?ID="}},
                 {"Sign Up", kWUHome}},
       .helpTopic = kSharingTopic + QStringLiteral("weather_underground"),
       .reportHeading = "Weather Underground Settings",
       .reportRows = {{"Station ID", "stationID"}, {"Password", "password", Row::Kind::Secret}}},
      {.serviceKey = QStringLiteral("wbService"),
       .title = QStringLiteral("WeatherBug"),
       .name = QStringLiteral("wb"),
       .fields = {{"Publisher ID:", QStringLiteral("wbPublisherID"), "publisherID", formatter<WBPublisherIDFormatter>},
                  {"Station number:", QStringLiteral("wbStationNumber"), "stationNumber",
                   formatter<WBStationNoFormatter>},
                  {"Password:", QStringLiteral("wbPassword"), "password", nullptr, true}},
       .links = {{"Station Page", kWBSignUp, "publisherID", {kWBDataSiteKey, "/data/ecv.aspx?ID="}},
                 {"Sign Up", kWBSignUp}},
       .helpTopic = kSharingTopic + QStringLiteral("weatherbug"),
       .reportHeading = "WeatherBug Settings",
       .reportRows = {{"Station Number", "stationNumber"},
                      {"Publisher ID", "publisherID"},
                      {"Password", "password", Row::Kind::Secret}}},
      {.serviceKey = QStringLiteral("weathercloudService"),
       .title = QStringLiteral("Weathercloud"),
       .name = QStringLiteral("weathercloud"),
       .fields = {{"Device ID:", QStringLiteral("weathercloudID"), "ID"},
                  {"Key:", QStringLiteral("weathercloudKey"), "password", nullptr, true}},
       .links = {{"Device Page", kWeathercloudHome, "ID", {kWeathercloudSiteKey, "/w"}, Identifier::PathSegment},
                 {"Sign Up", {kWeathercloudSiteKey, "/signup"}}},
       .helpTopic = kSharingTopic + QStringLiteral("weathercloud"),
       .reportHeading = "Weathercloud Settings",
       .reportRows = {{"ID", "ID"}, {"Password", "password", Row::Kind::Secret}}},
      {.serviceKey = QStringLiteral("wowService"),
       .title = QStringLiteral("Met Office WOW"),
       .name = QStringLiteral("wow"),
       .fields = {{"Site ID:", QStringLiteral("wowSiteID"), "siteID"},
                  {"PIN:", QStringLiteral("wowPIN"), "PIN", nullptr, true}},
       .links = {{"Site Page", kWOWSignUp, "siteID", {kWOWSiteKey, "/weather/view?siteID="}}, {"Sign Up", kWOWSignUp}},
       .helpTopic = kSharingTopic + QStringLiteral("wow"),
       .reportHeading = "Met Office WOW Settings",
       .reportRows = {{"Site ID", "siteID"}, {"PIN", "PIN", Row::Kind::Secret}}},
      {.serviceKey = QStringLiteral("pwsService"),
       .title = QStringLiteral("PWSweather"),
       .name = QStringLiteral("pws"),
       .fields = {{"Station ID:", QStringLiteral("pwsStationID"), "stationID"},
                  {"Password:", QStringLiteral("pwsPassword"), "password", nullptr, true}},
       .links = {{"Station Page", kPWSHome, "stationID", {kPWSSiteKey, "/obs/"}, Identifier::PathSegment,
                  QStringLiteral(".html")},
                 {"Sign Up", {kPWSSiteKey, "/register.php"}}},
       .helpTopic = kSharingTopic + QStringLiteral("pws"),
       .reportHeading = "PWS Settings",
       .reportRows = {{"Station ID", "stationID"}, {"Password", "password", Row::Kind::Secret}}},
      {.serviceKey = QStringLiteral("cwopService"),
       .title = QStringLiteral("CWOP"),
       .name = QStringLiteral("cwop"),
       .fields = {{"Station number:", QStringLiteral("cwopNumber"), "number", formatter<CWOPStationIDFormatter>},
                  // The server comes from the CWOPServer setting whenever the service is made.
                  {"Server:", QStringLiteral("cwopServer"), "server", nullptr, false, true}},
       .links = {{"Station Page", kCWOPHome, "number", {kCWOPSiteKey, "/cgi-bin/search1.cgi?keyword="}},
                 {"Sign Up", {kCWOPSiteKey, "/SIGN-UP.html"}}},
       .helpTopic = kSharingTopic + QStringLiteral("citizens_weather_observer_program"),
       .reportHeading = "Citizens Weather Observer Program Settings",
       .reportRows = {{"Station ID", "number"}}},
      {.title = QStringLiteral("HTTP"), .name = QStringLiteral("http"), .helpTopic = kSharingTopic + QStringLiteral("http")},
      {.serviceKey = QStringLiteral("ftpService"),
       .title = QStringLiteral("FTP"),
       .name = QStringLiteral("ftp"),
       .fields = {{"Server:", QStringLiteral("ftpServer"), "server"},
                  {"Folder:", QStringLiteral("ftpPath"), "path"},
                  {"User name:", QStringLiteral("ftpUsername"), "username"},
                  {"Password:", QStringLiteral("ftpPassword"), "password", nullptr, true}},
       .helpTopic = kSharingTopic + QStringLiteral("ftp"),
       .switches = {{"Passive", "passive"},
                    {"Require TLS", "requiresTLS"},
                    {"Instruments", "sendInstruments"},
                    {"XML", "sendXML"},
                    {"JSON", "sendJSON"}},
       .reportHeading = "FTP Settings",
       .reportRows = {{"Server", "server"},
                      {"Username", "username"},
                      {"Password", "password", Row::Kind::Secret},
                      {"Subfolder", "path"},
                      {"Passive Mode On?", "passive", Row::Kind::YesNo}}},
  };
  return tabs;
}

const QList<SharingWebSite>& sharingWebSites() {
  static const QList<SharingWebSite> sites{
      {kWUSiteKey, QStringLiteral("https://www.wunderground.com")},
      {kWBDataSiteKey, QStringLiteral("https://weather.weatherbug.com")},
      {kWBSignUpSiteKey, QStringLiteral("https://www.earthnetworks.com")},
      {kWeathercloudSiteKey, QStringLiteral("https://app.weathercloud.net")},
      {kWOWSiteKey, QStringLiteral("https://wow.metoffice.gov.uk")},
      {kWOWRegistrationSiteKey, QStringLiteral("https://register.metoffice.gov.uk")},
      {kPWSSiteKey, QStringLiteral("https://www.pwsweather.com")},
      {kCWOPSiteKey, QStringLiteral("http://www.wxqa.com")},
  };
  return sites;
}

const SharingTabDescriptor* sharingTabForService(const QString& serviceKey) {
  for (const SharingTabDescriptor& tab : sharingTabs())
    if (!serviceKey.isEmpty() && tab.serviceKey == serviceKey) return &tab;
  return nullptr;
}
