// Reading the host program's profile document.
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "sim/services/host_state.h"
#include "sim/services/services_state.h"
#include "sim/services/utf16.h"

namespace vantuhost {
namespace {

constexpr std::size_t kSignatureCharacters = 32;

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

WideString ToWide(const rapidjson::Value& text) { return Utf8ToUtf16(text.GetString(), text.GetStringLength()); }

bool ReadUin(const rapidjson::Value& value, const std::string& where, std::uint32_t* uin, std::string* error) {
    if (!value.IsUint()) {
        *error = where + " must be a whole number from 0 to 4294967295";
        return false;
    }
    *uin = value.GetUint();
    return true;
}

bool ReadContact(const rapidjson::Value& value, const std::string& where, Contact* contact, std::string* error) {
    if (!value.IsObject()) {
        *error = where + " must be an object";
        return false;
    }
    bool haveUin = false;
    bool haveNickname = false;
    for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
        const std::string name(member->name.GetString(), member->name.GetStringLength());
        const std::string memberWhere = where + ".\"" + name + "\"";
        if (name == "uin" && !haveUin) {
            if (!ReadUin(member->value, memberWhere, &contact->uin, error)) {
                return false;
            }
            haveUin = true;
        } else if ((name == "nickname" && !haveNickname) || (name == "longnickname" && !contact->longNickname)) {
            if (!member->value.IsString()) {
                *error = memberWhere + " must be a string";
                return false;
            }
            if (name == "nickname") {
                contact->nickname = ToWide(member->value);
                haveNickname = true;
            } else {
                contact->longNickname = ToWide(member->value);
            }
        } else if (name == "uin" || name == "nickname" || name == "longnickname") {
            *error = memberWhere + " is given twice";
            return false;
        } else {
            *error = memberWhere + " is not a contact member (uin, nickname, longnickname)";
            return false;
        }
    }
    if (!haveUin || !haveNickname) {
        *error = where + " needs \"" + (haveUin ? "nickname" : "uin") + "\"";
        return false;
    }
    return true;
}

bool ReadContacts(const rapidjson::Value& value, std::vector<Contact>* contacts, std::string* error) {
    if (!value.IsArray()) {
        *error = "\"contacts\" must be an array";
        return false;
    }
    std::set<std::uint32_t> seen;
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
        const std::string where = "\"contacts\"[" + std::to_string(i) + "]";
        Contact contact;
        if (!ReadContact(value[i], where, &contact, error)) {
            return false;
        }
        if (!seen.insert(contact.uin).second) {
            *error = where + ": user number " + std::to_string(contact.uin) + " is listed twice";
            return false;
        }
        contacts->push_back(std::move(contact));
    }
    return true;
}

}  // namespace

bool ParseProfile(std::string_view json, Profile* profile, std::string* error) noexcept {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseValidateEncodingFlag>(json.data(), json.size());
    if (document.HasParseError()) {
        *error = "not valid JSON at byte " + std::to_string(document.GetErrorOffset()) + ": " +
                 rapidjson::GetParseError_En(document.GetParseError());
        return false;
    }
    if (!document.IsObject()) {
        *error = "the profile must be a JSON object";
        return false;
    }
    Profile parsed;
    std::set<std::string> seen;
    for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
        const std::string name(member->name.GetString(), member->name.GetStringLength());
        const std::string where = "\"" + name + "\"";
        if (!seen.insert(name).second) {
            *error = where + " is given twice";
            return false;
        }
        if (name == "self") {
            if (!ReadUin(member->value, where, &parsed.selfUin, error)) {
                return false;
            }
        } else if (name == "signature") {
            if (!member->value.IsString() || CountCharacters(member->value) != kSignatureCharacters) {
                *error = where + " must be a string of exactly 32 characters";
                return false;
            }
            parsed.signature = ToWide(member->value);
        } else if (name == "contacts") {
            if (!ReadContacts(member->value, &parsed.contacts, error)) {
                return false;
            }
        } else {
            *error = where + " is not a profile member (self, signature, contacts)";
            return false;
        }
    }
    for (const char* required : {"self", "signature"}) {
        if (seen.count(required) == 0) {
            *error = std::string("the profile needs \"") + required + "\"";
            return false;
        }
    }
    *profile = std::move(parsed);
    return true;
}

bool LoadProfile(const std::string& path, std::string* error) noexcept {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "profile " + path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        *error = "profile " + path + ": cannot be read";
        return false;
    }
    Profile profile;
    std::string problem;
    if (!ParseProfile(text.str(), &profile, &problem)) {
        *error = "profile " + path + ": " + problem;
        return false;
    }
    CServicesState::Instance().SetProfile(std::move(profile));
    return true;
}

}  // namespace vantuhost
