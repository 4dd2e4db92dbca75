// UTF-8 and UTF-16 conversions of the stand-in host. Neither fails: what cannot
// be decoded becomes U+FFFD, as the host's own conversions do without their
// strict flag.
#pragma once

#include <cstddef>
#include <string>

#include "sim/services/host_program_api.h"

namespace vantu::services {

// Each ill-formed sequence (a stray continuation byte, an overlong form, an
// encoded surrogate, a value past U+10FFFF, a sequence cut short) becomes one
// U+FFFD per maximal subpart, so valid text after it is kept.
WideString Utf8ToUtf16(const char* text, std::size_t length);

// A surrogate without its partner becomes U+FFFD.
std::string Utf16ToUtf8(const WCHAR* text, std::size_t length);

}  // namespace vantu::services
