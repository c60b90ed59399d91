/*
 * Pins down the value types and helpers from GUtil: descriptions and parameters copy deeply,
 * parameter values refuse text that does not fit their type, GString copes with writes into its
 * own buffer, and the swap and GUID functions convert bytes and text. The tests share only the
 * builders Parity and SampleDevice, which return fresh objects, so no test depends on another.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/GUtil.h"

namespace {

// Number and position differ here: "Even" is at index 1 with number 2, "Odd" at index 2 with
// number 1. Tests can thus tell a lookup by number from one by index.
ParameterEnum Parity() {
    ParameterEnum choices;
    choices.AddValue(0, "No");
    choices.AddValue(2, "Even");
    choices.AddValue(1, "Odd");
    return choices;
}

DeviceDescription SampleDevice() {
    DeviceDescription device("Dev", "Info", "Project");
    device.SetGUID({0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}});
    const ParameterEnum parity = Parity();
    ParameterDesc enumDesc(1002, "Parity", &parity, nullptr);
    enumDesc.GetParameter()->SetValue("Even");
    // The description keeps its own copy, so the local enumDesc and the choices it was made from
    // may go out of scope.
    device.AddParameter(&enumDesc);
    ParameterDesc text(1001, "Address", PARAM_TYPE_TEXT, "IP address or hostname");
    text.GetParameter()->SetStringValue("localhost");
    device.AddParameter(&text);
    return device;
}

TEST(DeviceDescription, CopiesAreIndependentOfEachOtherAndOfTheSource) {
    DeviceDescription original = SampleDevice();
    DeviceDescription copy;
    copy = original;
    copy.SetName("Other");
    copy.SetFlags(DEVICE_FLAG_OPEN, true);
    // Changes a value two levels down; a copy that shared its parameters would change the original
    // too.
    copy.GetParameterById(1002, PARAM_TYPE_ENUM)->GetParameter()->SetValue("Odd");
    copy.GetParameterById(1001, PARAM_TYPE_TEXT)->GetParameter()->SetStringValue("10.0.0.1");

    EXPECT_STREQ(original.GetName(), "Dev");
    EXPECT_EQ(original.GetFlags(), 0u);
    EXPECT_EQ(original.GetParameterById(1002, PARAM_TYPE_ENUM)->GetParameter()->GetNumber(), 2u);
    EXPECT_EQ(original.GetParameterById(1001, PARAM_TYPE_TEXT)->GetParameter()->GetText(), "localhost");
    EXPECT_EQ(copy.GetParameterById(1002, PARAM_TYPE_ENUM)->GetParameter()->GetNumber(), 1u);
    EXPECT_TRUE(IsEqualGUID(copy.GetGUID(), original.GetGUID()));

    // The table and AddParameter keep copies too: changing the source afterwards changes nothing.
    DeviceTable table;
    table.AddDevice(&original);
    original.SetName("Changed");
    EXPECT_STREQ(table.At(0)->GetName(), "Dev");
}

TEST(DeviceDescription, LooksUpParametersByIdAndType) {
    DeviceDescription device = SampleDevice();
    EXPECT_NE(device.GetParameterById(1002, PARAM_TYPE_ANY), nullptr);
    EXPECT_NE(device.GetParameterById(1002, PARAM_TYPE_ENUM), nullptr);
    EXPECT_EQ(device.GetParameterById(1002, PARAM_TYPE_TEXT), nullptr);
    EXPECT_EQ(device.GetParameterById(999, PARAM_TYPE_ANY), nullptr);
    // SetFlags touches only the bits it is given: clearing DEVICE_FLAG_OPEN leaves the 1 that was
    // set with it.
    device.SetFlags(DEVICE_FLAG_OPEN | 1, true);
    device.SetFlags(DEVICE_FLAG_OPEN, false);
    EXPECT_EQ(device.GetFlags(), 1u);
}

TEST(Parameter, EnumerationSelectsByTextAndKeepsItsChoiceOnUnknownText) {
    const ParameterEnum parity = Parity();
    Parameter value(PARAM_TYPE_ENUM, &parity);
    // No choice is selected until a value is set.
    EXPECT_EQ(value.GetChoiceIndex(), -1);
    EXPECT_EQ(value.SetValue("Even"), 1);
    EXPECT_EQ(value.GetNumber(), 2u);
    EXPECT_EQ(value.GetChoiceIndex(), 1);
    // The text must match an entry exactly: another case, a trailing blank, the empty text and a
    // number as text are all refused, and the earlier choice stays.
    for (const char* unknown : {"even", "Even ", "", "3"}) {
        EXPECT_EQ(value.SetValue(unknown), 0) << unknown;
        EXPECT_EQ(value.GetText(), "Even") << unknown;
    }
    // Selects by the entry's number: 1 gives "Odd", whereas index 1 would be "Even".
    value.SetNumber(1);
    EXPECT_EQ(value.GetText(), "Odd");
    value.SetNumber(7);  // no such entry
    EXPECT_EQ(value.GetText(), "Odd");
}

TEST(Parameter, WordTakesOnlyDecimal16BitNumbers) {
    struct Case {
        const char* text;
        bool taken;
        std::uint32_t value;
    };
    const Case cases[] = {{"0", true, 0},           {"1200", true, 1200}, {"65535", true, 65535},
                          {"65536", false, 0},      {"-1", false, 0},     {"12a", false, 0},
                          {"", false, 0},           {" 1", false, 0},     {"0x10", false, 0},
                          {"99999999999", false, 0}};
    for (const Case& c : cases) {
        Parameter value(PARAM_TYPE_WORD, nullptr);
        // A starting value that is none of the cases shows whether a refused text left the number
        // alone.
        value.SetNumber(4464);
        EXPECT_EQ(value.SetValue(c.text), c.taken ? 1 : 0) << c.text;
        EXPECT_EQ(value.GetNumber(), c.taken ? c.value : 4464u) << c.text;
    }
    Parameter value(PARAM_TYPE_WORD, nullptr);
    // SetNumber cuts where SetValue refuses: the text "65536" is rejected above, but 70000 is
    // stored as 70000 - 65536 = 4464.
    value.SetNumber(70000);  // a 16-bit number keeps its low bits
    EXPECT_EQ(value.GetNumber(), 4464u);
    EXPECT_EQ(value.GetText(), "4464");
}

TEST(ParameterDesc, InequalityComparesCurrentValues) {
    const ParameterEnum parity = Parity();
    ParameterDesc a(1002, "Parity", &parity, nullptr);
    ParameterDesc b(a);
    a.GetParameter()->SetValue("No");
    b.GetParameter()->SetValue("No");
    EXPECT_EQ(a != b, 0);
    b.GetParameter()->SetValue("Odd");
    EXPECT_NE(a != b, 0);
}

TEST(GString, OutsideWriterMayFillTheWholeAllocationAndTextStillEnds) {
    GString text(260);
    text = "COM1";
    ASSERT_EQ(text.GetAllocLen(), 260u);
    // Fills all 260 bytes and leaves no terminator of its own. The length of 260 below holds only
    // if the buffer has a further zero byte beyond GetAllocLen. Assigning "COM1" did not shrink
    // the allocation.
    std::memset(text.GetStringPointer(), 'x', text.GetAllocLen());
    EXPECT_EQ(std::strlen(text.c_str()), 260u);

    GString grown(4);
    grown.Printf("%s-%d", "a long text that does not fit", 42);
    EXPECT_STREQ(grown, "a long text that does not fit-42");

    GString self("abcdef");
    self = self.c_str() + 2;  // assignment from its own buffer
    EXPECT_STREQ(self, "cdef");

    // Formatting with its own text as an argument: with room to spare, and when the buffer grows.
    GString roomy(260);
    roomy = "ab";
    // The argument points into the buffer being written. Formatting straight into it would
    // overwrite "ab" with "x" before %s reads it.
    roomy.Printf("x%s", roomy.c_str());
    EXPECT_STREQ(roomy, "xab");
    GString tight("abc");
    // The result needs 7 characters where 3 were stored, so the old text must stay readable until
    // the new one is complete.
    tight.Printf("%s-%s", tight.c_str(), tight.c_str());
    EXPECT_STREQ(tight, "abc-abc");
}

TEST(GUtilSwap, TurnsTwoAndFourByteFieldsOnlyWithTheFlag) {
    std::uint8_t word[2] = {0x12, 0x34};
    GUtilSwap(1, word, 2);
    EXPECT_EQ(word[0], 0x34);
    EXPECT_EQ(word[1], 0x12);

    // On a little-endian machine this lies in memory as 44 33 22 11, and the swap turns it into 11
    // 22 33 44.
    std::uint32_t dword = 0x11223344;
    GUtilSwap(1, &dword, 4);
    std::uint8_t bytes[4];
    std::memcpy(bytes, &dword, 4);
    EXPECT_EQ(bytes[0], 0x11);  // most significant byte first
    EXPECT_EQ(bytes[3], 0x44);

    std::uint32_t kept = 0x11223344;
    GUtilSwap(0, &kept, 4);
    // A size of 3 is neither 2 nor 4, so the field stays as it is even with the flag set.
    GUtilSwap(1, &kept, 3);
    EXPECT_EQ(kept, 0x11223344u);
}

TEST(Guid, TextRoundTripsAndMalformedTextIsRefused) {
    const GUID guid{0xE99546A0, 0xC30E, 0x4398, {0x9C, 0x4B, 0xC3, 0xA6, 0xA2, 0xA9, 0x37, 0xE6}};
    EXPECT_EQ(GuidToString(guid), "{E99546A0-C30E-4398-9C4B-C3A6A2A937E6}");
    GUID parsed{};
    // Lower-case digits are accepted, while GuidToString writes upper case.
    ASSERT_TRUE(GuidFromString("{e99546a0-c30e-4398-9c4b-c3a6a2a937e6}", parsed));
    EXPECT_TRUE(IsEqualGUID(parsed, guid));
    // Covers empty text, missing braces, a missing dash, a character after the end and a digit
    // that is not hexadecimal.
    for (const char* bad :
         {"", "{E99546A0-C30E-4398-9C4B-C3A6A2A937E6", "E99546A0-C30E-4398-9C4B-C3A6A2A937E",
          "{E99546A0-C30E-4398-9C4BC3A6A2A937E6}", "{E99546A0-C30E-4398-9C4B-C3A6A2A937E6}x",
          "{G99546A0-C30E-4398-9C4B-C3A6A2A937E6}"}) {
        EXPECT_FALSE(GuidFromString(bad, parsed)) << bad;
    }
}

}  // namespace
