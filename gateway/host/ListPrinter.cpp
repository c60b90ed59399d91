/*
 * Walks a device table and writes each device with its parameters, either as indented text or as
 * one line of JSON. Both printers follow the same path through the table and pass the plug-in's
 * names, infos and values through PluginTextToUtf8 first. The JSON printer then sends each text
 * through JsonString, which escapes it and uses Utf8Length to replace malformed bytes. No state is
 * kept between calls; the caller supplies the stream and the table.
 */
#include "ListPrinter.h"

#include <cstdio>

#include "HostSystem.h"

namespace gwhost {

namespace {

bool IsEnumeration(const Parameter& value) {
    return value.GetType() == PARAM_TYPE_ENUM;
}

// Length of the well-formed UTF-8 sequence at `i`, or 0.
std::size_t Utf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    // Allowed range of the second byte. Some lead bytes narrow it below; later bytes always span
    // 0x80 to 0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
        // would encode a surrogate, which UTF-8 forbids.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
        // pass U+10FFFF, the last code point.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must precede the reads below, which would otherwise run past the end when the text stops
    // inside a sequence.
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Bytes that are not UTF-8 would make the document unreadable; they show as U+FFFD.
            const std::size_t length = Utf8Length(text, i);
            // Just one byte is consumed here, so a sequence cut short gives one U+FFFD for each of
            // its bytes: E2 82 at the end of the text becomes two.
            if (length == 0) {
                out += "\\ufffd";
            } else {
                out.append(text, i, length);
                // The loop's own ++i adds the last step: for the three bytes E2 82 AC, i moves by
                // 2 here and by 1 there.
                i += length - 1;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out.push_back(c);
                }
        }
    }
    return out + "\"";
}

void PrintDeviceList(DeviceTable& table, std::ostream& out) {
    if (table.Count() == 0) {
        out << "no device types (every type is disabled, or the plug-in offers none)\n";
        return;
    }
    for (std::size_t i = 0; i < table.Count(); ++i) {
        DeviceDescription& device = *table.At(i);
        if (i != 0) out << '\n';
        out << PluginTextToUtf8(device.GetName()) << "  " << GuidToString(device.GetGUID()) << '\n';
        out << "  " << PluginTextToUtf8(device.GetInfoText()) << '\n';
        for (std::size_t p = 0; p < device.GetParameterCount(); ++p) {
            const ParameterDesc& desc = *device.GetParameterAt(p);
            const Parameter& value = *desc.GetParameter();
            out << "  " << desc.GetId() << ' ' << PluginTextToUtf8(desc.GetName()) << " = "
                << PluginTextToUtf8(value.GetText());
            // Choices are read for enumeration parameters alone. Such a line looks like "  3 Speed
            // = fast  [0: slow, 1: fast]"; other lines end after the value.
            if (IsEnumeration(value)) {
                const ParameterEnum& choices = value.GetChoices();
                out << "  [";
                for (std::size_t c = 0; c < choices.Count(); ++c) {
                    out << (c != 0 ? ", " : "") << choices.At(c).number << ": "
                        << PluginTextToUtf8(choices.At(c).text);
                }
                out << ']';
            }
            out << '\n';
        }
    }
}

// An empty table still gives a valid document, {"devices":[]}, with no message as in the text
// form. Commas go before every element but the first, so none trails.
void PrintDeviceListJson(DeviceTable& table, std::ostream& out) {
    out << "{\"devices\":[";
    for (std::size_t i = 0; i < table.Count(); ++i) {
        DeviceDescription& device = *table.At(i);
        out << (i != 0 ? "," : "") << "{\"name\":" << JsonString(PluginTextToUtf8(device.GetName()))
            << ",\"info\":" << JsonString(PluginTextToUtf8(device.GetInfoText()))
            << ",\"guid\":" << JsonString(GuidToString(device.GetGUID())) << ",\"parameters\":[";
        for (std::size_t p = 0; p < device.GetParameterCount(); ++p) {
            const ParameterDesc& desc = *device.GetParameterAt(p);
            const Parameter& value = *desc.GetParameter();
            // The id is written unquoted, while the value is always a string, whatever the
            // parameter's type.
            out << (p != 0 ? "," : "") << "{\"id\":" << desc.GetId()
                << ",\"name\":" << JsonString(PluginTextToUtf8(desc.GetName()))
                << ",\"value\":" << JsonString(PluginTextToUtf8(value.GetText()));
            // The "choices" key is left out for other parameter types, so a reader must not expect
            // it.
            if (IsEnumeration(value)) {
                const ParameterEnum& choices = value.GetChoices();
                out << ",\"choices\":[";
                for (std::size_t c = 0; c < choices.Count(); ++c) {
                    out << (c != 0 ? "," : "") << "{\"number\":" << choices.At(c).number
                        << ",\"text\":" << JsonString(PluginTextToUtf8(choices.At(c).text)) << '}';
                }
                out << ']';
            }
            out << '}';
        }
        out << "]}";
    }
    out << "]}\n";
}

}  // namespace gwhost
