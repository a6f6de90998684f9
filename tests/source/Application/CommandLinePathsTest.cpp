// The command line as a desktop hands it over: paths as typed, and the "file://" URIs of a file
// manager, percent-encoded as the URI syntax asks.

#include <gtest/gtest.h>

#include <QSysInfo>

#include "Application/CXCommandLinePaths.h"

namespace {

TEST(CommandLinePathsTest, FileURIsOfThisMachineBecomeTheirPathsAndEverythingElseStaysAsGiven) {
  const QString host = QSysInfo::machineHostName();
  struct Case {
    QString argument;
    QString path;
  };
  const Case cases[] = {
      // Paths as typed, with blanks, letters beyond ASCII and a percent sign of their own.
      {"/home/ada/Sites/Back Garden.cxsite", "/home/ada/Sites/Back Garden.cxsite"},
      {"Sites/wört 100%.cxsite", "Sites/wört 100%.cxsite"},
      {"/srv/file:shares/Roof.cxsite", "/srv/file:shares/Roof.cxsite"},
      // What a file manager passes: blanks and UTF-8 percent-encoded, reserved characters too.
      {"file:///home/ada/Sites/Back%20Garden.cxsite", "/home/ada/Sites/Back Garden.cxsite"},
      {"file:///tmp/w%C3%B6rt%20tree/ui/Caf%C3%A9%20%23%3F%25.cxsite", "/tmp/wört tree/ui/Café #?%.cxsite"},
      {"FILE:///tmp/Upper.cxsite", "/tmp/Upper.cxsite"},
      {"file:/tmp/One%20Slash.cxsite", "/tmp/One Slash.cxsite"},
      {"file://localhost/tmp/Local%20Host.cxsite", "/tmp/Local Host.cxsite"},
      {"file://" + host + "/tmp/This%20Host.cxsite", "/tmp/This Host.cxsite"},
      // Not a file of this machine: left for the opening to refuse by its own name.
      {"file://weather-nas.example/Sites/Roof.cxsite", "file://weather-nas.example/Sites/Roof.cxsite"},
      {"https://example.org/Roof.cxsite", "https://example.org/Roof.cxsite"},
      {"file:///tmp/Roof.cxsite?x=1", "file:///tmp/Roof.cxsite?x=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(CXCommandLinePaths::localPath(c.argument), c.path) << c.argument.toStdString();

  QStringList arguments;
  QStringList paths;
  for (const Case& c : cases) {
    arguments << c.argument;
    paths << c.path;
  }
  EXPECT_EQ(CXCommandLinePaths::localPaths(arguments), paths);
}

}  // namespace
