#pragma once
// The forecast pictures of the instrument window, by the names the unit converter gives a
// forecast text ("Sunny", "PartlyCloudy", "MostlyCloudy", "Cloudy", "Rain", "Snow",
// "RainAndSnow", "Thunderstorm", "Fog"). A picture built into the application's resources
// (":/Forecast/<name>.png") wins; otherwise the picture is drawn.

#include <QPixmap>
#include <QString>

namespace DavisForecastPictures {

// The picture of `name` at `side` pixels square; a null picture for a name that has none.
QPixmap pictureNamed(const QString& name, int side = 96);

}  // namespace DavisForecastPictures
