/*
 * Each catalogue test writes a registry of its own, has the plug-in build its device types from
 * it, and then looks at the result through the exported GDrvDll functions. Build does the first
 * two steps and has to come first, because the catalogue lives in the plug-in and would otherwise
 * still hold what an earlier test built. The tests then read it back in two ways: by position from
 * a DeviceTable, or by GUID through GDrvDllDescription. The last tests cover the entry points that
 * need no catalogue, and the destruction of interface objects, with a fake that reports its own
 * end.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "FailingAllocations.h"
#include "TempRegistry.h"
#include "frame/DeviceTypes.h"
#include "frame/DrvTemplateCustomInterface.h"
#include "frame/DrvTemplateL2RouteTcpIpInterface.h"
#include "frame/DrvTemplateL2Rs232Interface.h"
#include "frame/DrvTemplateL4TcpIpInterface.h"
#include "frame/GDrvDll.h"
#include "platform/Registry.h"
#include "support/InertInterface.h"
#include "support/RecordingGateway.h"
// Both transports' headers in one file: their parameter ids must not clash.
#include "transports/DrvTemplateL2Rs232.h"
#include "transports/TcpLink.h"

namespace {

// The GUIDs are written out here instead of being taken from the device type tables, so that a
// changed GUID in a table makes a test fail.
const GUID kSerial{0xE99546A0, 0xC30E, 0x4398, {0x9C, 0x4B, 0xC3, 0xA6, 0xA2, 0xA9, 0x37, 0xE6}};
const GUID kLevel4{0xC4C5DA97, 0x63F0, 0x4E4A, {0xA0, 0x7F, 0x88, 0x28, 0x0E, 0x4E, 0x9A, 0xFD}};
const GUID kRoute{0x0A2DA57E, 0xA87A, 0x4BFC, {0x84, 0xB2, 0x6C, 0x8D, 0xF4, 0x5B, 0x39, 0xAA}};
const GUID kCustom{0xD7564DD2, 0x0190, 0x45FD, {0x9B, 0x65, 0x85, 0x2E, 0xBA, 0x32, 0x69, 0xCA}};

// Ends in a backslash: a test appends the type's name and puts the brackets around the whole key
// itself.
const std::string kSettings =
    "HKEY_LOCAL_MACHINE\\Software\\" GWLINK_HOST_VENDOR "\\Gateway Server\\Drivers\\RM7000\\Settings\\";

// A registry in which COM1 and COM3 lead to files that exist and every other port to a missing
// one, so that the port list does not depend on the machine; `extra` adds keys and values.
class Catalogue : public testing::Test {
  protected:
    // `extra` is appended after the Ports values, so it must open with a key line of its own in
    // brackets, or its values would land under Ports. A second call in the same test replaces the
    // whole registry text and builds again.
    void Build(const std::string& extra) {
        const std::string present1 = m_registry.Dir() + "/port1";
        const std::string present3 = m_registry.Dir() + "/port3";
        TempRegistry::WriteFile(present1, "");
        TempRegistry::WriteFile(present3, "");
        std::string text =
            "Windows Registry Editor Version 5.00\n\n[" + kSettings + "RM7000 serial\\Ports]\n";
        for (int n = 1; n <= 32; ++n) {
            // Port 2, for example, gets the path "missing2" in the test's directory, which is
            // never created, so COM2 must not be offered.
            const std::string path = n == 1   ? present1
                                     : n == 3 ? present3
                                              : m_registry.Dir() + "/missing" + std::to_string(n);
            text += "\"COM" + std::to_string(n) + "\"=\"" + path + "\"\n";
        }
        m_registry.Write(text + extra);
        ASSERT_EQ(GDrvDllInit(), 1);
    }

    // Only for a type that is enabled in the current build: a disabled one has no description to
    // refer to.
    static DeviceDescription& Described(const GUID& guid) {
        DeviceDescription* desc = GDrvDllDescription(&guid);
        EXPECT_NE(desc, nullptr);
        return *desc;
    }

    // Looks the parameter up by id alone, whatever its type. The reference leads to the
    // catalogue's own value, so read it before the next Build.
    static const Parameter& Value(const GUID& guid, std::uint32_t id) {
        ParameterDesc* desc = Described(guid).GetParameterById(id, PARAM_TYPE_ANY);
        EXPECT_NE(desc, nullptr) << id;
        return *desc->GetParameter();
    }

    // Flattens the choices to pairs of number and text in the order offered, so that one vector
    // comparison checks count, order, numbers and texts together.
    static std::vector<std::pair<std::uint32_t, std::string>> Choices(const ParameterEnum& choices) {
        std::vector<std::pair<std::uint32_t, std::string>> out;
        for (std::size_t i = 0; i < choices.Count(); ++i)
            out.emplace_back(choices.At(i).number, choices.At(i).text);
        return out;
    }
    static std::vector<std::pair<std::uint32_t, std::string>> Choices(const Parameter& value) {
        return Choices(value.GetChoices());
    }

    TempRegistry m_registry;
};

// Compares with literals written out here, while the next test compares with the tables: a wrong
// edit in a table passes there but fails here.
TEST_F(Catalogue, WithoutSettingsOffersFourTypesWithTheirDefaults) {
    Build("");
    DeviceTable table;
    ASSERT_EQ(GDrvDllAddDevices(&table), 4);
    const std::pair<const char*, const char*> expected[] = {
        {"RM7000 serial", "Veltrona RM7000 serial driver"},
        {"Tcp/Ip Template (Level 4)", "Template Tcp/Ip level 4 driver"},
        {"Tcp/Ip Template (Level 2 routing)", "Template Tcp/Ip level 2 router driver"},
        {"Template (Custom)", "Template custom driver"},
    };
    const GUID* guids[] = {&kSerial, &kLevel4, &kRoute, &kCustom};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(table.At(i)->GetName(), expected[i].first);
        EXPECT_STREQ(table.At(i)->GetInfoText(), expected[i].second);
        EXPECT_TRUE(IsEqualGUID(table.At(i)->GetGUID(), *guids[i])) << i;
    }

    // Serial: parameters in order, with their defaults and numbers.
    DeviceDescription& serial = *table.At(0);
    // The ids are in the order offered, not sorted: 100 stands between 1003 and 1004.
    const std::uint32_t serialIds[] = {1000, 1001, 1002, 1003, 100, 1004};
    const char* serialNames[] = {"Port", "Baudrate", "Parity", "Stop bits", "Motorola byteorder", "Address"};
    const char* serialDefaults[] = {"COM1", "115200", "Even", "1", "No", "01"};
    // The number belongs to the default entry and need not match its text: "COM1" is 0, "Even" is
    // 2 and stop bits "1" is 0, while "115200" and "01" have the number they spell.
    const std::uint32_t serialNumbers[] = {0, 115200, 2, 0, 0, 1};
    ASSERT_EQ(serial.GetParameterCount(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const ParameterDesc& p = *serial.GetParameterAt(i);
        EXPECT_EQ(p.GetId(), serialIds[i]);
        EXPECT_STREQ(p.GetName(), serialNames[i]);
        EXPECT_EQ(p.GetType(), PARAM_TYPE_ENUM);
        EXPECT_EQ(p.GetParameter()->GetText(), serialDefaults[i]);
        EXPECT_EQ(p.GetParameter()->GetNumber(), serialNumbers[i]);
    }
    // The order of the list is not the order of the numbers: "Even" comes second but has number 2.
    // Code that took the position for the number would swap even and odd.
    EXPECT_EQ(Choices(*serial.GetParameterAt(2)->GetParameter()),
              (std::vector<std::pair<std::uint32_t, std::string>>{{0, "No"}, {2, "Even"}, {1, "Odd"}}));
    // Here the number is not the count of stop bits: one stop bit is 0, one and a half is 1, and
    // only two happens to be 2.
    EXPECT_EQ(Choices(*serial.GetParameterAt(3)->GetParameter()),
              (std::vector<std::pair<std::uint32_t, std::string>>{{0, "1"}, {1, "1,5"}, {2, "2"}}));
    const auto addresses = Choices(*serial.GetParameterAt(5)->GetParameter());
    ASSERT_EQ(addresses.size(), 31u);
    EXPECT_EQ(addresses.front(), (std::pair<std::uint32_t, std::string>{1, "01"}));
    EXPECT_EQ(addresses.back(), (std::pair<std::uint32_t, std::string>{31, "31"}));

    // Both TCP types: Address text, Port number, byte order.
    for (std::size_t t : {1, 2}) {
        // The numbers 1000 and 1001 occur in the serial type too, as port and baud rate, so an id
        // names a parameter only together with the GUID of its type.
        DeviceDescription& tcp = *table.At(t);
        ASSERT_EQ(tcp.GetParameterCount(), 3u);
        EXPECT_EQ(tcp.GetParameterAt(0)->GetId(), 1001u);
        EXPECT_EQ(tcp.GetParameterAt(0)->GetType(), PARAM_TYPE_TEXT);
        EXPECT_STREQ(tcp.GetParameterAt(0)->GetDescriptionText(), "IP address or hostname");
        EXPECT_EQ(tcp.GetParameterAt(0)->GetParameter()->GetText(), "localhost");
        EXPECT_EQ(tcp.GetParameterAt(1)->GetId(), 1000u);
        EXPECT_EQ(tcp.GetParameterAt(1)->GetType(), PARAM_TYPE_WORD);
        EXPECT_EQ(tcp.GetParameterAt(1)->GetParameter()->GetNumber(), 1200u);
        EXPECT_EQ(tcp.GetParameterAt(2)->GetId(), 100u);
        EXPECT_EQ(tcp.GetParameterAt(2)->GetParameter()->GetText(), "No");
    }
    EXPECT_EQ(table.At(3)->GetParameterCount(), 0u);
}

// The host is offered what the device type tables say, row by row (so that a row's kind, default
// or choices cannot be lost on the way), and each type's object is made as that type's class.
TEST_F(Catalogue, TheHostIsOfferedWhatTheTablesSay) {
    Build("");
    DeviceTable table;
    ASSERT_EQ(GDrvDllAddDevices(&table), static_cast<int>(DEVICE_TYPES.size()));
    // Loaded after Build, so that the rows' choice functions below see the same registry, and thus
    // the same ports, as GDrvDllInit did.
    const platform::Registry registry = platform::Registry::Load();
    using MadeAs = bool (*)(DrvInterface*);
    // One check for each entry of DEVICE_TYPES, in the same order, since both are indexed by `t`.
    // A new device type needs its check at the same position.
    const MadeAs made[] = {
        [](DrvInterface* o) { return dynamic_cast<DrvTemplateL2Rs232Interface*>(o) != nullptr; },
        [](DrvInterface* o) { return dynamic_cast<DrvTemplateL4TcpIpInterface*>(o) != nullptr; },
        [](DrvInterface* o) { return dynamic_cast<DrvTemplateL2RouteTcpIpInterface*>(o) != nullptr; },
        [](DrvInterface* o) { return dynamic_cast<DrvTemplateCustomInterface*>(o) != nullptr; },
    };
    // Has to stop the test on a mismatch, because made[t] would otherwise be read past its end.
    ASSERT_EQ(std::size(made), DEVICE_TYPES.size());
    for (std::size_t t = 0; t < DEVICE_TYPES.size(); ++t) {
        const DeviceTypeTable& type = *DEVICE_TYPES[t];
        DeviceDescription& offered = *table.At(t);
        SCOPED_TRACE(type.name);
        EXPECT_STREQ(offered.GetName(), type.name);
        EXPECT_STREQ(offered.GetInfoText(), type.info);
        EXPECT_TRUE(IsEqualGUID(offered.GetGUID(), type.guid));
        ASSERT_EQ(offered.GetParameterCount(), type.parameters.size());
        for (std::size_t p = 0; p < type.parameters.size(); ++p) {
            const ParameterRow& row = type.parameters[p];
            const ParameterDesc& desc = *offered.GetParameterAt(p);
            SCOPED_TRACE(row.name);
            EXPECT_EQ(desc.GetId(), row.id);
            EXPECT_STREQ(desc.GetName(), row.name);
            // A row without a description text is offered with an empty string, not a null
            // pointer; EXPECT_STREQ tells the two apart.
            EXPECT_STREQ(desc.GetDescriptionText(),
                         row.descriptionText == nullptr ? "" : row.descriptionText);
            const Parameter& value = *desc.GetParameter();
            // The type and default are checked only inside the cases, so a new ParameterKind needs
            // a case here or its rows go through with neither compared.
            switch (row.kind) {
                case ParameterKind::Choice:
                    EXPECT_EQ(desc.GetType(), PARAM_TYPE_ENUM);
                    EXPECT_EQ(Choices(value), Choices(row.choices(registry)));
                    EXPECT_EQ(value.GetText(), row.defaultText);
                    break;
                case ParameterKind::Text:
                    EXPECT_EQ(desc.GetType(), PARAM_TYPE_TEXT);
                    EXPECT_EQ(value.GetText(), row.defaultText);
                    break;
                case ParameterKind::Word:
                    EXPECT_EQ(desc.GetType(), PARAM_TYPE_WORD);
                    EXPECT_EQ(value.GetNumber(), row.defaultNumber);
                    break;
            }
        }
        // Declared before the object is made and destroyed after it, so the object never outlives
        // the gateway it was given.
        testsupport::RecordingGateway gw;
        DrvInterface* object = GDrvDllCreateInterface(&gw, &offered);
        ASSERT_NE(object, nullptr);
        // Must not end the test on failure, so that the object is still destroyed on the next
        // line.
        EXPECT_TRUE(made[t](object));
        EXPECT_EQ(GDrvDllDestroyInterface(object), 1);
    }
}

// Each parameter a driver looks up, by the id and type it asks for, is the one the host is offered
// under that name.
TEST_F(Catalogue, TheParametersTheDriversReadAreTheOnesOffered) {
    Build("");
    const struct {
        const GUID* guid;
        std::uint32_t id;
        std::uint32_t type;
        const char* name;
    } reads[] = {
        {&kSerial, serial_param::PORT, PARAM_TYPE_ENUM, "Port"},
        {&kSerial, serial_param::BAUDRATE, PARAM_TYPE_ENUM, "Baudrate"},
        {&kSerial, serial_param::PARITY, PARAM_TYPE_ENUM, "Parity"},
        {&kSerial, serial_param::STOPBITS, PARAM_TYPE_ENUM, "Stop bits"},
        {&kSerial, serial_param::ADDRESS, PARAM_TYPE_ENUM, "Address"},
        {&kSerial, MOTOROLA_PARAMETER, PARAM_TYPE_ENUM, "Motorola byteorder"},
        {&kLevel4, tcp_param::ADDRESS, PARAM_TYPE_TEXT, "Address"},
        {&kLevel4, tcp_param::PORT, PARAM_TYPE_WORD, "Port"},
        {&kLevel4, MOTOROLA_PARAMETER, PARAM_TYPE_ENUM, "Motorola byteorder"},
        {&kRoute, tcp_param::ADDRESS, PARAM_TYPE_TEXT, "Address"},
        {&kRoute, tcp_param::PORT, PARAM_TYPE_WORD, "Port"},
        {&kRoute, MOTOROLA_PARAMETER, PARAM_TYPE_ENUM, "Motorola byteorder"},
    };
    for (const auto& read : reads) {
        const ParameterDesc* found = Described(*read.guid).GetParameterById(read.id, read.type);
        ASSERT_NE(found, nullptr) << read.name;
        // Finding a parameter is not enough: parity and stop bits are both of the enum type, so if
        // their ids were swapped both lookups would succeed, and only the name shows it.
        EXPECT_STREQ(found->GetName(), read.name);
    }
}

// Disabled means gone from all three ways in: the table, where the later types move up so that the
// level 4 type is now at 0, the lookup by GUID, and the creation of an object.
TEST_F(Catalogue, DisabledSerialTypeIsHiddenEverywhere) {
    Build("[" + kSettings + "RM7000 serial]\n\"Enable\"=dword:00000000\n[" + kSettings +
          "Template (Custom)]\n\"Enable\"=\"0\"\n");  // text is no number: the type stays on
    DeviceTable table;
    EXPECT_EQ(GDrvDllAddDevices(&table), 3);
    EXPECT_STREQ(table.At(0)->GetName(), "Tcp/Ip Template (Level 4)");
    EXPECT_EQ(GDrvDllDescription(&kSerial), nullptr);
    // Made by hand, since the plug-in gives out no description for the disabled type; a host could
    // still hold the GUID from earlier.
    DeviceDescription serial;
    serial.SetGUID(kSerial);
    EXPECT_EQ(GDrvDllCreateInterface(nullptr, &serial), nullptr);
    EXPECT_NE(GDrvDllDescription(&kCustom), nullptr);
}

TEST_F(Catalogue, OnlyPresentPortsAreOfferedAndARegistryPortSelectsByText) {
    Build("[" + kSettings + "RM7000 serial]\n\"Port\"=\"COM3\"\n");
    const Parameter& port = Value(kSerial, 1000);
    // The number is the port's number less one, not its place in the list: COM3 is the second
    // entry here but keeps the number 2, because the missing COM2 leaves a gap.
    EXPECT_EQ(Choices(port), (std::vector<std::pair<std::uint32_t, std::string>>{{0, "COM1"}, {2, "COM3"}}));
    EXPECT_EQ(port.GetText(), "COM3");
    EXPECT_EQ(port.GetNumber(), 2u);
}

// Each value is judged alone, so the bad ones do not spoil a good one beside them: parity becomes
// "Odd" although three other values of that key are refused. Key and value names match whatever
// their case, as "rm7000 SERIAL" and "parity" show.
TEST_F(Catalogue, RegistryValuesSetParametersAndBadOnesKeepTheDefaults) {
    Build("[" + kSettings +
          "rm7000 SERIAL]\n"
          "\"parity\"=\"Odd\"\n"
          "\"Baudrate\"=\"12345\"\n"        // no such entry
          "\"Stop bits\"=dword:00000002\n"  // not text
          "\"Port\"=\"COM2\"\n"             // not present
          "[" +
          kSettings +
          "Tcp/Ip Template (Level 4)]\n"
          "\"Port\"=dword:00011170\n"
          "\"Address\"=\"plc-7.example\"\n"
          "\"Motorola byteorder\"=\"Yes\"\n"
          "[" +
          kSettings +
          "Tcp/Ip Template (Level 2 routing)]\n"
          "\"Port\"=\"80\"\n"
          "\"Address\"=\"" +
          std::string(260, 'a') + "\"\n");  // does not fit 260 bytes with its end
    EXPECT_EQ(Value(kSerial, 1002).GetNumber(), 1u);
    EXPECT_EQ(Value(kSerial, 1001).GetText(), "115200");
    EXPECT_EQ(Value(kSerial, 1003).GetText(), "1");
    EXPECT_EQ(Value(kSerial, 1000).GetText(), "COM1");
    // 0x11170 is 70000, and 70000 - 65536 = 4464, so a number too large is cut down, not refused
    // like the text "80" for the routing type below.
    EXPECT_EQ(Value(kLevel4, 1000).GetNumber(), 4464u);  // 70000 keeps its low 16 bits
    EXPECT_EQ(Value(kLevel4, 1001).GetText(), "plc-7.example");
    EXPECT_EQ(Value(kLevel4, 100).GetNumber(), 1u);
    EXPECT_EQ(Value(kRoute, 1000).GetNumber(), 1200u);
    EXPECT_EQ(Value(kRoute, 1001).GetText(), "localhost");
}

// The first build sets the port to 0x50, which is 80. The second registry no longer mentions that
// type, so the port must fall back to 1200, and the type must still have 3 parameters, not 6.
TEST_F(Catalogue, SecondInitRebuildsWithoutDuplicates) {
    Build("[" + kSettings + "Tcp/Ip Template (Level 4)]\n\"Port\"=dword:00000050\n");
    DeviceDescription* level4 = GDrvDllDescription(&kLevel4);
    EXPECT_EQ(Value(kLevel4, 1000).GetNumber(), 80u);
    Build("[" + kSettings + "RM7000 serial]\n\"Enable\"=dword:0\n");
    EXPECT_EQ(GDrvDllDescription(&kLevel4), level4);  // the host's pointers stay good
    EXPECT_EQ(level4->GetParameterCount(), 3u);
    EXPECT_EQ(Value(kLevel4, 1000).GetNumber(), 1200u);
    DeviceTable table;
    EXPECT_EQ(GDrvDllAddDevices(&table), 3);
}

TEST_F(Catalogue, ABuildThatFailsIsReportedAndKeepsTheEarlierCatalogue) {
    Build("[" + kSettings + "RM7000 serial]\n\"Enable\"=dword:0\n");
    // This makes the two catalogues tell apart: 3 types below mean that the earlier one is still
    // in force, 4 would mean that the new one took its place.
    m_registry.Write("");  // a build that succeeded now would enable the serial type again
    testing::internal::CaptureStderr();
    // Failing allocations are switched on around GDrvDllInit alone, because the capture before it
    // and the strings and checks after it may need memory themselves.
    FailAllocations(true);
    const int result = GDrvDllInit();
    FailAllocations(false);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_NE(said.find("could not be built"), std::string::npos) << said;
    DeviceTable table;
    EXPECT_EQ(GDrvDllAddDevices(&table), 3);
    EXPECT_EQ(GDrvDllDescription(&kSerial), nullptr);
}

TEST(Exports, InfoAndTheTrivialEntryPoints) {
    DllInfo* first = GDrvDllInfo();
    first->dwVersion = 0;  // a host scribbling on it gets it back whole next time
    DllInfo* info = GDrvDllInfo();
    // Both calls return the same address, so there is one object, filled in again at each call; a
    // host that wants to keep the values has to copy them.
    EXPECT_EQ(info, first);
    EXPECT_EQ(info->dwVersion, 0x01000000u);
    EXPECT_EQ(info->dwReserved, 0u);
    EXPECT_STREQ(info->pszCompany, "Your company name");
    EXPECT_STREQ(info->pszDescription, "Implements the customer specific gateway drivers");
    EXPECT_EQ(GDrvDllAddInstances(), 0);
    EXPECT_EQ(GDrvDllExit(), 1);
    // A null argument is answered with 0 or a null pointer, also when no catalogue was built in
    // this test.
    EXPECT_EQ(GDrvDllAddDevices(nullptr), 0);
    EXPECT_EQ(GDrvDllDescription(nullptr), nullptr);
    EXPECT_EQ(GDrvDllCreateInterface(nullptr, nullptr), nullptr);
    EXPECT_EQ(GDrvDllDestroyInterface(nullptr), 0);
}

// Stands in for an interface object; says when it is destroyed.
class FakeInterface final : public InertInterface {
  public:
    // The GUID is the only thing in which the fakes below differ, so it alone decides whether the
    // plug-in destroys them.
    FakeInterface(const GUID& guid, bool& destroyed) : m_destroyed(destroyed) { m_desc.SetGUID(guid); }
    ~FakeInterface() { m_destroyed = true; }
    void* Destroy(unsigned int flags) override { return DestroyInterfaceObject(this, flags); }
    DeviceDescription* GetDescription() override { return &m_desc; }

  private:
    DeviceDescription m_desc;
    // Refers to a flag in the test, which can still be read once the object is gone; the flag has
    // to outlive the object.
    bool& m_destroyed;
};

// An object of any of the plug-in's types goes, also when a later build disabled its type (its
// thread and port would stay otherwise); one that is none of them stays.
TEST_F(Catalogue, DestroyDeletesObjectsOfEveryTypeOfThePlugin) {
    Build("[" + kSettings + "RM7000 serial]\n\"Enable\"=dword:0\n");
    bool destroyed = false;
    auto* custom = new FakeInterface(kCustom, destroyed);
    EXPECT_EQ(GDrvDllDestroyInterface(custom), 1);
    EXPECT_TRUE(destroyed);

    destroyed = false;
    auto* serial = new FakeInterface(kSerial, destroyed);  // its type is disabled
    EXPECT_EQ(GDrvDllDestroyInterface(serial), 1);
    EXPECT_TRUE(destroyed);

    destroyed = false;
    const GUID other{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    auto* foreign = new FakeInterface(other, destroyed);
    // The result 0 tells the host that the object is still its own.
    EXPECT_EQ(GDrvDllDestroyInterface(foreign), 0);
    EXPECT_FALSE(destroyed);
    // Only after the check above, since the destructor sets the flag. The plug-in left the object
    // alone, so the test has to free it.
    delete foreign;
}

}  // namespace
