/*
 * Holds the profile text next to the getinfo reply and the nicknames expected from it, so a change
 * to a contact has to be made in each of these places.
 */
#include "tests/load/load_profile.h"

namespace vantu::load {
namespace {

// The signature decodes to 32 characters; its backslash is escaped once in
// the profile and once more in the getinfo reply.
constexpr std::string_view kProfile = R"json({
  "self": 10001,
  "signature": "9c1e/5b7a\\d2f04e8a6b3c9d1e7f0a2b",
  "contacts": [
    {"uin": 10001, "nickname": "Ada \"Ace\" Quill", "longnickname": "Ada Quill\t\\ front desk \u0001 Köln €"},
    {"uin": 10002, "nickname": "Sam \"Sparky\" Ortiz", "longnickname": "Sam, support"},
    {"uin": 10003, "nickname": "Zoë Brandt 🎈"},
    {"uin": 10004, "nickname": ""}
  ]
})json";

}  // namespace

std::string_view ProfileJson() noexcept { return kProfile; }

std::string ExpectedGetInfoReply() {
    static const std::string reply =
        std::string(R"({"key":"9c1e/5b7a\\d2f04e8a6b3c9d1e7f0a2b",)"
                    R"("longnickname":"Ada Quill\t\\ front desk \u0001 Köln €",)"
                    R"("nickname":"Ada \"Ace\" Quill","uin":"10001"})") +
        '\0';
    return reply;
}

std::string NicknameOf(std::uint32_t uin) {
    switch (uin) {
        case 10001:
            return "Ada \"Ace\" Quill";
        case 10002:
            return "Sam \"Sparky\" Ortiz";
        case 10003:
            return "Zoë Brandt 🎈";
        // 10004 lands here as well, since its nickname in the profile is empty.
        default:
            return "";
    }
}

}  // namespace vantu::load
