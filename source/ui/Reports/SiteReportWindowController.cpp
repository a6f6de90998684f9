#include "SiteReportWindowController.h"

#include <QLocale>

#include "Agents/WeatherAgent.h"
#include "Clock.h"
#include "HTTPServer/CXHTTPSharing.h"
#include "Documents/CXReportPageFrame.h"
#include "ReportPages.h"
#include "UserDefaults.h"
#include "ui/CXDocument.h"
#include "ui/SharingServices.h"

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
// A service's section: its switch, its settings as its sharing tab lists them, its interval.
QString serviceRows(const WeatherAgent* agent, const UploadServiceDescriptor& service,
                    const QList<SharingReportRow>& settings) {
  const UploadService* shown = agent ? agent->service(service.archiveKey) : nullptr;
  const auto value = [shown](const char* property) { return shown ? shown->property(property) : QVariant(); };
  QString rows = switchRow(agent && agent->shareSwitch(service.shareKey));
  for (const SharingReportRow& setting : settings) {
    switch (setting.kind) {
      case SharingReportRow::Kind::Text: rows += row(setting.label, value(setting.property).toString()); break;
      case SharingReportRow::Kind::Secret: rows += maskRow(setting.label, value(setting.property).toString()); break;
      case SharingReportRow::Kind::YesNo:
        rows += row(setting.label, ReportPages::yesNo(value(setting.property).toBool()));
        break;
    }
  }
  return rows + SiteReportWindowController::interval(shown ? value("updateInterval").toDouble() : 0.0);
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
  for (const UploadServiceDescriptor& service : uploadServices())
    if (const SharingTabDescriptor* tab = sharingTabForService(service.archiveKey); tab && tab->reportHeading)
      body += section(tab->reportHeading, serviceRows(agent, service, tab->reportRows));
  const UserDefaults& defaults = UserDefaults::standard();
  body += section("HTTP Settings",
                  switchRow(defaults.boolForKey(CXHTTPSharing::kShareViaHTTPKey)) +
                      row("Server port", defaults.stringForKey(CXHTTPSharing::kHTTPPortKey)),
                  true);
  out += body;
  out += QStringLiteral("</html>");
  return out;
}
