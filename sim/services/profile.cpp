// Reading the host program's profile document.
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "sim/services/host_program_api.h"
#include "sim/services/host_state.h"
#include "sim/services/utf16.h"

namespace vantu::services {
namespace {

constexpr std::size_t kSignatureCharacters = 32;

// A profile is a handful of users; anything near this size is a mistake.
constexpr std::size_t kMaxProfileBytes = 1 << 20;

// The profile nests three deep (object, "contacts", contact); the limit keeps
// the reader's recursion far from the end of the stack.
constexpr int kMaxNesting = 8;

// getinfo carries a nickname and a long nickname, and the JSON writer turns a
// byte into at most six ("\u00XX"): two texts at this limit fill 768 KiB,
// which leaves the reply well inside the IPC library's 1 MiB payload.
constexpr std::size_t kMaxTextBytes = 64 * 1024;
static_assert(2 * 6 * kMaxTextBytes + 4096 <= (1u << 20), "a getinfo reply must fit one message");

// The deepest nesting of arrays and objects in the text, read as JSON reads
// strings, up to the first byte past the limit; *where is that byte's offset.
// Checked before parsing because the reader recurses once per level.
bool NestsTooDeep(std::string_view json, std::size_t* where) noexcept {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) {
                *where = i;
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}


// Characters, not bytes or UTF-16 units: the text is valid UTF-8 by now.
std::size_t CountCharacters(const rapidjson::Value& text) {
    std::size_t count = 0;
    const char* bytes = text.GetString();
    for (rapidjson::SizeType i = 0; i < text.GetStringLength(); ++i) {
        if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// A member name from the file as the error names it: quoted, control bytes
// and quotes escaped so the refusal stays one line, and cut short so a long
// name cannot bury the reason.
std::string QuotedName(const std::string& name) {
    constexpr std::size_t kShownBytes = 64;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (std::size_t i = 0; i < name.size() && i < kShownBytes; ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7F || byte == '"' || byte == '\\') {
            quoted += "\\x";
            quoted += kHex[byte >> 4];
            quoted += kHex[byte & 0xF];
        } else {
            quoted += static_cast<char>(byte);
        }
    }
    if (name.size() > kShownBytes) {
        quoted += "...";
    }
    return quoted + "\"";
}

WideString Utf16FromJson(const rapidjson::Value& text) {
    return Utf8ToUtf16(text.GetString(), text.GetStringLength());
}

template <typename Value>
using ProfileRead = base::Result<Value, ServicesFailure>;

ServicesError Invalid(std::string message) { return {ServicesFailure::kProfileInvalid, std::move(message)}; }

ProfileRead<WideString> ReadText(const rapidjson::Value& value, const std::string& where) {
    if (!value.IsString()) {
        return Invalid(where + " must be a string");
    }
    if (value.GetStringLength() > kMaxTextBytes) {
        return Invalid(where + " is " + std::to_string(value.GetStringLength()) +
                       " bytes long; a text may have at most " + std::to_string(kMaxTextBytes) +
                       " bytes, so that every reply fits one IPC message");
    }
    return Utf16FromJson(value);
}

ProfileRead<std::uint32_t> ReadUin(const rapidjson::Value& value, const std::string& where) {
    if (!value.IsUint()) {
        return Invalid(where + " must be a whole number from 0 to 4294967295");
    }
    return value.GetUint();
}

ProfileRead<Contact> ReadContact(const rapidjson::Value& value, const std::string& where) {
    if (!value.IsObject()) {
        return Invalid(where + " must be an object");
    }
    Contact contact;
    bool haveUin = false;
    bool haveNickname = false;
    for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
        const std::string name(member->name.GetString(), member->name.GetStringLength());
        const std::string memberWhere = where + "." + QuotedName(name);
        if (name == "uin" && !haveUin) {
            ProfileRead<std::uint32_t> uin = ReadUin(member->value, memberWhere);
            if (!uin) {
                return uin.error();
            }
            contact.uin = *uin;
            haveUin = true;
        } else if ((name == "nickname" && !haveNickname) || (name == "longnickname" && !contact.longNickname)) {
            ProfileRead<WideString> text = ReadText(member->value, memberWhere);
            if (!text) {
                return text.error();
            }
            if (name == "nickname") {
                contact.nickname = std::move(*text);
                haveNickname = true;
            } else {
                contact.longNickname = std::move(*text);
            }
        } else if (name == "uin" || name == "nickname" || name == "longnickname") {
            return Invalid(memberWhere + " is given twice");
        } else {
            return Invalid(memberWhere + " is not a contact member (uin, nickname, longnickname)");
        }
    }
    if (!haveUin || !haveNickname) {
        return Invalid(where + " needs \"" + (haveUin ? "nickname" : "uin") + "\"");
    }
    return contact;
}

ProfileRead<std::vector<Contact>> ReadContacts(const rapidjson::Value& value) {
    if (!value.IsArray()) {
        return Invalid("\"contacts\" must be an array");
    }
    std::vector<Contact> contacts;
    std::set<std::uint32_t> seen;
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
        const std::string where = "\"contacts\"[" + std::to_string(i) + "]";
        ProfileRead<Contact> contact = ReadContact(value[i], where);
        if (!contact) {
            return contact.error();
        }
        if (!seen.insert(contact->uin).second) {
            return Invalid(where + ": user number " + std::to_string(contact->uin) + " is listed twice");
        }
        contacts.push_back(std::move(*contact));
    }
    return contacts;
}

// The members of the profile object, each once, the required ones present.
ProfileRead<Profile> ReadProfile(const rapidjson::Document& document) {
    Profile parsed;
    std::set<std::string> seen;
    for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
        const std::string name(member->name.GetString(), member->name.GetStringLength());
        const std::string where = QuotedName(name);
        if (!seen.insert(name).second) {
            return Invalid(where + " is given twice");
        }
        if (name == "self") {
            ProfileRead<std::uint32_t> uin = ReadUin(member->value, where);
            if (!uin) {
                return uin.error();
            }
            parsed.selfUin = *uin;
        } else if (name == "signature") {
            if (!member->value.IsString() || CountCharacters(member->value) != kSignatureCharacters) {
                return Invalid(where + " must be a string of exactly 32 characters");
            }
            parsed.signature = Utf16FromJson(member->value);
        } else if (name == "contacts") {
            ProfileRead<std::vector<Contact>> contacts = ReadContacts(member->value);
            if (!contacts) {
                return contacts.error();
            }
            parsed.contacts = std::move(*contacts);
        } else {
            return Invalid(where + " is not a profile member (self, signature, contacts)");
        }
    }
    for (const char* required : {"self", "signature"}) {
        if (seen.count(required) == 0) {
            return Invalid(std::string("the profile needs \"") + required + "\"");
        }
    }
    return parsed;
}

}  // namespace

