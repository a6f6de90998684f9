#pragma once
// The site report: the site's identity and position, the settings of the seven upload services
// and of the built-in web server, on one printable page. Secrets never appear: a Password or PIN
// cell shows a fixed mask when one is held. Built at once on the main thread.

#include "ReportWindowController.h"

class SiteReportWindowController : public ReportWindowController {
  Q_OBJECT
 public:
  SiteReportWindowController();
  CX_ARCHIVED_AS("SiteReportWindowController")
  void showWindow(QObject* sender = nullptr) override;
  void refresh() override;

  // The page for `agent`, with the site document's display name.
  static QString page(WeatherAgent* agent, const QString& documentName);
  static QString interval(double seconds);
};
