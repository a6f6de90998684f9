// The udev rule that the install and the start command lay down gives the logged-in user every
// USB device a driver looks for: the HID stations, and the USB serial adapters of the consoles
// whose ports the panes propose. A driver's identifiers changed without the rule would leave the
// user with "No permission to open".

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include "Davis/ui/DavisUSBLogger.h"
#include "FineOffset/FineOffsetProtocol.h"
#include "OSWMR100/OSWMR100Protocol.h"
#include "RainWise/RainWiseCC3000Agent.h"
#include "TestSupport.h"

namespace {

QStringList ruleLines() {
  QFile file(testing_support::fixturesDir() + QStringLiteral("/../../packaging/60-cirrolux-weather-stations.rules"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList lines;
  for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
    if (!line.trimmed().isEmpty() && !line.trimmed().startsWith(u'#')) lines.append(line);
  }
  return lines;
}

QString hex(quint16 value) { return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')); }

// The rule lines of `subsystem` that tag a device of `vendor` (and `product`, when given) for the
// user at the seat.
int grantsFor(const QStringList& lines, const QString& subsystem, quint16 vendor, std::optional<quint16> product) {
  int count = 0;
  for (const QString& line : lines) {
    if (!line.contains(QStringLiteral("SUBSYSTEM==\"%1\"").arg(subsystem))) continue;
    if (!line.contains(QRegularExpression(QStringLiteral("ATTRS?\\{idVendor\\}==\"%1\"").arg(hex(vendor))))) continue;
    if (product && !line.contains(QRegularExpression(QStringLiteral("ATTRS?\\{idProduct\\}==\"%1\"").arg(hex(*product)))))
      continue;
    if (line.contains(QStringLiteral("TAG+=\"uaccess\""))) ++count;
  }
  return count;
}

}  // namespace

TEST(UdevRuleTest, TheLoggedInUserGetsEveryDeviceADriverLooksFor) {
  const QStringList lines = ruleLines();
  ASSERT_FALSE(lines.isEmpty());
  struct Device {
    const char* name;
    const char* subsystem;
    quint16 vendor;
    std::optional<quint16> product;
  };
  const Device devices[] = {
      {"Fine Offset console", "hidraw", FineOffsetProtocol::kVendorID, FineOffsetProtocol::kProductID},
      {"Oregon Scientific WMR100", "hidraw", OSWMR100Protocol::kVendorID, OSWMR100Protocol::kProductID},
      {"Davis WeatherLink USB (CP210x)", "tty", DavisUSBLogger::kSiliconLabsVendorID, std::nullopt},
      {"RainWise CC-3000 USB port (FTDI)", "tty", RainWiseCC3000Agent::kFtdiVendorId, std::nullopt},
  };
  for (const Device& device : devices) {
    EXPECT_GE(grantsFor(lines, QString::fromLatin1(device.subsystem), device.vendor, device.product), 1) << device.name;
  }
  // Serial ports are granted by their adapter, never all at once.
  for (const QString& line : lines) {
    if (line.contains(QStringLiteral("SUBSYSTEM==\"tty\"")))
      EXPECT_TRUE(line.contains(QStringLiteral("idProduct"))) << line.toStdString();
  }
}
