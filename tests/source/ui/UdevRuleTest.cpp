// The udev rule that the install and the start command lay down gives the logged-in user every
// USB device a driver looks for, and no other: the HID stations, and the USB serial adapters of
// the consoles whose ports the panes propose. A driver's identifiers changed without the rule
// would leave the user with "No permission to open".

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include "Agents/StationDriverDescriptor.h"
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

}  // namespace

// The rule and the driver rows grant and look for the same devices, in both directions: each
// device of a row has its grant, and each grant is a device of some row (a grant no driver uses
// would hand out a device for nothing).
TEST(UdevRuleTest, TheRuleGrantsExactlyTheDevicesTheDriverRowsLookFor) {
  const QStringList lines = ruleLines();
  ASSERT_FALSE(lines.isEmpty());
  using Kind = StationDriverDescriptor::USBDevice::Kind;
  // What the rows look for, as "subsystem vendor[:product]".
  QSet<QString> looked;
  for (const StationDriverDescriptor* row : StationDriverRegistry::instance().descriptors()) {
    for (const StationDriverDescriptor::USBDevice& device : row->usbDevices) {
      const QString id = hex(device.vendorID) + (device.productID ? u':' + hex(*device.productID) : QString());
      if (device.kind == Kind::HIDStation) {
        looked << QStringLiteral("usb ") + id << QStringLiteral("hidraw ") + id;
      } else {
        looked << QStringLiteral("tty ") + id;
      }
    }
  }
  // What the rule grants, read the same way.
  const QRegularExpression subsystem(QStringLiteral("SUBSYSTEM==\"(\\w+)\""));
  const QRegularExpression vendor(QStringLiteral("ATTRS?\\{idVendor\\}==\"([0-9a-f]{4})\""));
  const QRegularExpression product(QStringLiteral("ATTRS?\\{idProduct\\}==\"([0-9a-f]{4})\""));
  QSet<QString> granted;
  for (const QString& line : lines) {
    SCOPED_TRACE(line.toStdString());
    EXPECT_TRUE(line.contains(QStringLiteral("TAG+=\"uaccess\"")));
    const QRegularExpressionMatch s = subsystem.match(line);
    const QRegularExpressionMatch v = vendor.match(line);
    const QRegularExpressionMatch p = product.match(line);
    ASSERT_TRUE(s.hasMatch() && v.hasMatch());
    granted << s.captured(1) + u' ' + v.captured(1) + (p.hasMatch() ? u':' + p.captured(1) : QString());
  }
  for (const QString& device : looked) EXPECT_TRUE(granted.contains(device)) << "not granted: " << device.toStdString();
  for (const QString& device : granted) EXPECT_TRUE(looked.contains(device)) << "no driver looks for: " << device.toStdString();
}

// The rows name the identifiers the drivers' own code matches on.
TEST(UdevRuleTest, TheRowsNameTheIdentifiersTheDriversMatch) {
  const auto devicesOf = [](const QString& className) {
    const StationDriverDescriptor* row = StationDriverRegistry::instance().descriptorForClass(className);
    return row ? row->usbDevices : QList<StationDriverDescriptor::USBDevice>{};
  };
  using Kind = StationDriverDescriptor::USBDevice::Kind;
  struct Expected {
    const char* className;
    Kind kind;
    quint16 vendor;
    std::optional<quint16> product;
  };
  const Expected expected[] = {
      {"FineOffsetAgent", Kind::HIDStation, FineOffsetProtocol::kVendorID, FineOffsetProtocol::kProductID},
      {"OSWMR100Agent", Kind::HIDStation, OSWMR100Protocol::kVendorID, OSWMR100Protocol::kProductID},
      {"DavisAgent", Kind::SerialAdapter, DavisUSBLogger::kSiliconLabsVendorID, std::nullopt},
      {"RainWiseCC3000Agent", Kind::SerialAdapter, RainWiseCC3000Agent::kFtdiVendorId, std::nullopt},
  };
  for (const Expected& e : expected) {
    const QList<StationDriverDescriptor::USBDevice> devices = devicesOf(QString::fromLatin1(e.className));
    ASSERT_EQ(devices.size(), 1) << e.className;
    EXPECT_EQ(devices[0].kind, e.kind) << e.className;
    EXPECT_EQ(devices[0].vendorID, e.vendor) << e.className;
    EXPECT_EQ(devices[0].productID, e.product) << e.className;
  }
}
