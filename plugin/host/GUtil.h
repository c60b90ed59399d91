// The gateway host's utility library (GUtil), as the plug-in uses it: device descriptions and
// their parameters, the host's device table, a text buffer class and the byte-order helper.
// The library is shared by the host and every driver; descriptions pass between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The library's interface as a Windows DLL exports it (and its users import it); nothing elsewhere.
#if defined(_WIN32) && defined(GUTIL_BUILDING)
#define GUTIL_API __declspec(dllexport)
#elif defined(_WIN32)
#define GUTIL_API __declspec(dllimport)
#else
#define GUTIL_API
#endif

// The platform's GUID layout: a 32-bit, two 16-bit and eight 8-bit fields, in memory order. On
// Windows it is the system's own GUID and IsEqualGUID, so that a file may include this header and
// <windows.h> together, as a host's code does; elsewhere the same layout is declared here.
#if defined(_WIN32)
#include <guiddef.h>
#else
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
// Two GUIDs are equal when their 16 bytes are equal.
GUTIL_API bool IsEqualGUID(const GUID& a, const GUID& b);
#endif
static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes in memory order");
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
GUTIL_API std::string GuidToString(const GUID& guid);
// Parses the braced form (braces optional); false on anything else.
GUTIL_API bool GuidFromString(const char* text, GUID& out);

// Parameter types of the library. 0 asks GetParameterById for any type.
inline constexpr std::uint32_t PARAM_TYPE_ANY = 0;
inline constexpr std::uint32_t PARAM_TYPE_TEXT = 10;
inline constexpr std::uint32_t PARAM_TYPE_ENUM = 15;
inline constexpr std::uint32_t PARAM_TYPE_WORD = 17;  // 16-bit unsigned number

// A growable text buffer with a fixed allocation that outside writers (a registry read) may fill
// up to GetAllocLen() bytes, terminator included.
class GUTIL_API GString {
  public:
    explicit GString(std::size_t capacity = 260);
    GString(const char* text);  // NOLINT(google-explicit-constructor): used like a string
    GString(const GString& other);
    GString& operator=(const GString& other);
    GString& operator=(const char* text);
    ~GString();

    operator const char*() const;  // NOLINT(google-explicit-constructor)
    const char* c_str() const;
    std::size_t GetAllocLen() const;
    // Writable buffer of GetAllocLen() bytes; the text ends at the first zero byte, and the
    // last byte is always kept zero.
    char* GetStringPointer();
    // Formats into the buffer, growing it as needed.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  private:
    std::vector<char> m_buffer;
};

// An ordered list of (number, text) pairs for an enumeration parameter.
class GUTIL_API ParameterEnum {
  public:
    struct Entry {
        std::uint32_t number;
        std::string text;
    };

    ParameterEnum();
    ~ParameterEnum();
    void Clear();
    void AddValue(std::uint32_t number, const char* text);
    std::size_t Count() const;
    const Entry& At(std::size_t index) const;
    // Index of the first entry with that text, or -1.
    long Find(const char* text) const;

  private:
    std::vector<Entry> m_entries;
};

// The current value of a parameter. What SetValue accepts depends on the type:
// an enumeration selects the entry with that text, a text parameter takes the text whole,
// a 16-bit number parses a decimal 0..65535. Text that does not fit leaves the value as it was.
class GUTIL_API Parameter {
  public:
    Parameter(std::uint32_t type, const ParameterEnum* choices);
    Parameter(const Parameter& other);
    Parameter& operator=(const Parameter& other);
    virtual ~Parameter();

    // Returns 1 when the value was taken, 0 when it was refused and the old value stays.
    virtual int SetValue(const char* text);
    int SetStringValue(const char* text);
    void SetNumber(std::uint32_t number);

    std::uint32_t GetType() const;
    // Enumeration: the chosen entry's number; 16-bit number: the value; text: 0.
    std::uint32_t GetNumber() const;
    // Text: the text; enumeration: the chosen entry's text; number: its decimal form.
    std::string GetText() const;
    // Enumeration: index of the chosen entry, -1 when none is chosen.
    long GetChoiceIndex() const;
    const ParameterEnum& GetChoices() const;

    bool operator==(const Parameter& other) const;
    bool operator!=(const Parameter& other) const { return !(*this == other); }

  private:
    std::uint32_t m_type;
    ParameterEnum m_choices;
    long m_choice = -1;
    std::uint32_t m_number = 0;
    std::string m_text;
};

class GUTIL_API ParameterDesc {
  public:
    // An enumeration over the given (copied) list; text is the description text.
    ParameterDesc(std::uint32_t id, const char* name, const ParameterEnum* choices, const char* text);
    // A text (10) or 16-bit number (17) parameter.
    ParameterDesc(std::uint32_t id, const char* name, std::uint32_t type, const char* text);
    ParameterDesc(const ParameterDesc& other);
    ParameterDesc& operator=(const ParameterDesc& other);
    ~ParameterDesc();

    std::uint32_t GetId() const;
    std::uint32_t GetType() const;
    const char* GetName() const;
    const char* GetDescriptionText() const;
    Parameter* GetParameter();
    const Parameter* GetParameter() const;

    // Non-zero when the two descriptors' current values differ.
    int operator!=(const ParameterDesc& other) const;

  private:
    std::uint32_t m_id;
    std::string m_name;
    std::string m_text;
    Parameter m_value;
};

// Flag of a description that a driver sets while its device is open.
inline constexpr std::uint32_t DEVICE_FLAG_OPEN = 4;

class GUTIL_API DeviceDescription {
  public:
    DeviceDescription(const char* name = nullptr, const char* infoText = nullptr,
                      const char* projectName = nullptr);
    DeviceDescription(const DeviceDescription& other);
    DeviceDescription& operator=(const DeviceDescription& other);
    ~DeviceDescription();

    void SetName(const char* name);
    void SetInfoText(const char* text);
    void SetProjectName(const char* name);
    void SetGUID(const GUID& guid);
    const char* GetName() const;
    const char* GetInfoText() const;
    const char* GetProjectName() const;
    const GUID& GetGUID() const;

    // Keeps a copy; the caller keeps and destroys its descriptor.
    void AddParameter(const ParameterDesc* desc);
    // The descriptor with that id (and type, unless type is PARAM_TYPE_ANY), or null.
    ParameterDesc* GetParameterById(std::uint32_t id, std::uint32_t type);
    std::size_t GetParameterCount() const;
    ParameterDesc* GetParameterAt(std::size_t index);

    void SetFlags(std::uint32_t mask, bool on);
    std::uint32_t GetFlags() const;
    // User DWords per channel that the host may set through a driver.
    std::uint32_t GetNumOfDWords() const;
    void SetNumOfDWords(std::uint32_t count);

  private:
    std::string m_name;
    std::string m_info;
    std::string m_project;
    GUID m_guid{};
    std::vector<ParameterDesc> m_params;
    std::uint32_t m_flags = 0;
    std::uint32_t m_numDWords = 0;
};

// The host's list of device types offered by its plug-ins; keeps its own copies.
class GUTIL_API DeviceTable {
  public:
    DeviceTable();
    ~DeviceTable();
    void AddDevice(const DeviceDescription* desc);
    std::size_t Count() const;
    DeviceDescription* At(std::size_t index);

  private:
    std::vector<DeviceDescription> m_devices;
};

// With a non-zero flag, turns a 2- or 4-byte field between the machine's byte order and
// Motorola order (most significant byte first), in place; with 0, or any other size, leaves it.
GUTIL_API void GUtilSwap(std::uint32_t flag, void* data, std::uint32_t size);
