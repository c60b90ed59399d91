// The program keeps text in UTF-8; Windows takes and gives UTF-16. Conversions at the border,
// and the system's own words for an error code.
#pragma once

#include <string>
#include <string_view>

namespace fwflash {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's message for an error code (GetLastError, WSAGetLastError), without its line end.
std::string SystemErrorText(unsigned long code);

}  // namespace fwflash
