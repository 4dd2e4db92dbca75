/*
 * Checks how a JSON profile becomes the host's user and contacts. ParseProfile is tested on text
 * alone: what it accepts, and which message it gives for each kind of bad document. LoadProfile is
 * tested on real files, where a good one changes what Util::Contact answers and a bad one must
 * leave the old user in place. Document builds most of the JSON, so that a case spells out only
 * the members it is about.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "sim/services/host_program_api.h"
#include "tests/unit/sim/services/services_fixture.h"

namespace vantu::services {
namespace {

// Exactly 32 characters, the length a profile's signature must have.
const char* const kSignature = "0123456789abcdef0123456789abcdef";

// The members go in right after the signature, so a non-empty argument has to begin with its own
// comma. An empty one gives the smallest valid profile.
std::string Document(const std::string& members) {
    return std::string("{\"self\": 10001, \"signature\": \"") + kSignature + "\"" + members + "}";
}

TEST(ParseProfile, ReadsUserSignatureAndContacts) {
    // In the raw string the backslashes reach the parser as they stand, so it is the JSON escapes
    // that get decoded here and not C++ ones.
    const auto parsed = ParseProfile(Document(R"(, "contacts": [
        {"uin": 10001, "nickname": "Me \"quoted\"", "longnickname": "caf\u00e9"},
        {"uin": 4294967295, "nickname": ""}])"));
    ASSERT_TRUE(parsed) << parsed.error().message;
    const Profile& profile = *parsed;
    EXPECT_EQ(profile.selfUin, 10001u);
    EXPECT_EQ(profile.signature, W(u"0123456789abcdef0123456789abcdef"));
    ASSERT_EQ(profile.contacts.size(), 2u);
    EXPECT_EQ(profile.contacts[0].uin, 10001u);
    EXPECT_EQ(profile.contacts[0].nickname, W(u"Me \"quoted\""));
    EXPECT_EQ(profile.contacts[0].longNickname, W(u"caf\u00E9"));
    // The second contact sits at the edges: the largest 32-bit number, an empty nickname, which is
    // allowed, and no long nickname, which stays nullopt.
    EXPECT_EQ(profile.contacts[1].uin, 4294967295u);
    EXPECT_EQ(profile.contacts[1].longNickname, std::nullopt);
}

TEST(ParseProfile, SignatureCountsCharactersNotBytes) {
    // One two-byte letter and 31 times x make 32 characters in 33 bytes, so a check that counted
    // bytes would refuse this.
    const std::string accented = "{\"self\": 1, \"signature\": \"\xC3\xA9" + std::string(31, 'x') + "\"}";
    const auto parsed = ParseProfile(accented);
    EXPECT_TRUE(parsed) << parsed.error().message;
}

TEST(ParseProfile, RefusesBadDocumentsSayingWhatIsWrong) {
    struct Case {
        const char* name;
        std::string json;
        std::string error;
    };
    // Each error is only a part of the expected message. Names from the document are quoted with
    // line ends and quotes escaped, so a name holding a newline shows \x0a, and a name of 100
    // characters is cut to 64 followed by three dots. Member names are matched by exact case,
    // which is why Contacts and longNickname are refused, and contacts are counted from 0.
    const Case cases[] = {
        {"not JSON", "{\"self\": 1,", "not valid JSON at byte"},
        {"empty", "", "not valid JSON at byte 0"},
        {"invalid UTF-8", Document(", \"contacts\": [{\"uin\": 1, \"nickname\": \"\xC3\"}]"), "not valid JSON"},
        {"not an object", "[]", "must be a JSON object"},
        {"no self", std::string("{\"signature\": \"") + kSignature + "\"}", "needs \"self\""},
        {"no signature", "{\"self\": 1}", "needs \"signature\""},
        {"negative self", std::string("{\"self\": -1, \"signature\": \"") + kSignature + "\"}",
         "\"self\" must be a whole number"},
        {"self too big", std::string("{\"self\": 4294967296, \"signature\": \"") + kSignature + "\"}",
         "\"self\" must be a whole number"},
        {"self as text", std::string("{\"self\": \"1\", \"signature\": \"") + kSignature + "\"}",
         "\"self\" must be a whole number"},
        {"short signature", "{\"self\": 1, \"signature\": \"abc\"}", "exactly 32 characters"},
        {"unknown member", Document(", \"Contacts\": []"), "\"Contacts\" is not a profile member"},
        {"repeated member", Document(", \"self\": 2"), "\"self\" is given twice"},
        {"contacts not an array", Document(", \"contacts\": {}"), "\"contacts\" must be an array"},
        {"contact not an object", Document(", \"contacts\": [1]"), "\"contacts\"[0] must be an object"},
        {"contact without uin", Document(", \"contacts\": [{\"nickname\": \"a\"}]"), "\"contacts\"[0] needs \"uin\""},
        {"contact without nickname", Document(", \"contacts\": [{\"uin\": 1}]"), "needs \"nickname\""},
        {"misspelt contact member", Document(", \"contacts\": [{\"uin\": 1, \"nickname\": \"a\", \"longNickname\": \"b\"}]"),
         "\"contacts\"[0].\"longNickname\" is not a contact member"},
        {"nickname not text", Document(", \"contacts\": [{\"uin\": 1, \"nickname\": 5}]"),
         "\"contacts\"[0].\"nickname\" must be a string"},
        {"member name with a line end", Document(", \"co\\nntacts\": []"),
         "\"co\\x0antacts\" is not a profile member"},
        {"contact member name with a quote", Document(", \"contacts\": [{\"ui\\\"n\": 1}]"),
         "\"contacts\"[0].\"ui\\x22n\" is not a contact member"},
        {"long member name", Document(", \"" + std::string(100, 'x') + "\": 1"),
         "\"" + std::string(64, 'x') + "...\" is not a profile member"},
        {"same contact twice",
         Document(", \"contacts\": [{\"uin\": 1, \"nickname\": \"a\"}, {\"uin\": 1, \"nickname\": \"b\"}]"),
         "\"contacts\"[1]: user number 1 is listed twice"},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseProfile(c.json);
        // Stops here if the document was accepted, since there is no error to read in that case.
        ASSERT_FALSE(parsed) << c.name;
        const std::string& error = parsed.error().message;
        EXPECT_EQ(parsed.error().code, ServicesFailure::kProfileInvalid) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        // The name with a line end in the table would break this if it were quoted raw.
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.name << ": a refusal is one line: " << error;
    }
}

// Each test writes its profile into a folder of its own, so tests run at once
// (or two checkouts tested at once) never read each other's file.
class LoadProfileTest : public ServicesTest {
protected:
    // The base class goes first, so the host state is fresh and the live objects are counted
    // before a test loads anything.
    void SetUp() override {
        ServicesTest::SetUp();
        const std::filesystem::path base = std::filesystem::u8path(::testing::TempDir());
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 100 && m_folder.empty(); ++attempt) {
            const std::filesystem::path candidate = base / ("vantuhost-profile-" + std::to_string(random()));
            std::error_code failed;
            // create_directory returns true only when it made the folder itself. A name that is
            // already taken gives false, and the loop draws another, up to 100 times.
            if (std::filesystem::create_directory(candidate, failed)) {
                m_folder = candidate;
            }
        }
        ASSERT_FALSE(m_folder.empty()) << "no fresh folder under " << base;
        // The path is kept as UTF-8 text, and WriteFile turns it back with u8path, so a temporary
        // folder with non-ASCII letters in its name works too.
        m_path = (m_folder / "profile.json").u8string();
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a file that cannot be deleted does
        // not keep the base class from its own checks and reset.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        ServicesTest::TearDown();
    }
    void WriteFile(const std::string& text) {
        // Binary mode writes the bytes unchanged. The stream is a temporary that closes at the end
        // of the statement, so the file is complete before LoadProfile opens it.
        std::ofstream(std::filesystem::u8path(m_path), std::ios::binary) << text;
    }

    std::filesystem::path m_folder;
    std::string m_path;
};

TEST_F(LoadProfileTest, GoodFileReplacesUserAndContacts) {
    WriteFile(Document(R"(, "contacts": [{"uin": 10001, "nickname": "Me"}])"));
    const auto failure = LoadProfile(m_path);
    ASSERT_FALSE(failure) << failure->message;
    EXPECT_EQ(Util::Contact::GetSelfUin(), 10001u);
    EXPECT_EQ(WideString(Util::Contact::GetNickname(10001)), W(u"Me"));
}

TEST_F(LoadProfileTest, BadFileLeavesTheStateAndNamesTheFile) {
    // The file below has a valid self of 1 but no signature. Still reading 5 at the end shows that
    // nothing is applied before the whole document has passed.
    test::SetSelfUin(5);
    WriteFile("{\"self\": 1}");
    const auto invalid = LoadProfile(m_path);
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->code, ServicesFailure::kProfileInvalid);
    EXPECT_NE(invalid->message.find(m_path), std::string::npos) << invalid->message;
    EXPECT_NE(invalid->message.find("needs \"signature\""), std::string::npos) << invalid->message;
    EXPECT_EQ(Util::Contact::GetSelfUin(), 5u);

    // This file was never written. A file that cannot be read has a different code from one that
    // was read and refused.
    const auto missing = LoadProfile(m_path + ".missing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code, ServicesFailure::kProfileUnreadable);
    EXPECT_NE(missing->message.find("cannot be read"), std::string::npos) << missing->message;
}

}  // namespace
}  // namespace vantu::services
