#pragma once
// The position a station or a data source reports for itself (latitude, longitude, elevation) is
// only a text in its document. It replaces the site fields the user entered only when it is a
// number in range, so that a station's "N/A", an empty default or a stray word never takes the
// place of a good position. Pure functions, for the drivers' decoders.

#include <QString>
#include <optional>

namespace SitePosition {

// The lowest and highest ground a station stands on, with room to spare (the Dead Sea shore,
// the highest summits).
inline constexpr double kLowestElevationMeters = -500.0;
inline constexpr double kHighestElevationMeters = 9000.0;

// The text, blanks at its ends aside, as a plain decimal number ("-87.65", "+41", ".5"); none for
// anything else (units, words, several numbers, "nan", exponents, grouping).
std::optional<double> decimalNumber(const QString& text);

// Degrees from -90 to 90.
bool isLatitude(const QString& text);
// Degrees from -180 to 180.
bool isLongitude(const QString& text);
// A number of metres in the range above.
bool isElevationInMeters(const QString& text);
// A number followed by its unit, "ft" or "m" (a blank between them or not), or a bare number
// taken as feet, in the range above: the elevation texts of the Weather Underground interface
// ("656 ft").
bool isElevationText(const QString& text);

}  // namespace SitePosition
