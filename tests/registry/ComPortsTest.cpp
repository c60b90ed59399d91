#include <gtest/gtest.h>

#include <string>

#include "TempRegistry.h"
#include "platform/ComPorts.h"

namespace {

const char* const kPortsKey = "[HKEY_LOCAL_MACHINE\\Software\\" GWLINK_HOST_VENDOR
                              "\\Gateway Server\\Drivers\\RM7000\\Settings\\RM7000 serial\\Ports]\n";

TEST(ComPorts, MapsThroughTheRegistryElseToTtyS) {
    TempRegistry registry;
    registry.Write(std::string(kPortsKey) + "\"com2\"=\"/dev/ttyUSB0\"\n\"COM3\"=\"\"\n");
    EXPECT_EQ(platform::ComPortPath(1), "/dev/ttyS0");
    EXPECT_EQ(platform::ComPortPath(2), "/dev/ttyUSB0");
    EXPECT_EQ(platform::ComPortPath(3), "/dev/ttyS2");  // an empty mapping means none
    EXPECT_EQ(platform::ComPortPath(32), "/dev/ttyS31");
}

TEST(ComPorts, OnlyAMissingPathLeavesThePortOut) {
    TempRegistry registry;
    const std::string present = registry.Dir() + "/present";
    TempRegistry::WriteFile(present, "");
    registry.Write(std::string(kPortsKey) + "\"COM1\"=\"" + present + "\"\n\"COM2\"=\"" + registry.Dir() +
                   "/missing\"\n\"COM3\"=\"" + registry.Dir() + "\"\n");
    EXPECT_TRUE(platform::ComPortPresent(1));
    EXPECT_FALSE(platform::ComPortPresent(2));
    EXPECT_TRUE(platform::ComPortPresent(3));  // exists but cannot be opened for writing
}

}  // namespace
