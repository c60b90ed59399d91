#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/GUtil.h"

// The buffer holds one byte more than GetAllocLen(): a terminator no outside writer can reach,
// so that the text always ends inside the buffer even when a writer fills all it was offered.

GString::GString(std::size_t capacity) : m_buffer(std::max<std::size_t>(capacity, 1) + 1, '\0') {}

GString::GString(const char* text) : GString(std::size_t{1}) {
    *this = text;
}

GString::GString(const GString& other) = default;

GString& GString::operator=(const GString& other) = default;

GString& GString::operator=(const char* text) {
    // Copy first: the text may point into our own buffer.
    const std::string copy = text != nullptr ? text : "";
    if (copy.size() + 1 > GetAllocLen()) m_buffer.assign(copy.size() + 2, '\0');
    std::fill(m_buffer.begin(), m_buffer.end(), '\0');
    std::memcpy(m_buffer.data(), copy.data(), copy.size());
    return *this;
}

GString::~GString() = default;

GString::operator const char*() const {
    return c_str();
}

const char* GString::c_str() const {
    return m_buffer.data();
}

std::size_t GString::GetAllocLen() const {
    return m_buffer.size() - 1;
}

char* GString::GetStringPointer() {
    m_buffer.back() = '\0';
    return m_buffer.data();
}

namespace {

// What `format` makes of `args`, in a buffer of its own with its terminator; empty when the
// format cannot be used.
std::vector<char> Formatted(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0) return {};
    std::vector<char> text(static_cast<std::size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    return text;
}

}  // namespace

void GString::Printf(const char* format, ...) {
    // Formatted aside first: an argument may be this string's own text, which growing the buffer
    // would free and writing into it would overwrite while it is still being read.
    va_list args;
    va_start(args, format);
    const std::vector<char> text = Formatted(format, args);
    va_end(args);
    if (text.empty()) {
        *this = "";
        return;
    }
    if (text.size() > GetAllocLen()) m_buffer.assign(text.size() + 1, '\0');
    std::memcpy(m_buffer.data(), text.data(), text.size());
    m_buffer.back() = '\0';
}
