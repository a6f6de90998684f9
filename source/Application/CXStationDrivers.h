#pragma once
// The station drivers this build contains. Each driver registers its agent class with the class
// registry from its own source file; listing the driver here makes sure that file is part of the
// program (the core is a static library, and the linker keeps only what something refers to).
// A driver that is added to the build adds its line in CXStationDrivers.cpp.

#include <QStringList>

namespace CXStationDrivers {

// The agent class names of the built drivers, after making sure they are registered.
QStringList builtAgentClasses();

}  // namespace CXStationDrivers
