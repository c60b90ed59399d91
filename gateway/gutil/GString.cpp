#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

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

void GString::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (needed < 0) {
        va_end(again);
        *this = "";
        return;
    }
    const std::size_t length = static_cast<std::size_t>(needed);
    if (length + 1 > GetAllocLen()) m_buffer.assign(length + 2, '\0');
    std::vsnprintf(m_buffer.data(), length + 1, format, again);
    va_end(again);
    m_buffer.back() = '\0';
}
