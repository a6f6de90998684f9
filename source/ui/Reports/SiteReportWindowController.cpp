#include "SiteReportWindowController.h"

#include <QLocale>

#include "Agents/WeatherAgent.h"
#include "Clock.h"
#include "HTTPServer/CXHTTPSharing.h"
#include "Documents/CXReportPageFrame.h"
#include "ReportPages.h"
#include "Services/CWOPServiceController.h"
#include "Services/FTPServiceController.h"
#include "Services/PWSServiceController.h"
#include "Services/WBServiceController.h"
#include "Services/WOWServiceController.h"
#include "Services/WUServiceController.h"
#include "Services/WeathercloudServiceController.h"
#include "UserDefaults.h"
#include "ui/CXDocument.h"

namespace {

QString row(const char* label, const QString& value) {
  return QStringLiteral("<tr><td>%1</td><td>%2</td></tr>").arg(QLatin1String(label), ReportPages::html(value));
}
QString switchRow(bool on) { return row("Enabled?", ReportPages::yesNo(on)); }
// Whether a secret is held; the secret itself goes nowhere.
QString maskRow(const char* label, const QString& secret) {
  return QStringLiteral("<tr><td>%1</td><td>%2</td></tr>").arg(QLatin1String(label), ReportPages::secretMask(!secret.isEmpty()));
}
QString section(const char* heading, const QString& rows, bool last = false) {
  return QStringLiteral("<h2>%1</h2><table><tr><th>Setting</th><th>Value</th></tr>%2</table>%3")
      .arg(QLatin1String(heading), rows, last ? QString() : QStringLiteral("<br>"));
}
template <typename Service>
double intervalOf(const Service* service) {
  return service ? service->updateInterval() : 0.0;
}
}  // namespace

SiteReportWindowController::SiteReportWindowController() : ReportWindowController(QStringLiteral("Site Report")) {}

QString SiteReportWindowController::interval(double seconds) { return ReportPages::intervalRow(seconds); }

void SiteReportWindowController::showWindow(QObject* sender) {
  ReportWindowController::showWindow(sender);
  refresh();  // every showing rebuilds the page
}

void SiteReportWindowController::refresh() {
  window();
  const CXDocument* site = document();
  updateReportView(page(agent(), site ? site->displayName() : QString()));
}

QString SiteReportWindowController::page(WeatherAgent* agent, const QString& documentName) {
  QString out = QStringLiteral("<html><head><h1>Cirrolux Site Report</h1></head>");
  const QDateTime now = Clock::now().toLocalTime();
  out += QStringLiteral("<h2>Generated %1</h2>")
             .arg(ReportPages::html(QLocale().toString(now.date(), QLocale::LongFormat) + QLatin1Char(' ') +
                                    QLocale().toString(now.time(), QLocale::LongFormat)));
  out += CXReportPageFrame::styleBlock();
  QString body;
  {
    QString rows = row("Document", documentName);
    rows += row("Name", agent ? agent->siteName().value_or(QString()) : QString());
    rows += row("Location", agent ? agent->siteLocation().value_or(QString()) : QString());
    rows += row("Latitude", agent ? agent->siteLatitude().value_or(QString()) : QString());
    rows += row("Longitude", agent ? agent->siteLongitude().value_or(QString()) : QString());
    rows += row("Elevaton", agent ? agent->siteElevation().value_or(QString()) : QString());
    body += section("Site Information", rows);
  }
  const WUServiceController* wu = agent ? agent->wuService() : nullptr;
  body += section("Weather Underground Settings",
                  switchRow(agent && agent->shareViaWU()) + row("Station ID", wu ? wu->stationID() : QString()) +
                      maskRow("Password", wu ? wu->password() : QString()) + interval(intervalOf(wu)));
  const WBServiceController* wb = agent ? agent->wbService() : nullptr;
  body += section("WeatherBug Settings",
                  switchRow(agent && agent->shareViaWB()) + row("Station Number", wb ? wb->stationNumber() : QString()) +
                      row("Publisher ID", wb ? wb->publisherID() : QString()) +
                      maskRow("Password", wb ? wb->password() : QString()) + interval(intervalOf(wb)));
  const WeathercloudServiceController* wc = agent ? agent->weathercloudService() : nullptr;
  body += section("Weathercloud Settings",
                  switchRow(agent && agent->shareViaWeathercloud()) + row("ID", wc ? wc->ID() : QString()) +
                      maskRow("Password", wc ? wc->password() : QString()) + interval(intervalOf(wc)));
  const WOWServiceController* wow = agent ? agent->wowService() : nullptr;
  body += section("Met Office WOW Settings",
                  switchRow(agent && agent->shareViaWOW()) + row("Site ID", wow ? wow->siteID() : QString()) +
                      maskRow("PIN", wow ? wow->PIN() : QString()) + interval(intervalOf(wow)));
  const PWSServiceController* pws = agent ? agent->pwsService() : nullptr;
  body += section("PWS Settings",
                  switchRow(agent && agent->shareViaPWS()) + row("Station ID", pws ? pws->stationID() : QString()) +
                      maskRow("Password", pws ? pws->password() : QString()) + interval(intervalOf(pws)));
  const CWOPServiceController* cwop = agent ? agent->cwopService() : nullptr;
  body += section("Citizens Weather Observer Program Settings",
                  switchRow(agent && agent->shareViaCWOP()) + row("Station ID", cwop ? cwop->number() : QString()) +
                      interval(intervalOf(cwop)));
  const FTPServiceController* ftp = agent ? agent->ftpService() : nullptr;
  body += section("FTP Settings",
                  switchRow(agent && agent->shareViaFTP()) + row("Server", ftp ? ftp->server() : QString()) +
                      row("Username", ftp ? ftp->username() : QString()) +
                      maskRow("Password", ftp ? ftp->password() : QString()) +
                      row("Subfolder", ftp ? ftp->path() : QString()) +
                      row("Passive Mode On?", ReportPages::yesNo(ftp && ftp->passive())) + interval(intervalOf(ftp)));
  const UserDefaults& defaults = UserDefaults::standard();
  body += section("HTTP Settings",
                  switchRow(defaults.boolForKey(CXHTTPSharing::kShareViaHTTPKey)) +
                      row("Server port", defaults.stringForKey(CXHTTPSharing::kHTTPPortKey)),
                  true);
  out += body;
  out += QStringLiteral("</html>");
  return out;
}
