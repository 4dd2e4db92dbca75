/*
 * Implements the host's free functions, each of which logs itself with its main argument as text
 * before it returns. The contact, signature and chat functions work on the shared host state,
 * while the conversions depend on their arguments alone. Injected faults do not reach these
 * functions; only GetPlatformCore consults the controls, for whether a core is available. The core
 * it hands out is the way to the services, through QueryService.
 */
#include <cstring>
#include <string>

#include "host/services.h"
#include "sim/services/host_state.h"
#include "sim/services/test_control_state.h"
#include "sim/services/utf16.h"
#include "sim/services/vel_core.h"

using vantu::services::CHostState;
using vantu::services::CTestControlState;
using vantu::services::WideString;

namespace Util {
namespace Core {

int GetPlatformCore(IVelCore** core) {
    CTestControlState& controls = CTestControlState::Instance();
    // Logged ahead of the checks, so a call with a null pointer or without an available core shows
    // in the log too.
    controls.LogCall("Util::Core::GetPlatformCore", {});
    if (core == nullptr) {
        return vantu::services::kVelInvalidArg;
    }
    if (!controls.CoreAvailable()) {
        *core = nullptr;
        return kVelFail;
    }
    *core = new vantu::services::CVelCore();
    return kVelOk;
}

}  // namespace Core

namespace Contact {

std::uint32_t GetSelfUin() {
    CTestControlState::Instance().LogCall("Util::Contact::GetSelfUin", {});
    return CHostState::Instance().GetProfile().selfUin;
}

// A user number that is not a contact has the empty nickname.
CVelStringW GetNickname(std::uint32_t uin) {
    CTestControlState::Instance().LogCall("Util::Contact::GetNickname", std::to_string(uin));
    const std::optional<vantu::services::Contact> contact = CHostState::Instance().FindContact(uin);
    // The returned string holds its own copy of the nickname, so it outlives the local contact.
    return contact ? CVelStringW(contact->nickname.c_str()) : CVelStringW();
}

}  // namespace Contact

namespace Misc {

CVelStringW Get32ByteValueAddedSign() {
    CTestControlState::Instance().LogCall("Util::Misc::Get32ByteValueAddedSign", {});
    return CVelStringW(CHostState::Instance().GetProfile().signature.c_str());
}

}  // namespace Misc

namespace ChatSession {

void OpenContactChatSession(std::uint32_t uin, IVelData* /*data*/) {
    CTestControlState::Instance().LogCall("Util::ChatSession::OpenContactChatSession", std::to_string(uin));
    CHostState::Instance().OpenChat(uin);
}

}  // namespace ChatSession

namespace Convert {

// A negative length other than -1, or a null text, converts nothing.
CVelStringW Utf8ToWS(const char* text, int length) {
    std::size_t size = 0;
    if (text != nullptr) {
        size = length == -1 ? std::strlen(text) : length > 0 ? static_cast<std::size_t>(length) : 0;
    }
    // A null text leaves size at 0, so the pointer is not touched.
    const std::string input = size > 0 ? std::string(text, size) : std::string();
    CTestControlState::Instance().LogCall("Util::Convert::Utf8ToWS", input);
    // The result is built from a zero-terminated text, so it ends at the first zero character even
    // when an explicit length reaches past it; the log entry has the whole input.
    return CVelStringW(vantu::services::Utf8ToUtf16(input.data(), input.size()).c_str());
}

CVelStringA Utf8FromWS(const WCHAR* text, int length) {
    std::size_t size = 0;
    if (text != nullptr) {
        // The length counts WCHAR units, not bytes; -1 means up to the terminator.
        size = length == -1 ? std::char_traits<WCHAR>::length(text) : length > 0 ? static_cast<std::size_t>(length) : 0;
    }
    // Converted before logging, because the log keeps texts in UTF-8.
    const std::string output = size > 0 ? vantu::services::Utf16ToUtf8(text, size) : std::string();
    CTestControlState::Instance().LogCall("Util::Convert::Utf8FromWS", output);
    return CVelStringA(output.c_str());
}

CVelStringA UInt32ToStr(std::uint32_t value) {
    const std::string text = std::to_string(value);
    CTestControlState::Instance().LogCall("Util::Convert::UInt32ToStr", text);
    return CVelStringA(text.c_str());
}

// 1 to 10 ASCII digits whose value fits 32 bits; *value is left alone otherwise.
bool StrToUInt32(const char* text, std::uint32_t* value) {
    // A null text is logged as an empty one, since a std::string cannot be made from a null
    // pointer.
    CTestControlState::Instance().LogCall("Util::Convert::StrToUInt32", text != nullptr ? text : "");
    if (text == nullptr || value == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(text);
    // Leading zeros count towards the ten: "0000000007" reads as 7, but one more zero is refused.
    if (length == 0 || length > 10) {
        return false;
    }
    // Ten digits reach at most 9999999999, which 64 bits hold, so the range can be checked once
    // after the loop: 4294967295 passes and 4294967296 does not.
    std::uint64_t result = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // Signs and spaces are refused as well, so "+5" and " 5" both fail.
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        result = result * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (result > 0xFFFFFFFFu) {
        return false;
    }
    *value = static_cast<std::uint32_t>(result);
    return true;
}

}  // namespace Convert
}  // namespace Util
