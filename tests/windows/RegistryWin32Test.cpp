// The Windows registry layer: the same answers the POSIX build gives from its file, read from
// HKEY_LOCAL_MACHINE.
#include <gtest/gtest.h>

#include <cstring>

#include "SystemSupport.h"
#include "platform/Registry.h"
#include "platform/RegistryPaths.h"
#include "support/FakeLinkDriver.h"
#include "support/RecordingGateway.h"

namespace {

const std::string kScratch = "Software\\gwlink-tests\\registry";

TEST(Win32Registry, NumbersTakeDwordsAndShortBinaryOnly) {
    ScratchKey key(kScratch);
    ASSERT_TRUE(key.IsOpen());
    key.SetDword("Dword", 0x1234);
    key.SetBinary("Short", {0x34, 0x12});
    key.SetBinary("Long", {1, 2, 3, 4, 5});
    key.SetText("Text", "12");
    const platform::Registry registry = platform::Registry::Load();
    EXPECT_TRUE(registry.ValueExists(key.Path(), "Long"));
    EXPECT_FALSE(registry.ValueExists(key.Path(), "Missing"));
    struct Case {
        const char* name;
        bool read;
        std::uint32_t value;  // starting from 0xAABBCCDD
    };
    const Case cases[] = {
        {"Dword", true, 0x1234},     {"dword", true, 0x1234},     {"Short", true, 0xAABB1234},
        {"Long", false, 0xAABBCCDD}, {"Text", false, 0xAABBCCDD}, {"Missing", false, 0xAABBCCDD},
    };
    for (const Case& c : cases) {
        std::uint32_t value = 0xAABBCCDD;
        EXPECT_EQ(platform::Registry::Load().ReadUInt32(key.Path(), c.name, value), c.read) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    std::uint32_t value = 7;
    EXPECT_FALSE(platform::Registry::Load().ReadUInt32(key.Path() + "\\Missing", "Dword", value));
    EXPECT_EQ(value, 7u);
}

TEST(Win32Registry, TextMustBeTextAndFitTheBuffer) {
    ScratchKey key(kScratch);
    ASSERT_TRUE(key.IsOpen());
    key.SetText("Port", "COM3");
    key.SetText("Bare", "COM4", false);
    key.SetDword("Number", 3);
    char buffer[8];
    struct Case {
        const char* name;
        std::size_t capacity;
        const char* expected;  // null: refused, buffer untouched
    };
    const Case cases[] = {
        {"Port", sizeof buffer, "COM3"},     {"Port", 5, "COM3"},  {"Port", 4, nullptr},
        {"Bare", sizeof buffer, "COM4"},     {"Bare", 4, nullptr}, {"Number", sizeof buffer, nullptr},
        {"Missing", sizeof buffer, nullptr},
    };
    for (const Case& c : cases) {
        std::strcpy(buffer, "keep");
        EXPECT_EQ(platform::Registry::Load().ReadString(key.Path(), c.name, buffer, c.capacity),
                  c.expected != nullptr)
            << c.name << " in " << c.capacity;
        EXPECT_STREQ(buffer, c.expected != nullptr ? c.expected : "keep") << c.name << " in " << c.capacity;
    }
}

TEST(Win32Registry, OnlyTheMachineHiveIsRead) {
    ScratchKey key(kScratch);
    ASSERT_TRUE(key.IsOpen());
    EXPECT_TRUE(platform::Registry::Load().KeyExists(key.Path()));
    EXPECT_TRUE(platform::Registry::Load().KeyExists("hkey_local_machine\\" + kScratch));
    EXPECT_FALSE(platform::Registry::Load().KeyExists("HKEY_CURRENT_USER\\" + kScratch));
    EXPECT_FALSE(platform::Registry::Load().KeyExists(key.Path() + "\\Missing"));
}

TEST(Win32Registry, DebugFlagComesFromTheDriversKey) {
    const std::string drivers = platform::DriversKey().substr(std::strlen("HKEY_LOCAL_MACHINE\\"));
    for (std::uint32_t debug : {0u, 1u, 0x100u}) {
        ScratchKey key(drivers, false);
        ASSERT_TRUE(key.IsOpen());
        key.SetDword("Debug", debug);
        DeviceDescription desc;
        testsupport::RecordingGateway gw;
        testsupport::FakeLinkDriver driver(&gw, nullptr, &desc);
        EXPECT_EQ(driver.DebugMode(), debug != 0 ? 1 : 0) << debug;
    }
    DeviceDescription desc;
    testsupport::RecordingGateway gw;
    testsupport::FakeLinkDriver driver(&gw, nullptr, &desc);
    EXPECT_EQ(driver.DebugMode(), 0);  // the value is gone again
}

}  // namespace
