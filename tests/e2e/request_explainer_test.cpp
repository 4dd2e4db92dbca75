// vantu-app explain: the record the plug-in's parser makes, and the verdict.
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/host_session.h"

namespace vantu::e2e {
namespace {

// One URL, the name of the app that sends it, and what explain must say of it. The lines are a
// selection: further lines in the output do not fail a case, so a row lists just what it is about.
struct ExplainCase {
    // Becomes the end of the test's name, so it must be unique in the list and hold only letters,
    // digits and underscores.
    const char* name;
    std::string url;
    // Matters to the setappconfig and getappconfig rows, whose values belong to the number before
    // the first underscore: 12 for 12_demo, but none for demo.
    std::string sender;
    // 0 when a reply will come, 3 when none will.
    int status;
    // Lines the explanation must hold, each whole.
    std::vector<std::string> lines;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// ExplainCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ExplainCase& c, std::ostream* os) { *os << c.name; }

class RequestExplainerTest : public testing::TestWithParam<ExplainCase> {};

// No host is started here: the verdict must come from explain itself, with the folder supplying
// the environment. The exit status and the printed lines are checked separately, so a mismatch in
// one still shows the other.
TEST_P(RequestExplainerTest, TellsHowThePluginReadsTheUrl) {
    PrivateFolder dir;
    const ExplainCase& c = GetParam();
    const RunResult result = RunApp(dir, {"--name", c.sender, "explain", c.url});
    EXPECT_EQ(result.status, c.status) << result.error;
    for (const std::string& line : c.lines) {
        // A newline is put before the output so that its first line can match like the rest. With
        // a newline on both sides, "parameters: 1" is not found in "parameters: 14". EXPECT lets
        // the loop go on, so one run reports each missing line.
        EXPECT_NE(("\n" + result.output).find("\n" + line + "\n"), std::string::npos)
            << "expected the line: " << line << "\nactual:\n"
            << result.output;
    }
}

// The second row traces the split: a=1&&b&=2&c=3=4&a=5& yields four parameters, as empty pieces
// and b, which has no equals sign, are passed over, =2 keeps an empty name, the first equals sign
// divides c from 3=4, and the second a stays. Where uin is repeated the last one counts, so
// 4294967296, one above the 32-bit maximum, is refused after a valid 1, while 4294967295 is taken
// after 10002. Status 3 covers refused requests and also open_chatwin, which is silent even when
// it succeeds.
INSTANTIATE_TEST_SUITE_P(
    Urls, RequestExplainerTest,
    testing::Values(
        ExplainCase{"GetNickname",
                    "app://host/demo/getnickname.fun?uin=10001",
                    "1000_demo",
                    0,
                    {"scheme: \"app\"", "prefix: \"app://host/demo/\"", "method: \"getnickname\"", "parameters: 1",
                     "  1. \"uin\" = \"10001\"", "handler: HandleGetNickname",
                     "reply: the nickname of user 10001 as plain text, followed by a NUL byte"}},
        ExplainCase{"ParametersInOrderWithDuplicates",
                    "app://h/a/getinfo.fun?a=1&&b&=2&c=3=4&a=5&",
                    "1000_demo",
                    0,
                    {"parameters: 4", "  1. \"a\" = \"1\"", "  2. \"\" = \"2\"", "  3. \"c\" = \"3=4\"",
                     "  4. \"a\" = \"5\"", "handler: HandleGetInfo"}},
        ExplainCase{"LetterCaseVariant",
                    "app://h/a/GetInfo.fun",
                    "1000_demo",
                    3,
                    {"handler: none", "no reply: the method \"GetInfo\" differs from \"getinfo\" in letter case, and "
                                      "method names are matched exactly"}},
        ExplainCase{"MissingFun",
                    "app://h/a/getinfo?x=1",
                    "1000_demo",
                    3,
                    {"method: \"getinfo?x=1\"", "parameters: 0",
                     "no reply: \".fun\" is missing behind the method \"getinfo\", so the method reads as "
                     "\"getinfo?x=1\" and its parameters are not split off"}},
        ExplainCase{"NoSegment",
                    "app://demo/getnickname.fun?uin=10001",
                    "1000_demo",
                    3,
                    {"prefix: \"\"", "method: \"app://demo/getnickname\"", "handler: none"}},
        ExplainCase{"UnknownMethod",
                    "app://h/a/nosuch.fun",
                    "1000_demo",
                    3,
                    {"handler: none", "no reply: no handler has the method \"nosuch\"; the methods are getinfo, "
                                      "getnickname, open_chatwin, setappconfig and getappconfig"}},
        ExplainCase{"UinTooLarge",
                    "app://h/a/getnickname.fun?uin=1&uin=4294967296",
                    "1000_demo",
                    3,
                    {"no reply: the uin value \"4294967296\" is refused (the host's conversion takes 1 to 10 ASCII "
                     "digits whose value fits 32 bits)"}},
        ExplainCase{"UinWithSign",
                    "app://h/a/open_chatwin.fun?uin=+5",
                    "1000_demo",
                    3,
                    {"handler: HandleOpenChatWin", "no reply, and no chat window is asked for: the uin value \"+5\" "
                                                   "is refused (the host's conversion takes 1 to 10 ASCII digits "
                                                   "whose value fits 32 bits)"}},
        ExplainCase{"OpenChatNeverReplies",
                    "app://h/a/open_chatwin.fun?uin=10002&uin=4294967295",
                    "1000_demo",
                    3,
                    {"no reply, by design: the host is asked to open a chat window with user 4294967295"}},
        ExplainCase{"SenderWithoutAppNumber",
                    "app://h/a/setappconfig.fun?a=1",
                    "demo",
                    3,
                    {"sender: \"demo\", app number 0",
                     "no reply: the sender name \"demo\" has no app number (a decimal number before its first '_'), "
                     "so the app's values cannot be named"}},
        ExplainCase{"SetWithEmptyValue",
                    "app://h/a/setappconfig.fun?a=1&b=",
                    "12_demo",
                    0,
                    {"reply: {\"succeed\":false} without a NUL byte: the store refuses an empty name or value "
                     "(\"b\"=\"\"); the other parameters are still stored for app 12"}},
        ExplainCase{"GetWhoseFirstParameterIsNotField",
                    "app://h/a/getappconfig.fun?x=1&field=theme",
                    "12_demo",
                    3,
                    {"no reply: the first parameter must be named \"field\", and it is \"x\""}},
        ExplainCase{"GetField",
                    "app://h/a/getappconfig.fun?field=theme",
                    "12_demo",
                    0,
                    {"handler: HandleGetAppConfig"}},
        ExplainCase{"ControlBytesAreShownEscaped",
                    "app://h/a/getinfo.fun?q=a\tb\"c",
                    "1000_demo",
                    0,
                    {"  1. \"q\" = \"a\\x09b\\\"c\""}}),
    [](const testing::TestParamInfo<ExplainCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantu::e2e
