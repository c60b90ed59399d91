// The Windows registry layer: the same answers the POSIX build gives from its file, read from
// HKEY_LOCAL_MACHINE.
#include <gtest/gtest.h>

#include <cstring>

#include "SystemSupport.h"
#include "frame/DrvInterface.h"
#include "frame/GDrvDll.h"
#include "host/GUtil.h"
#include "platform/Registry.h"
#include "platform/RegistryPaths.h"
#include "support/FakeLinkDriver.h"
#include "support/RecordingGateway.h"
#include "support/RegistryTypeCases.h"

namespace {

// It lies below HKEY_LOCAL_MACHINE, as ScratchKey takes it. Several tests share it, and each
// removes the tree when its ScratchKey goes, so no value is carried from one test into the next.
const std::string kScratch = "Software\\gwlink-tests\\registry";

// Cuts the root off by length alone, without comparing it: the path must start with that root, and
// one shorter than its 19 characters makes substr throw.
std::string BelowMachine(const std::string& keyPath) {
    return keyPath.substr(std::strlen("HKEY_LOCAL_MACHINE\\"));
}

// The same table runs against the registry file in the POSIX suite.
TEST(Win32Registry, ValueTypesReadAsThePosixRegistryFileReadsThem) {
    ScratchKey key(kScratch);
    ASSERT_TRUE(key.IsOpen());
    // Every value is written before the first read, because a Registry keeps a key as it was at
    // the first look.
    for (const auto& c : registry_types::Cases()) key.SetRaw(c.name, c.type, c.data);
    const platform::Registry registry = platform::Registry::Load();
    for (const auto& c : registry_types::Cases()) {
        // A preset rather than zero, so that a read that changed nothing can be told from one that
        // stored 0.
        std::uint32_t number = registry_types::kPreset;
        EXPECT_EQ(registry.ReadUInt32(key.Path(), c.name, number), c.readsAsNumber) << c.name;
        EXPECT_EQ(number, c.number) << c.name;
        char text[16] = "keep";
        EXPECT_EQ(registry.ReadString(key.Path(), c.name, text, sizeof text), c.text != nullptr) << c.name;
        EXPECT_STREQ(text, c.text != nullptr ? c.text : "keep") << c.name;
    }
}

// A text-typed "Enable" leaves the type enabled; a dword 0 disables it. A device made while its type
// was enabled is destroyed through the exports after a later GDrvDllInit disabled the type.
TEST(Win32Registry, EnableTakesNumbersOnlyAndADisabledTypesDeviceIsStillDestroyed) {
    const GUID custom{0xD7564DD2, 0x0190, 0x45FD, {0x9B, 0x65, 0x85, 0x2E, 0xBA, 0x32, 0x69, 0xCA}};
    // ScratchKey removes the whole tree by default, so this type's key goes at the end with
    // everything below it.
    ScratchKey key(BelowMachine(platform::DeviceTypeKey("Template (Custom)")));
    ASSERT_TRUE(key.IsOpen());
    // Type 2 is REG_EXPAND_SZ. The bytes are all zero, but they are text, so they must not be
    // taken for the number 0 that would disable the type.
    key.SetRaw("Enable", 2, {0x00, 0x00});
    ASSERT_EQ(GDrvDllInit(), 1);
    DeviceDescription* type = GDrvDllDescription(&custom);
    ASSERT_NE(type, nullptr);
    // The copy stays usable after the second GDrvDllInit, when the lookup gives null, and can be
    // offered to GDrvDllCreateInterface once more.
    DeviceDescription configured(*type);
    testsupport::RecordingGateway gw;
    DrvInterface* device = GDrvDllCreateInterface(&gw, &configured);
    ASSERT_NE(device, nullptr);

    // Type 4 is REG_DWORD, so the same zero bytes now count as the number 0. The change is picked
    // up by the GDrvDllInit that follows.
    key.SetRaw("Enable", 4, {0x00, 0x00, 0x00, 0x00});
    ASSERT_EQ(GDrvDllInit(), 1);
    EXPECT_EQ(GDrvDllDescription(&custom), nullptr);
    // A description copied while the type was enabled does not get round the switch: creation is
    // refused as well as the lookup.
    EXPECT_EQ(GDrvDllCreateInterface(&gw, &configured), nullptr);
    EXPECT_EQ(GDrvDllDestroyInterface(device), 1);
}

// One round sees a key as it stood at the round's first look into it.
TEST(Win32Registry, ARoundReadsEachKeyOnce) {
    ScratchKey key(kScratch);
    ASSERT_TRUE(key.IsOpen());
    key.SetDword("Buffersize", 2048);
    const platform::Registry round = platform::Registry::Load();
    std::uint32_t size = 0;
    // This read fixes what `round` knows of the key. Without it, the changes below would come
    // before the first look and would be seen.
    ASSERT_TRUE(round.ReadUInt32(key.Path(), "Buffersize", size));
    key.SetDword("Buffersize", 4096);
    key.SetText("Port", "COM3");
    char port[8] = "COM1";
    // The lower-case name finds the same value, still 2048, although the system already holds
    // 4096.
    EXPECT_TRUE(round.ReadUInt32(key.Path(), "buffersize", size));
    EXPECT_EQ(size, 2048u);
    // "Port" was added after the first look, so for this round it does not exist, neither by name
    // nor by content.
    EXPECT_FALSE(round.ValueExists(key.Path(), "Port"));
    EXPECT_FALSE(round.ReadString(key.Path(), "Port", port, sizeof port));
    // A new Load starts without the old view and sees both changes.
    const platform::Registry next = platform::Registry::Load();
    EXPECT_TRUE(next.ReadUInt32(key.Path(), "Buffersize", size));
    EXPECT_EQ(size, 4096u);
    EXPECT_TRUE(next.ReadString(key.Path(), "Port", port, sizeof port));
    EXPECT_STREQ(port, "COM3");
}

// A key that is there but may not be read counts as empty and is said once, however many rounds
// meet it; a key that is not there is not worth a word.
TEST(Win32Registry, AKeyThatMayNotBeReadIsSaidOnce) {
    ScratchKey key(kScratch + "\\denied");
    ASSERT_TRUE(key.IsOpen());
    key.SetDword("Enable", 0);
    // The value is written before access is taken away, so there is a real 0 that a successful
    // read would deliver in place of the preset 1.
    ASSERT_TRUE(key.DenyEveryone(true));
    testing::internal::CaptureStderr();
    // Each pass has a Registry of its own, so saying it once must hold across rounds and not just
    // within one object.
    for (int round = 0; round < 3; ++round) {
        const platform::Registry registry = platform::Registry::Load();
        std::uint32_t enable = 1;
        EXPECT_FALSE(registry.ReadUInt32(key.Path(), "Enable", enable));
        EXPECT_EQ(enable, 1u);
        // A denied key still exists, which sets it apart from the missing one read next.
        EXPECT_TRUE(registry.KeyExists(key.Path()));
        EXPECT_FALSE(registry.ReadUInt32(key.Path() + "\\Missing", "Enable", enable));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    // The first line break is the last character, so there is exactly one line. With no output at
    // all both sides are npos and this check passes, so the two checks below are what prove that a
    // line was written.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_NE(said.find(key.Path()), std::string::npos) << said;
    EXPECT_NE(said.find("access denied"), std::string::npos) << said;
}

TEST(Win32Registry, NumbersTakeDwordsAndShortBinaryOnly) {
    ScratchKey key(kScratch);
    ASSERT_TRUE(key.IsOpen());
    key.SetDword("Dword", 0x1234);
    key.SetBinary("Short", {0x34, 0x12});
    key.SetBinary("Long", {1, 2, 3, 4, 5});
    key.SetText("Text", "12");
    const platform::Registry registry = platform::Registry::Load();
    // Existence goes by the name alone: "Long" is there although no number can be read from it.
    EXPECT_TRUE(registry.ValueExists(key.Path(), "Long"));
    EXPECT_FALSE(registry.ValueExists(key.Path(), "Missing"));
    struct Case {
        const char* name;
        bool read;
        std::uint32_t value;  // starting from 0xAABBCCDD
    };
    // Short binary data replaces only the low bytes. 0xAABBCCDD lies in memory as DD CC BB AA;
    // writing 34 12 over the start gives 34 12 BB AA, which is 0xAABB1234. Five bytes do not fit a
    // 32-bit number and are refused whole, not cut.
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
    // The capacity must include the terminator: "COM3" needs 5 bytes, so 5 is enough and 4 is
    // refused rather than shortened. "Bare" is stored without a terminator but needs the same
    // room, since the reader has to add one.
    const Case cases[] = {
        {"Port", sizeof buffer, "COM3"},     {"Port", 5, "COM3"},  {"Port", 4, nullptr},
        {"Bare", sizeof buffer, "COM4"},     {"Bare", 4, nullptr}, {"Number", sizeof buffer, nullptr},
        {"Missing", sizeof buffer, nullptr},
    };
    for (const Case& c : cases) {
        // Refilled for each case, so that text from the case before cannot pass for an untouched
        // buffer.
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
    // The root's name is matched without regard to case.
    EXPECT_TRUE(platform::Registry::Load().KeyExists("hkey_local_machine\\" + kScratch));
    EXPECT_FALSE(platform::Registry::Load().KeyExists("HKEY_CURRENT_USER\\" + kScratch));
    EXPECT_FALSE(platform::Registry::Load().KeyExists(key.Path() + "\\Missing"));
}

TEST(Win32Registry, DebugFlagComesFromTheDriversKey) {
    const std::string drivers = platform::DriversKey().substr(std::strlen("HKEY_LOCAL_MACHINE\\"));
    // 0x100 has a zero low byte, so it would read as off if the value were narrowed to a byte; any
    // number other than 0 must give 1.
    for (std::uint32_t debug : {0u, 1u, 0x100u}) {
        // With removeTree false only "Debug" is deleted and the rest of the drivers' key stays.
        // The deletion happens at the end of each pass, which the check after the loop relies on.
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
