#pragma once
// The archivable classes of the core, registered with the keyed archive by the program when it
// starts (and by every program that decodes a site): the station drivers of stationDrivers(), the
// upload services of uploadServices(), the plug-in manager and the site package's own records,
// and the names that older sites give some of them. Registering twice changes nothing.

void registerCoreClasses();
