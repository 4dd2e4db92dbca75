/*
 * Builds security attributes whose access list has a single entry, full access for the current
 * user, and compares other processes' users with that one. ReadTokenUser serves both jobs. The
 * parts point at each other: the attributes at the descriptor, the descriptor at the access list,
 * and sid_ into the token buffer, so they must live and stay in place together.
 */
#include "sim/ipc/win/user_security.h"

#include <sddl.h>

#include "sim/ipc/win/os_handle.h"

namespace vantu::ipc {
namespace {

// The buffer starts with a TOKEN_USER whose Sid points further into the same buffer, so the SID is
// valid only as long as the buffer.
std::unique_ptr<std::uint8_t[]> ReadTokenUser(HANDLE process) noexcept {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) {
        return nullptr;
    }
    const UniqueHandle token(raw);
    DWORD size = 0;
    (void)::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    // The call above has no buffer and is expected to fail; it is made for the size alone.
    if (size == 0) {
        return nullptr;
    }
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
    if (buffer == nullptr || !::GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) {
        return nullptr;
    }
    return buffer;
}

}  // namespace

std::unique_ptr<UserSecurity> UserSecurity::ForCurrentUser() noexcept {
    std::unique_ptr<UserSecurity> security(new (std::nothrow) UserSecurity());
    if (security == nullptr) {
        return nullptr;
    }
    security->tokenUser_ = ReadTokenUser(::GetCurrentProcess());
    if (security->tokenUser_ == nullptr) {
        return nullptr;
    }
    security->sid_ = reinterpret_cast<TOKEN_USER*>(security->tokenUser_.get())->User.Sid;

    // ACCESS_ALLOWED_ACE already includes the first 4 bytes of the SID, so the sum has 4 to spare:
    // 8 + 12 + 28 = 48 for a 28-byte SID.
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(security->sid_);
    security->acl_.reset(new (std::nothrow) std::uint8_t[aclSize]);
    auto* acl = reinterpret_cast<ACL*>(security->acl_.get());
    if (acl == nullptr || !::InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, security->sid_) ||
        !::InitializeSecurityDescriptor(&security->descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&security->descriptor_, TRUE, acl, FALSE)) {
        return nullptr;
    }
    security->attributes_.nLength = sizeof(security->attributes_);
    security->attributes_.lpSecurityDescriptor = &security->descriptor_;
    security->attributes_.bInheritHandle = FALSE;

    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(security->sid_, &text)) {
        return nullptr;
    }
    // Copied first, since the text belongs to LocalAlloc memory that is freed next.
    security->sidText_ = text;
    ::LocalFree(text);
    return security;
}

bool UserSecurity::IsProcessOfThisUser(DWORD processId) const noexcept {
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process.valid()) {
        return false;
    }
    const auto other = ReadTokenUser(process.get());
    return other != nullptr && ::EqualSid(reinterpret_cast<TOKEN_USER*>(other.get())->User.Sid, sid_);
}

}  // namespace vantu::ipc
