#pragma once
// The live graph's theme, registered by name ("Cirrolux Smart Plot"): a clear background and
// plot area, grey axis lines, white ticks and white labels.

#include "PlotSupport.h"

class CXSmartGraphTheme : public PlotTheme {
 public:
  static QString themeName() { return QStringLiteral("Cirrolux Smart Plot"); }
  QString name() const override { return themeName(); }
  void applyThemeToGraph(QCustomPlot& plot) override;
  void applyThemeToBackground(QCustomPlot& plot) override;
  void applyThemeToPlotArea(QCustomPlot& plot) override;
  void applyThemeToAxisSet(QCustomPlot& plot) override;
};
