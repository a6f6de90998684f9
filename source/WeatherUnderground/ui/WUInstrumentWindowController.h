#pragma once
// The instrument window of the Weather Underground data source: the temperature, humidity and
// barometer dials, the wind dial with its gust needle, the wind direction, the day rain column,
// the value fields of the derived values, the hour's rain, solar radiation and UV index, and the
// picture of the present weather (weatherView). The picture is the icon the service's reply
// names, fetched by WUConditionIcon while the weather text names a sky the application knows;
// until one arrives the view keeps what it shows.

#include <QPointer>

#include "Agents/ui/HTTPStationUI.h"
#include "WeatherUnderground/WUConditionIcon.h"

class WUInstrumentViewController : public HTTPStationInstrumentViewController {
  Q_OBJECT

 public:
  static constexpr int kWeatherViewSide = 64;

  CX_ARCHIVED_AS("WUInstrumentViewController")

  QLabel* weatherView() const { return weatherView_; }
  WUConditionIcon* conditionIcon() const { return conditionIcon_; }

 protected:
  std::vector<Binding> bindings() const override;
  QVView* loadView() override;
  void didBind(QVView& view) override;

 private:
  void showIcon(const QByteArray& data);

  QPointer<QLabel> weatherView_;
  QPointer<WUConditionIcon> conditionIcon_;
};

class WUInstrumentWindowController : public HTTPStationInstrumentWindowController {
  Q_OBJECT

 public:
  CX_ARCHIVED_AS("WUInstrumentWindowController")

 protected:
  std::unique_ptr<HTTPStationInstrumentViewController> makeViewController() const override {
    return std::make_unique<WUInstrumentViewController>();
  }
};
