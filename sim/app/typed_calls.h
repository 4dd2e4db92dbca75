// The five typed calls: the URL each sends, built and checked here, and what
// its reply must be, read here, so that no app builds or escapes a URL by
// hand. Stored values are JSON texts (a text as a JSON string), so that the
// reply to getappconfig is valid JSON and every binding reads what another
// stored.
//
// Threading: the readers and URL builders are pure; the calls may be made
// from any thread, as AppSession's members are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/app/app_session.h"

namespace vantu::app {

// The scheme, host and segment in front of each typed call's method.
inline constexpr std::string_view kTypedUrlPrefix = "app://vantu/app/";

struct UserInfo {
    std::string key;
    std::string longnickname;
    std::string nickname;
    std::string uin;
};

using StoredField = std::pair<std::string_view, std::string_view>;

[[nodiscard]] Outcome<std::string> NicknameUrl(std::string_view uin);
[[nodiscard]] Outcome<std::string> OpenChatUrl(std::string_view uin);
// Each value as its JSON string.
[[nodiscard]] Outcome<std::string> SetAppConfigUrl(const std::vector<StoredField>& fields);
[[nodiscard]] Outcome<std::string> GetAppConfigUrl(std::string_view name);

// VANTU_BAD_REPLY with what is wrong, unless the reply is what its request
// gets: a JSON object with the four text members and one NUL behind it; a
// text with one NUL behind it; {"succeed":true} or {"succeed":false}; the
// field's JSON value in {"succeed":true,"<name>":...}, or {"succeed":false}
// for a field that holds nothing.
[[nodiscard]] Outcome<UserInfo> ReadUserInfo(std::string_view reply);
[[nodiscard]] Outcome<std::string> ReadNickname(std::string_view reply);
[[nodiscard]] Outcome<bool> ReadStored(std::string_view reply);
// A JSON string gives its text; any other JSON value its JSON text.
[[nodiscard]] Outcome<std::optional<std::string>> ReadStoredValue(std::string_view name, std::string_view reply);

[[nodiscard]] Outcome<UserInfo> GetInfo(AppSession& session, const Deadline& deadline);
[[nodiscard]] Outcome<std::string> GetNickname(AppSession& session, std::string_view uin, const Deadline& deadline);
[[nodiscard]] std::optional<Failure> OpenChatWindow(AppSession& session, std::string_view uin);
[[nodiscard]] Outcome<bool> SetAppConfig(AppSession& session, const std::vector<StoredField>& fields,
                                         const Deadline& deadline);
// One request per name, all in flight at once.
[[nodiscard]] Outcome<std::vector<std::optional<std::string>>> GetAppConfig(AppSession& session,
                                                                          const std::vector<std::string_view>& names,
                                                                          const Deadline& deadline);

}  // namespace vantu::app
