#pragma once
// Reading a distance typed with its unit, as the site elevation is entered: "120 ft", "35 m",
// "120'" or "35m". The number is read with single precision, as the elevation field always was,
// so that stored elevations convert to the same values as before.
//
// A number and a unit separated by one blank: the unit is feet for "'" or, in any case, "f",
// "ft" or "feet", and meters for "m" or "meters"; any other unit leaves the number unconverted.
// A text without blanks is a number alone, in meters when it holds a lower-case "m" and in feet
// otherwise. Any other shape ("35 meters above", two blanks in a row) reads as 0 feet.

#include <QString>

// The distance in feet.
double distanceInFeet(const QString& text);
// The distance in meters.
double distanceInMeters(const QString& text);
