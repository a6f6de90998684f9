// The station web server of the core tests, built into the widget test program as well, so that
// the windows are tested against the same fake station.
#include "FakeStationWebServer.cpp"  // NOLINT(bugprone-suspicious-include)
