// The current OS user as the pipe transport needs it: a security descriptor
// that lets only this user open a pipe, and a check that a process runs as
// this user.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace vantu::ipc {

// Threading: made once by the endpoint in IPCStartup and immutable after;
// any thread may use it.
class UserSecurity {
public:
    // Null when the process token cannot be read.
    [[nodiscard]] static std::unique_ptr<UserSecurity> ForCurrentUser() noexcept;

    UserSecurity(const UserSecurity&) = delete;
    UserSecurity& operator=(const UserSecurity&) = delete;

    // For CreateNamedPipeW and CreateDirectoryW: full access for this user,
    // none for anybody else.
    [[nodiscard]] SECURITY_ATTRIBUTES* attributes() noexcept { return &attributes_; }
    // The user's SID as text, e.g. S-1-5-21-...; it keeps users' pipe names
    // apart.
    [[nodiscard]] const std::wstring& sidText() const noexcept { return sidText_; }
    // False also when the process cannot be opened.
    [[nodiscard]] bool IsProcessOfThisUser(DWORD processId) const noexcept;

private:
    UserSecurity() = default;

    std::unique_ptr<std::uint8_t[]> tokenUser_;  // TOKEN_USER with the SID behind it
    PSID sid_ = nullptr;
    std::unique_ptr<std::uint8_t[]> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    std::wstring sidText_;
};

}  // namespace vantu::ipc
