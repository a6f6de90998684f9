#include "CXSmartGraphTheme.h"

void CXSmartGraphTheme::applyThemeToGraph(QCustomPlot& plot) {
  PlotTheme::applyThemeToGraph(plot);
  // Inner margins of 4 around the plot area's own margins (top 20, bottom 50, left 60, right 20).
  plot.plotLayout()->setMargins(QMargins(4, 4, 4, 4));
  plot.axisRect()->setAutoMargins(QCP::msNone);
  plot.axisRect()->setMargins(QMargins(60, 20, 20, 50));
}

void CXSmartGraphTheme::applyThemeToBackground(QCustomPlot& plot) { plot.setBackground(Qt::transparent); }

void CXSmartGraphTheme::applyThemeToPlotArea(QCustomPlot& plot) { plot.axisRect()->setBackground(Qt::transparent); }

void CXSmartGraphTheme::applyThemeToAxisSet(QCustomPlot& plot) {
  QPen major(QColor::fromRgbF(0.5f, 0.5f, 0.5f), 1.0);
  major.setCapStyle(Qt::FlatCap);
  QPen minor(Qt::white, 1.0);
  minor.setCapStyle(Qt::FlatCap);
  QFont large = plot.font();
  large.setPointSizeF(14.0);
  for (QCPAxis* axis : {plot.xAxis, plot.yAxis}) {
    auto ticker = QSharedPointer<QCPAxisTickerFixed>::create();
    ticker->setTickStep(0.5);
    ticker->setScaleStrategy(QCPAxisTickerFixed::ssNone);
    axis->setTicker(ticker);
    axis->setBasePen(major);
    axis->setTickPen(major);
    axis->setSubTickPen(minor);
    // Ticks centred on the line: 7 long, minor ones 5.
    axis->setTickLength(3, 4);
    axis->setSubTickLength(2, 3);
    axis->setTickLabelFont(large);
    axis->setLabelFont(large);
    axis->setTickLabelColor(Qt::white);
    axis->setLabelColor(Qt::white);
  }
}
