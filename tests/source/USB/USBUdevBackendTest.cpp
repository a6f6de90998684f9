// The udev backend on whatever this machine has attached (usually nothing): it must enumerate
// and watch without failing, and match identifiers as sysfs writes them.

#include <gtest/gtest.h>

#include "QVLog.h"
#include "ServiceTestSupport.h"
#include "TestSupport.h"
#include "USB/UdevHIDDeviceManager.h"
#include "USBTestSupport.h"

namespace {

struct IdentifierCase {
  const char* name;
  const char* idVendor;
  const char* idProduct;
  quint16 vendorID;
  quint16 productID;
  bool matches;
};

class USBUdevIdentifierTest : public ::testing::TestWithParam<IdentifierCase> {};

TEST_P(USBUdevIdentifierTest, MatchesTheSysfsTexts) {
  const IdentifierCase& c = GetParam();
  EXPECT_EQ(UdevHIDDeviceManager::identifiersMatch(c.idVendor, c.idProduct, c.vendorID, c.productID), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, USBUdevIdentifierTest,
    ::testing::Values(IdentifierCase{"FineOffset", "1941", "8021", 0x1941, 0x8021, true},   // Fine Offset
                      IdentifierCase{"WMR100", "0fde", "ca01", 0x0FDE, 0xCA01, true},   // WMR100, as sysfs writes it
                      IdentifierCase{"UpperCase", "0FDE", "CA01", 0x0FDE, 0xCA01, true},
                      IdentifierCase{"TrailingNewline", "1941\n", "8021\n", 0x1941, 0x8021, true},
                      IdentifierCase{"OtherProduct", "1941", "8020", 0x1941, 0x8021, false},
                      IdentifierCase{"OtherVendor", "0fde", "8021", 0x1941, 0x8021, false},
                      IdentifierCase{"NoVendor", nullptr, "8021", 0x1941, 0x8021, false},
                      IdentifierCase{"NoProduct", "1941", nullptr, 0x1941, 0x8021, false},
                      IdentifierCase{"Empty", "", "", 0, 0, false},
                      IdentifierCase{"NotHex", "zz41", "8021", 0x1941, 0x8021, false},
                      IdentifierCase{"TooLong", "11941", "8021", 0x1941, 0x8021, false}),
    [](const ::testing::TestParamInfo<IdentifierCase>& info) { return std::string(info.param.name); });

TEST(USBUdevBackendTest, EnumeratesAndWatchesWithoutFailing) {
  UdevHIDDeviceManager manager;
  QList<HIDDevice*> matched;
  HIDDeviceManager::Callbacks callbacks;
  callbacks.deviceMatched = [&](HIDDevice& device) { matched << &device; };
  callbacks.deviceRemoved = [&](HIDDevice& device) { matched.removeAll(&device); };
  ASSERT_EQ(manager.open(0x1941, 0x8021, callbacks), 0);
  // The devices attached at the start are reported from the event loop.
  ASSERT_TRUE(testing_support::waitForPostedWork());

  EXPECT_EQ(matched, manager.devices());
  for (HIDDevice* device : matched) EXPECT_TRUE(device->path().startsWith("/dev/")) << device->path().toStdString();
  manager.close();
  EXPECT_EQ(manager.open(0x1941, 0x8021, callbacks), 0) << "a closed manager opens again";
}

// The agent with the system's manager, matching identifiers no device has.
TEST(USBUdevBackendTest, AgentStartsAndStopsWithTheSystemManager) {
  USBAgent::setHIDDeviceManagerFactoryForTesting({});
  LogRecorder log;
  StubUSBAgent agent;  // vendor and product 0: no device has them
  agent.initCommon();
  ASSERT_FALSE(agent.start().has_value());
  ASSERT_TRUE(testing_support::waitForPostedWork());
  EXPECT_FALSE(agent.devicePluggedIn());
  EXPECT_FALSE(log.contains("IOHID Manager"));
  EXPECT_FALSE(agent.stop().has_value());
}

}  // namespace