base::Result<Profile, ServicesFailure> ParseProfile(std::string_view json) noexcept {
    if (json.size() > kMaxProfileBytes) {
        return Invalid("the profile is " + std::to_string(json.size()) + " bytes; it may have at most " +
                       std::to_string(kMaxProfileBytes));
    }
    if (std::size_t where = 0; NestsTooDeep(json, &where)) {
        return Invalid("arrays and objects nest more than " + std::to_string(kMaxNesting) + " deep at byte " +
                       std::to_string(where));
    }
    rapidjson::Document document;
    document.Parse<rapidjson::kParseValidateEncodingFlag>(json.data(), json.size());
    if (document.HasParseError()) {
        return Invalid("not valid JSON at byte " + std::to_string(document.GetErrorOffset()) + ": " +
                       rapidjson::GetParseError_En(document.GetParseError()));
    }
    if (!document.IsObject()) {
        return Invalid("the profile must be a JSON object");
    }
    return ReadProfile(document);
}

std::optional<ServicesError> LoadProfile(const std::string& path) noexcept {
    const auto unreadable = [&path](const std::string& problem) {
        return ServicesError{ServicesFailure::kProfileUnreadable, "profile " + path + ": " + problem};
    };
    // Only a regular file: a FIFO would hold the host forever, a device such
    // as /dev/zero never end.
    std::error_code failure;
    const std::filesystem::file_status status = std::filesystem::status(path, failure);
    if (failure) {
        return unreadable("cannot be read: " + failure.message());
    }
    if (!std::filesystem::is_regular_file(status)) {
        const char* kind = std::filesystem::is_directory(status) ? "a folder"
                           : std::filesystem::is_fifo(status)    ? "a FIFO"
                           : std::filesystem::is_character_file(status) || std::filesystem::is_block_file(status)
                               ? "a device"
                               : "not a regular file";
        return unreadable(std::string("is ") + kind + "; give a JSON file");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return unreadable(std::string("cannot be read: ") + std::strerror(errno));
    }
    // One byte past the limit tells a file that is too long, however it grew.
    std::string text(kMaxProfileBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad()) {
        return unreadable("cannot be read");
    }
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxProfileBytes) {
        return ServicesError{ServicesFailure::kProfileInvalid,
                             "profile " + path + ": is larger than " + std::to_string(kMaxProfileBytes) +
                                 " bytes (1 MiB), the most a profile may have"};
    }
    base::Result<Profile, ServicesFailure> profile = ParseProfile(text);
    if (!profile) {
        return ServicesError{profile.error().code, "profile " + path + ": " + profile.error().message};
    }
    CHostState::Instance().SetProfile(std::move(*profile));
    return std::nullopt;
}

}  // namespace vantu::services
