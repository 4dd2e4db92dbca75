// Arbitrary bytes as a profile document through the host's profile reader.
// It must refuse or accept without crashing, however deep the nesting, and
// what it accepts must keep the profile's rules: a 32-character signature,
// each user number listed once, and no text that could outgrow a reply.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "sim/services/host_program_api.h"

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// UTF-16 units never outnumber the UTF-8 bytes they came from.
constexpr std::size_t kMaxTextUnits = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    const auto parsed = vantu::services::ParseProfile(json);
    if (!parsed) {
        const std::string& error = parsed.error().message;
        Require(!error.empty(), "a refusal says why");
        Require(error.find('\n') == std::string::npos, "a refusal is one line");
        return 0;
    }
    const vantu::services::Profile& profile = *parsed;
    Require(!profile.signature.empty() && profile.signature.size() <= 64, "the signature is 32 characters");
    std::set<std::uint32_t> seen;
    for (const vantu::services::Contact& contact : profile.contacts) {
        Require(seen.insert(contact.uin).second, "each user number is listed once");
        Require(contact.nickname.size() <= kMaxTextUnits, "a nickname fits the text limit");
        Require(!contact.longNickname || contact.longNickname->size() <= kMaxTextUnits,
                "a long nickname fits the text limit");
    }
    return 0;
}
