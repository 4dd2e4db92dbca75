// The profile the load run gives vantu-host, and the replies it must produce
// from it. The expected texts are written out by hand rather than computed, so
// that they check the host's JSON and string handling instead of echoing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantu::load {

inline constexpr std::uint32_t kSelfUin = 10001;

// The profile file's contents: the signed-in user and three contacts whose
// names need JSON escapes, non-ASCII text and a character beyond 16 bits.
[[nodiscard]] std::string_view ProfileJson() noexcept;

// The exact bytes of every getinfo reply, terminating NUL included.
[[nodiscard]] std::string ExpectedGetInfoReply();

// The nickname a contact's getnickname reply carries (without its NUL);
// every user number that is not a contact has the empty nickname.
[[nodiscard]] std::string NicknameOf(std::uint32_t uin);

// The user numbers of the profile's contacts, for picking one at random.
inline constexpr std::uint32_t kContactUins[] = {10001, 10002, 10003, 10004};

}  // namespace vantu::load
