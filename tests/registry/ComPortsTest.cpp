/*
 * Checks how a port number becomes a device path: a usable text value named COMn gives its path,
 * an absent or empty one falls back to /dev/ttyS<n-1>, and an unusable one gives an empty path.
 * Each test writes a registry file first, then loads it and hands the loaded registry with kMapKey
 * to the lookups. Presence is checked as well, and depends on whether the mapped path exists.
 */
#include <gtest/gtest.h>

#include <string>

#include "TempRegistry.h"
#include "platform/ComPorts.h"

namespace {

const std::string kMapKey = "HKEY_LOCAL_MACHINE\\Software\\" GWLINK_HOST_VENDOR
                            "\\Gateway Server\\Drivers\\RM7000\\Settings\\RM7000 serial\\Ports";
const std::string kPortsKey = "[" + kMapKey + "]\n";

TEST(ComPorts, MapsThroughTheRegistryElseToTtyS) {
    TempRegistry registry;
    // The lower-case com2 must answer for port 2, so names match whatever their case. COM1 and
    // COM32 are not listed and take the fallback.
    registry.Write(kPortsKey + "\"com2\"=\"/dev/ttyUSB0\"\n\"COM3\"=\"\"\n\"COM4\"=\"/dev/" +
                   std::string(254, 'x') + "\"\n");
    const platform::Registry read = platform::Registry::Load();
    EXPECT_EQ(platform::ComPortPath(read, kMapKey, 1), "/dev/ttyS0");
    EXPECT_EQ(platform::ComPortPath(read, kMapKey, 2), "/dev/ttyUSB0");
    EXPECT_EQ(platform::ComPortPath(read, kMapKey, 3), "/dev/ttyS2");  // an empty mapping means none
    EXPECT_EQ(platform::ComPortPath(read, kMapKey, 4), "/dev/" + std::string(254, 'x'));  // 259 bytes fit
    EXPECT_EQ(platform::ComPortPath(read, kMapKey, 32), "/dev/ttyS31");
    // Ports count from 1, so 0 has no fallback.
    EXPECT_EQ(platform::ComPortPath(read, kMapKey, 0), "");
}

TEST(ComPorts, AnUnusableMappingLeavesThePortOutAndIsSaidOnce) {
    TempRegistry registry;
    // The COM1 path is 5 + 255 = 260 bytes, one more than the longest that fits; the other two
    // values are not text.
    registry.Write(kPortsKey + "\"COM1\"=\"/dev/" + std::string(255, 'x') + "\"\n" +
                   "\"COM2\"=dword:00000001\n\"COM3\"=hex:2f,64\n");
    testing::internal::CaptureStderr();
    // Each round loads afresh, so saying it once has to hold across Registry objects, not just
    // within one.
    for (int round = 0; round < 2; ++round) {
        const platform::Registry read = platform::Registry::Load();
        for (unsigned n : {1u, 2u, 3u}) {
            // Never /dev/ttyS<n-1>: that may be a different device from the one configured.
            EXPECT_EQ(platform::ComPortPath(read, kMapKey, n), "") << n;
            EXPECT_FALSE(platform::ComPortPresent(read, kMapKey, n)) << n;
        }
    }
    const std::string said = testing::internal::GetCapturedStderr();
    for (const char* port : {"\"COM1\"", "\"COM2\"", "\"COM3\""}) {
        const std::size_t first = said.find(port);
        ASSERT_NE(first, std::string::npos) << port << " in " << said;
        EXPECT_EQ(first, said.rfind(port)) << port << " said more than once: " << said;
    }
    EXPECT_NE(said.find("left out"), std::string::npos) << said;
}

TEST(ComPorts, OnlyAMissingPathLeavesThePortOut) {
    TempRegistry registry;
    const std::string present = registry.Dir() + "/present";
    TempRegistry::WriteFile(present, "");
    registry.Write(kPortsKey + "\"COM1\"=\"" + present + "\"\n\"COM2\"=\"" + registry.Dir() +
                   "/missing\"\n\"COM3\"=\"" + registry.Dir() + "\"\n");
    const platform::Registry read = platform::Registry::Load();
    EXPECT_TRUE(platform::ComPortPresent(read, kMapKey, 1));
    EXPECT_FALSE(platform::ComPortPresent(read, kMapKey, 2));
    EXPECT_TRUE(platform::ComPortPresent(read, kMapKey, 3));  // exists but cannot be opened for writing
}

}  // namespace
