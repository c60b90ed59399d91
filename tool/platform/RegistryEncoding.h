// The bytes of a settings file as UTF-8 text, and back: the registry text library that gwlink links
// too (each program carries its own copy; they share no code at run time). A file is written back
// in the encoding it was read in.
#pragma once

#include "regtext/RegistryText.h"

namespace fwflash {

using regtext::DecodeRegistryText;
using regtext::EncodeRegistryText;
using regtext::IsRegistryText;
using regtext::RegistryText;

}  // namespace fwflash
