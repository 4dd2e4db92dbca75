// Broken files, folders and flags against the real programs: each row is the
// input, the exit status, and the text the one-line message must hold.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host/ipc.h"
#include "tests/e2e/host_session.h"
#include "tests/e2e/request_channel.h"
#include "tests/support/host_starter.h"

namespace vantu::e2e {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as given. The temporary stream is closed at the end of the
// statement, so a program started afterwards sees the whole file.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The message is one line: the program's name, the text, one line end.
void ExpectOneLine(const std::string& error, const std::string& program, const std::string& text) {
    EXPECT_EQ(error.rfind(program + ": ", 0), 0u) << error;
    // The first line feed must also be the last byte. For an empty message both sides are npos and
    // this check passes; the prefix check above is the one that fails then.
    EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
    EXPECT_NE(error.find(text), std::string::npos) << "wanted \"" << text << "\" in: " << error;
}

// Gives the arguments a host needs to start, with the extra ones last. Outside Windows the store
// is put in the test's own folder, so that tests do not share one.
std::vector<std::string> HostArguments(const PrivateFolder& dir, std::vector<std::string> extra) {
    std::vector<std::string> arguments{"--plugin", PluginPath()};
#if !defined(_WIN32)
    arguments.insert(arguments.end(), {"--store", dir.StorePath()});
#else
    // The folder is not used on this platform; the cast keeps the compiler from warning about it.
    static_cast<void>(dir);
#endif
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

std::string ProfileWith(const std::string& nickname, const std::string& longNickname) {
    return "{\"self\": 10001, \"signature\": \"3f9a1c7e5b2d4086a1e9c3b7d5f20e48\", \"contacts\": [{\"uin\": 10001, "
           "\"nickname\": \"" +
           nickname + "\", \"longnickname\": \"" + longNickname + "\"}]}";
}

std::string Repeat(const std::string& piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// ---- Profiles ----------------------------------------------------------------

struct ProfileRow {
    // Becomes part of the test's name, so it must be unique in its table and hold letters, digits
    // or underscores.
    const char* name;
    // Makes the profile in the folder and returns its path.
    std::function<std::string(const std::string& folder)> make;
    // The part of the message that follows the profile's path; it may be just the beginning of it.
    std::string text;
};

void PrintTo(const ProfileRow& row, std::ostream* os) { *os << row.name; }

// Delays the writing until the test has its folder. The lambda keeps its own copy of the bytes,
// because the rows are built long before a test runs.
std::function<std::string(const std::string&)> ProfileFile(std::string bytes) {
    return [bytes](const std::string& folder) {
        const std::string path = folder + "/profile.json";
        WriteFile(path, bytes);
        return path;
    };
}

class ProfileRowTest : public testing::TestWithParam<ProfileRow> {};

TEST_P(ProfileRowTest, IsRefusedBeforeReadyWithOneLineAndExitOne) {
    PrivateFolder dir;
    // The path exists from here on and is part of the expected message, so the row's text need not
    // repeat it.
    const std::string path = GetParam().make(dir.path());
    const RunResult result =
        RunProgram(HostProgram(), HostArguments(dir, {"--profile", path}), dir.ChildEnvironment());
    EXPECT_EQ(result.status, 1) << result.error;
    EXPECT_EQ(result.output, "");
    ExpectOneLine(result.error, "vantu-host", "profile " + path + ": " + GetParam().text);
}

// A function builds the rows because preprocessor conditions cannot portably stand among a macro's
// arguments. Of 80,000 brackets the first eight are bytes 0 to 7, so the ninth, at byte 8, is the
// first one too deep. The 65,537 escapes take 393,222 bytes in the file, well under its limit of
// 1,048,576, so that row shows that the text limit counts decoded bytes.
std::vector<ProfileRow> ProfileRows() {
    std::vector<ProfileRow> rows{
        ProfileRow{"NestedEightyThousandDeep", ProfileFile(std::string(80'000, '[')),
                   "arrays and objects nest more than 8 deep at byte 8"},
        // Brackets in a text, behind an escaped quote, are no nesting: the
        // profile gets as far as its misspelt member.
        ProfileRow{"BracketsInsideATextAreNoNesting",
                   ProfileFile("{\"self\": 1, \"contacts\": [{\"uin\": 1, \"nickname\": \"\\\"[[[[[[[[[[{{{{\", "
                               "\"nick\": 1}]}"),
                   "\"contacts\"[0].\"nick\" is not a contact member"},
        ProfileRow{"OverOneMebibyte", ProfileFile(ProfileWith("n", std::string(1 << 20, 'x'))),
                   "is larger than 1048576 bytes"},
        ProfileRow{"LongNicknameOverTheTextLimit", ProfileFile(ProfileWith("n", std::string(65'537, 'x'))),
                   "\"contacts\"[0].\"longnickname\" is 65537 bytes long; a text may have at most 65536 bytes"},
        ProfileRow{"NicknameOverTheTextLimitInEscapes", ProfileFile(ProfileWith(Repeat("\\u0001", 65'537), "")),
                   "\"contacts\"[0].\"nickname\" is 65537 bytes long"},
        ProfileRow{"NotJson", ProfileFile("{\"self\": 1,"), "not valid JSON at byte"},
        ProfileRow{"Missing", [](const std::string& folder) { return folder + "/none.json"; }, "cannot be read"},
        ProfileRow{"Folder",
                   [](const std::string& folder) {
                       fs::create_directory(folder + "/profile.d");
                       return folder + "/profile.d";
                   },
                   "is a folder"}};
#if !defined(_WIN32)
    // Reading /dev/zero never ends, and opening a FIFO for reading normally blocks until a writer
    // comes. The host has to look at what kind of file it was given before it reads, or these rows
    // would hang.
    rows.insert(rows.end(), {
        ProfileRow{"DeviceThatNeverEnds", [](const std::string&) { return std::string("/dev/zero"); }, "is a device"},
        ProfileRow{"FifoWithoutWriter",
                   [](const std::string& folder) {
                       const std::string path = folder + "/profile.fifo";
                       // EXPECT and not ASSERT, since a fatal assertion returns without a value
                       // and this lambda must return a path.
                       EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
                       return path;
                   },
                   "is a FIFO"}});
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileRowTest, testing::ValuesIn(ProfileRows()),
                         [](const testing::TestParamInfo<ProfileRow>& info) { return std::string(info.param.name); });

TEST(ProfileLimitTest, TextsAtTheLimitAllEscapedStillGiveAGetinfoReply) {
    PrivateFolder dir;
    // Every byte escapes to six: the reply is the largest a profile allows.
    const std::string text = Repeat("\\u0001", 65'536);
    const std::string path = dir.path() + "/profile.json";
    // The two texts take 2 * 6 * 65,536 = 786,432 bytes here. With the little JSON around them the
    // file stays under the limit of 1,048,576, so the text limit is the one being tested.
    WriteFile(path, ProfileWith(text, text));
    // StartHost leaves the host running for the app below; RunProgram in the refusal tests waits
    // for its end.
    const vantu::test::StartedHost host =
        vantu::test::StartHost(HostProgram(), HostArguments(dir, {"--profile", path}), dir.ChildEnvironment());
    ASSERT_FALSE(host.endpoint.empty()) << host.error;
    const RunResult info = RunApp(dir, {"--raw", "getinfo"});
    EXPECT_EQ(info.status, 0) << info.error;
    // Without its two texts the reply is 88 bytes of JSON, with the 32-character key and the uin
    // 10001, and one byte follows the JSON: 89. A failure shows the first 100 bytes instead of
    // some 786,000.
    EXPECT_EQ(info.output.size(), 2 * 6 * 65'536 + 89) << info.output.substr(0, 100);
    ASSERT_TRUE(host.process->Write("quit\n"));
    EXPECT_EQ(host.process->Wait(), 0);
}

// ---- Replies and notifications over the payload limit --------------------------

TEST(PayloadLimitTest, EachKindOfOversizeMessageIsToldOnceAndCounted) {
    PrivateFolder dir;
    HostSession host(dir);
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    // Over the payload limit of 1,048,576 bytes, so neither notification may go out. Two are asked
    // for so that one is told in full and the other is counted.
    const std::string big(1'100'000, 'n');
    ASSERT_TRUE(host.process().Write("notify 1000_gone " + big + "\nnotify 1000_gone " + big + "\n"));

    {
        RequestChannel app(dir, "9_big");
        const std::int32_t set =
            app.Send(host.endpoint(), "app://v/a/setappconfig.fun?k=" + std::string(400'000, '\xFF'));
        // Send gives the number that the matching response carries; zero means that the request
        // was not sent.
        ASSERT_NE(set, 0);
        // Waiting for this reply makes sure that the value is stored before it is read back.
        EXPECT_EQ(app.NextResponse(), std::make_pair(set, std::string("{\"succeed\":true}")));
        // Each invalid byte comes back as U+FFFD, three bytes: the reply to a
        // request well inside the limit is not. The host answers in order, so
        // the reply to the request after them comes first only if theirs
        // never come.
        ASSERT_NE(app.Send(host.endpoint(), "app://v/a/getappconfig.fun?field=k"), 0);
        // The second oversize reply is the one that the host only counts.
        ASSERT_NE(app.Send(host.endpoint(), "app://v/a/getappconfig.fun?field=k"), 0);
        const std::int32_t control = app.Send(host.endpoint(), "app://v/a/getnickname.fun?uin=10001");
        ASSERT_NE(control, 0);
        EXPECT_EQ(app.NextResponse(), std::make_pair(control, std::string("Ada Quill\0", 10)));
    }
    // The log is read after the host has ended, when its closing counts are in it.
    EXPECT_EQ(host.Quit(), 0);
    const std::string log = host.process().Error();
    EXPECT_TRUE(Holds(log, "vantu-host: a notification to 1000_gone was not sent: its 1100000 bytes are over the "
                           "payload limit of 1048576 bytes (later ones like it are only counted)"));
    // 400,000 invalid bytes become 1,200,000, and the JSON around them, {"succeed":true,"k":},
    // adds 21.
    EXPECT_TRUE(Holds(log, "vantu-host: a reply to 9_big was not sent: its 1200021 bytes are over the payload limit"));
    // Notifications and replies are counted apart. Each kind came twice, so each has one message
    // shown and one left over for its count.
    EXPECT_TRUE(Holds(log, "vantu-host: 1 more like this were not shown: notification over the payload limit"));
    EXPECT_TRUE(Holds(log, "vantu-host: 1 more like this were not shown: reply over the payload limit"));
}

// ---- Command lines -------------------------------------------------------------

struct CommandLineRow {
    const char* name;
    bool host;  // vantu-host, else vantu-app
    // The whole command line: nothing is added to it, unlike the rows that go through
    // HostArguments.
    std::vector<std::string> arguments;
    // 2 for a command line that is wrong in itself, 1 for one that is well formed but names
    // something the program cannot use.
    int status;
    std::string text;
};

void PrintTo(const CommandLineRow& row, std::ostream* os) { *os << row.name; }

class CommandLineRowTest : public testing::TestWithParam<CommandLineRow> {};

// The rows need neither a host nor a real plug-in, since each one fails before either would
// matter.
TEST_P(CommandLineRowTest, GivesOneLineAndItsExitStatus) {
    PrivateFolder dir;
    const CommandLineRow& row = GetParam();
    const RunResult result = RunProgram(row.host ? HostProgram() : AppProgram(), row.arguments, dir.ChildEnvironment());
    EXPECT_EQ(result.status, row.status) << result.error;
    EXPECT_EQ(result.output, "");
    ExpectOneLine(result.error, row.host ? "vantu-host" : "vantu-app", row.text);
}

// The name of 38 letters is one over the limit. The name of two dots is short enough and still
// refused, so the rule behind the message covers more than length.
std::vector<CommandLineRow> CommandLineRows() {
    std::vector<CommandLineRow> rows{
        CommandLineRow{"EmptyProfileName", true, {"--plugin", "x.so", "--profile", ""}, 2,
                       "--profile needs a file name"},
        CommandLineRow{"AppNameTooLong", false, {"--host", "Vantu_1", "--name", std::string(38, 'a'), "getinfo"}, 1,
                       "is not 1 to 37 characters"},
        CommandLineRow{"AppNameThatEscapes", false, {"--host", "Vantu_1", "--name", "..", "getinfo"}, 1,
                       "is not 1 to 37 characters"}};
#if !defined(_WIN32)
    // With --store= the option has a value, an empty one, and must give the same complaint as a
    // separate empty argument.
    rows.insert(rows.end(), {
        CommandLineRow{"EmptyStoreName", true, {"--plugin", "x.so", "--store", ""}, 2,
                       "--store needs a file name; leave --store out"},
        CommandLineRow{"EmptyStoreNameJoined", true, {"--plugin", "x.so", "--store="}, 2,
                       "--store needs a file name"},
        // A bare name is the file in the current folder, not a library to
        // search for.
        CommandLineRow{"BarePluginNameIsLookedForHere", true, {"--plugin", "missing-plugin.so"}, 1,
                       "./missing-plugin.so"}});
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P(CommandLines, CommandLineRowTest, testing::ValuesIn(CommandLineRows()),
                         [](const testing::TestParamInfo<CommandLineRow>& info) {
                             return std::string(info.param.name);
                         });

#if !defined(_WIN32)

TEST(CommandLineTest, PluginNameWithoutASlashIsTheFileInTheCurrentFolder) {
    PrivateFolder dir;
    // The dynamic loader takes a name without a slash as a library to search for, and would not
    // look in the current folder by default. The shell below gets the folder as $0 and the host's
    // command line as its arguments; exec then replaces the shell, so that the process written to
    // and waited for is the host itself.
    fs::copy_file(PluginPath(), dir.path() + "/notlib.so");
    // Through the shell, so that the host's current folder is the test's.
    const vantu::test::StartedHost host = vantu::test::StartHost(
        "/bin/sh",
        {"-c", "cd \"$0\" && exec \"$@\"", dir.path(), HostProgram(), "--plugin", "notlib.so", "--store",
         dir.StorePath()},
        dir.ChildEnvironment());
    ASSERT_FALSE(host.endpoint.empty()) << host.error;
    ASSERT_TRUE(host.process->Write("quit\n"));
    EXPECT_EQ(host.process->Wait(), 0);
}

// ---- IPC folder states ---------------------------------------------------------

constexpr uid_t kOtherUser = 12345;

struct FolderRow {
    const char* name;
    // Sets the state up in the test's folder and returns the IPC folder.
    std::function<std::string(const std::string& folder)> make;
    // Expected twice: from the host, and from an app that is given --host and so goes straight to
    // starting its own endpoint.
    std::string hostText;
    // For an app that has to search for a host. It is 4 where the search merely finds none, and 1
    // where the folder itself is refused.
    int appStatus;
    std::string appText;
    // Set for a row that gives its folder to another user, which an ordinary user may not do.
    bool needsRoot = false;
};

void PrintTo(const FolderRow& row, std::ostream* os) { *os << row.name; }

class FolderRowTest : public testing::TestWithParam<FolderRow> {};

TEST_P(FolderRowTest, HostAndAppBothTellWhatIsWrongBeforeAnyReady) {
    const FolderRow& row = GetParam();
    if (row.needsRoot && geteuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    PrivateFolder dir;
    Environment environment = dir.ChildEnvironment();
    // Replaces the folder that the child environment names, so that all three programs below meet
    // the state the row has made.
    environment["VANTU_IPC_DIR"] = row.make(dir.path());

    const RunResult host = RunProgram(HostProgram(), HostArguments(dir, {}), environment);
    EXPECT_EQ(host.status, 1) << host.error;
    EXPECT_EQ(host.output, "") << "refused at IPC start, never after ready";
    ExpectOneLine(host.error, "vantu-host", row.hostText);

    const RunResult app = RunProgram(AppProgram(), {"getinfo"}, environment);
    EXPECT_EQ(app.status, row.appStatus) << app.error;
    ExpectOneLine(app.error, "vantu-app", row.appText);
    // An app told the host's name finds the same fault when it starts its own
    // endpoint.
    const RunResult pinned = RunProgram(AppProgram(), {"--host", "Vantu_1", "getinfo"}, environment);
    EXPECT_EQ(pinned.status, 1) << pinned.error;
    ExpectOneLine(pinned.error, "vantu-app", row.hostText);
}

// mkdir applies the umask to its mode, so chmod sets the exact one: under a umask of 077, a folder
// asked for with 0755 would come out as 0700 and be no fault at all.
std::string Folder(const std::string& path, mode_t mode) {
    EXPECT_EQ(mkdir(path.c_str(), mode), 0) << path;
    EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
    return path;
}

// Each row breaks one rule and keeps the others, so that the message can only be about that one.
// The link leads to a proper 0700 folder, and the folder with the 90-character name has the right
// mode and owner. A Unix socket address has room for about a hundred bytes of path, 108 on Linux.
INSTANTIATE_TEST_SUITE_P(
    IpcFolders, FolderRowTest,
    testing::Values(
        FolderRow{"OpenToOthers", [](const std::string& f) { return Folder(f + "/ipc", 0755); },
                  "has mode 0755, which lets other users in; run chmod 700", 1, "has mode 0755"},
        FolderRow{"GroupMayEnter", [](const std::string& f) { return Folder(f + "/ipc", 0710); }, "has mode 0710", 1,
                  "has mode 0710"},
        FolderRow{"OwnerMayNotRead", [](const std::string& f) { return Folder(f + "/ipc", 0300); },
                  "has mode 0300, which keeps its owner from reading, writing or entering it; run chmod 700", 1,
                  "has mode 0300"},
        FolderRow{"OtherOwner",
                  [](const std::string& f) {
                      const std::string path = Folder(f + "/ipc", 0700);
                      // The group argument of -1 leaves the group as it is. The folder was made
                      // with mode 0700, so its owner is its one fault.
                      EXPECT_EQ(chown(path.c_str(), kOtherUser, static_cast<gid_t>(-1)), 0);
                      return path;
                  },
                  "belongs to another user (uid 12345", 1, "belongs to another user", true},
        FolderRow{"SymbolicLink",
                  [](const std::string& f) {
                      Folder(f + "/real", 0700);
                      fs::create_directory_symlink(f + "/real", f + "/ipc");
                      return f + "/ipc";
                  },
                  "is a symbolic link, and only a real folder is trusted; remove the link", 1, "is a symbolic link"},
        FolderRow{"FileInItsPlace",
                  [](const std::string& f) {
                      WriteFile(f + "/ipc", "x");
                      return f + "/ipc";
                  },
                  "is not a folder", 1, "is not a folder"},
        // Nothing can be listening in a folder that cannot exist.
        FolderRow{"ParentMissing", [](const std::string& f) { return f + "/gone/ipc"; },
                  "cannot be made: its parent folder", 4, "no host is running"},
        FolderRow{"TooLongForASocketAddress",
                  [](const std::string& f) { return Folder(f + "/" + std::string(90, 'd'), 0700); },
                  "is too long for a socket address", 1, "is too long for a socket address"}),
    [](const testing::TestParamInfo<FolderRow>& info) { return std::string(info.param.name); });

TEST(IpcFolderTest, DefaultFolderOfAnotherUserSaysSoAndNamesTheVariable) {
    if (geteuid() != 0 || !fs::exists("/usr/bin/unshare")) {
        GTEST_SKIP() << "only root with unshare can give a folder to another user and mount a private /tmp";
    }
    PrivateFolder dir;
    Environment environment = dir.ChildEnvironment();
    // These two override what the child environment holds, so that the host falls back to the
    // folder under /tmp which the expected message names.
    environment["VANTU_IPC_DIR"] = "";
    environment["XDG_RUNTIME_DIR"] = "";
    // The host runs from a copy inside the folder that becomes its /tmp: the
    // build itself may live under /tmp, where the private mount hides it.
    const fs::path programs = fs::path(dir.path()) / "bin";
    fs::create_directory(programs);
    // Copies the host and the shared libraries next to it. The plug-in is later loaded from this
    // copy by its file name, so it too must lie there and match the pattern.
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(HostProgram()).parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name == "vantu-host" || (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos)) {
            // Links stay links, so a library that is reached through a versioned name still
            // resolves inside the copy.
            fs::copy(entry.path(), programs / name, fs::copy_options::copy_symlinks);
        }
    }
    // A private /tmp, so that the test never touches the machine's own.
    const std::vector<std::string> arguments{
        "-m", "/bin/sh", "-c",
        "mount --bind \"$0\" /tmp && mkdir -m 700 /tmp/vantu-0 && chown 12345 /tmp/vantu-0 && "
        "exec /tmp/bin/vantu-host --plugin /tmp/bin/" + fs::path(PluginPath()).filename().string() +
            " --store /tmp/store.db",
        dir.path()};
    // unshare -m gives the shell mounts of its own, so the bind mount over /tmp is seen by this
    // process tree alone. The shell's $0 is the test's folder; what the commands make under /tmp
    // lands there and goes with it.
    const RunResult host = RunProgram("/usr/bin/unshare", arguments, environment);
    // Being root is not always enough: a container may forbid mounts. A complaint from either tool
    // means that the host never ran, so there is nothing to judge.
    if (host.error.find("unshare:") != std::string::npos || host.error.find("mount:") != std::string::npos) {
        GTEST_SKIP() << "no private mount here: " << host.error;
    }
    EXPECT_EQ(host.status, 1) << host.error;
    ExpectOneLine(host.error, "vantu-host",
                  "the IPC folder /tmp/vantu-0 belongs to another user (uid 12345), so this user (uid 0) cannot use "
                  "it; set VANTU_IPC_DIR to a folder of your own");
}

// ---- Store states --------------------------------------------------------------

void Exec(sqlite3* db, const char* sql) { EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

// A store as the host makes it, with rows enough to span several pages.
void MakeStore(const std::string& path, const char* extra) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    Exec(db,
         "CREATE TABLE app_config (app INTEGER NOT NULL, field BLOB NOT NULL, value BLOB NOT NULL,"
         " PRIMARY KEY (app, field)) WITHOUT ROWID");
    // 2,000 values of 40 bytes are 80,000 bytes before any keys, which is more than 19 pages of
    // 4,096.
    Exec(db,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
         " INSERT INTO app_config SELECT 1000, CAST('field' || i AS BLOB), zeroblob(40) FROM n");
    // Comes after the rows, because a trigger that refuses inserts would otherwise stop the
    // filling too.
    Exec(db, extra);
    sqlite3_close(db);
}

struct StoreRow {
    const char* name;
    // Gets the path of the store itself, where the makers of profiles and IPC folders get the
    // folder around it.
    std::function<void(const std::string& path)> make;
    std::string text;
};

void PrintTo(const StoreRow& row, std::ostream* os) { *os << row.name; }

class StoreRowTest : public testing::TestWithParam<StoreRow> {};

TEST_P(StoreRowTest, StopsTheHostBeforeReady) {
    PrivateFolder dir;
    // The state must be in place before the host starts, since the store is opened and checked
    // before it reports ready.
    GetParam().make(dir.StorePath());
    const RunResult result = RunProgram(HostProgram(), HostArguments(dir, {}), dir.ChildEnvironment());
    EXPECT_EQ(result.status, 1) << result.error;
    EXPECT_EQ(result.output, "");
    ExpectOneLine(result.error, "vantu-host", GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, StoreRowTest,
    testing::Values(
        StoreRow{"NotADatabase", [](const std::string& path) { WriteFile(path, std::string(8192, 'x')); },
                 "is damaged (file is not a database); move it aside to start with an empty store"},
        StoreRow{"PageOverwritten",
                 [](const std::string& path) {
                     MakeStore(path, "SELECT 1");
                     // Opened for both reading and writing, because opening for output alone would
                     // cut the file to nothing.
                     std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
                     // Inside the table's pages, past the file header and the
                     // schema page.
                     file.seekp(4 * 4096 + 64);
                     // With 4,096-byte pages the offset is 16,448, so bytes 16,448 to 16,959 are
                     // overwritten, all inside the fifth page. The file still opens as a database,
                     // and it takes the integrity check to find the damage.
                     file << std::string(512, 'A');
                 },
                 "is damaged (SQLite's integrity check says: "},
        StoreRow{"Folder", [](const std::string& path) { fs::create_directory(path); }, "Is a directory"}),
    [](const testing::TestParamInfo<StoreRow>& info) { return std::string(info.param.name); });

TEST(StoreFailureTest, EachFailedWriteIsOneLineAndRepeatsAreCounted) {
    PrivateFolder dir;
    // A trigger stands in for a full disk: every insert fails with SQLite's
    // own message for it.
    MakeStore(dir.StorePath(),
              "CREATE TRIGGER full BEFORE INSERT ON app_config BEGIN SELECT RAISE(FAIL, 'database or disk is full');"
              " END");
    HostSession host(dir);
    ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
    // Of the five failures k0, k1 and k2 are told in full, the last of them with the note about
    // counting. k3 and k4 are left for the count of 2 at the end.
    for (int i = 0; i < 5; ++i) {
        // The control byte in the field name shows that the log escapes it, as \x01, which keeps
        // each message printable and on one line.
        const RunResult set = RunApp(dir, {"--name", "42_app", "set", "k" + std::to_string(i) + "\x01=v"});
        // The app did get its reply, so the exit status is 0; that the write failed is told in the
        // reply's text.
        EXPECT_EQ(set.status, 0) << set.error;
        EXPECT_EQ(set.output, "{\"succeed\":false}\n");
    }
    EXPECT_EQ(host.Quit(), 0);
    const std::string error = host.process().Error();
    EXPECT_TRUE(Holds(error, "vantu-host: store write failed for app 42, field \"k0\\x01\": database or disk is "
                             "full\n"));
    EXPECT_TRUE(Holds(error, "field \"k2\\x01\": database or disk is full (later ones like it are only counted)\n"));
    EXPECT_EQ(error.find("\"k3"), std::string::npos) << error;
    EXPECT_TRUE(Holds(error, "vantu-host: 2 more like this were not shown: store write failed: database or disk is "
                             "full"));
}

// ---- Endpoints and discovery ---------------------------------------------------

std::vector<std::string> FilesIn(const std::string& folder) {
    // Bare names in whatever order the directory gives them. Callers therefore look names up or
    // compare with an empty list.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(EndpointFilesTest, CleanExitsLeaveNothingAndDiscoveryClearsAKilledHostsFiles) {
    PrivateFolder dir;
    {
        HostSession host(dir);
        ASSERT_FALSE(host.endpoint().empty()) << host.process().Error();
        EXPECT_EQ(RunApp(dir, {"--name", "1000_chat", "open-chat", "10002"}).status, 0);
        // open-chat gets no answer, so the app may be gone before the host reads the request. The
        // host's own output is what shows that it arrived.
        ASSERT_TRUE(host.process().WaitForOutput("chat 10002\n")) << "a request from an app that has ended is heard";
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(RunApp(dir, {"getinfo"}).status, 0);
        }
        EXPECT_EQ(host.Quit(), 0);
    }
    // An app that ended without hearing back from the host keeps its lock
    // file, so that the host can still check its name.
    for (const std::string& file : FilesIn(dir.IpcDir())) {
        EXPECT_EQ(file, "1000_chat.lock") << "left by a clean exit";
    }

    HostSession killed(dir);
    ASSERT_FALSE(killed.endpoint().empty()) << killed.process().Error();
    killed.process().Terminate();
    // The host must really be gone before its files are looked at; a live one would still hold its
    // lock.
    ASSERT_TRUE(killed.process().Wait().has_value());
    const std::vector<std::string> left = FilesIn(dir.IpcDir());
    for (const char* suffix : {".lock", ".1.sock", ".33.sock"}) {
        EXPECT_NE(std::find(left.begin(), left.end(), killed.endpoint() + suffix), left.end()) << suffix;
    }
    // Fresh files may still be read by a peer; these are a minute old.
    for (const std::string& file : left) {
        const fs::path path = fs::path(dir.IpcDir()) / file;
        // Makes the files old enough to be cleared without the test having to wait for it.
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::minutes(1));
    }
    const RunResult app = RunApp(dir, {"getinfo"});
    EXPECT_EQ(app.status, 4);
    // The search that found no host has removed the dead one's files, and the app has left none of
    // its own.
    EXPECT_EQ(FilesIn(dir.IpcDir()), std::vector<std::string>{});
}

TEST(DiscoveryTest, OnlyHostsCountAndSeveralAreListed) {
    PrivateFolder dir;
    HostSession first(dir);
    ASSERT_FALSE(first.endpoint().empty()) << first.process().Error();
    // A Vantu_* name held by a process that is not Vantu_<its pid>.
    const std::unique_ptr<ChildProcess> impostor = StartListener(dir, "Vantu_1");
    ASSERT_TRUE(impostor);
    // Success without --host means that the search saw one host, though two live endpoints have
    // names that begin with Vantu_.
    const RunResult one = RunApp(dir, {"nickname", "10002"});
    EXPECT_EQ(one.status, 0) << one.error;

    HostSession second(dir);
    ASSERT_FALSE(second.endpoint().empty()) << second.process().Error();
    const RunResult two = RunApp(dir, {"getinfo"});
    EXPECT_EQ(two.status, 4);
    // The message lists the names in string order, whichever host started first.
    const auto [low, high] = std::minmax(first.endpoint(), second.endpoint());
    ExpectOneLine(two.error, "vantu-app",
                  "several hosts are running in " + dir.IpcDir() + " (" + low + ", " + high +
                      "); choose one by setting VANTU_HOST to its endpoint");
    // The comma keeps this from matching a real host such as Vantu_1234. If the impostor were
    // listed it would sort first, as the shortest such name, and so be followed by a comma.
    EXPECT_EQ(two.error.find("Vantu_1,"), std::string::npos) << two.error;
    EXPECT_EQ(first.Quit(), 0);
    EXPECT_EQ(second.Quit(), 0);
}

TEST(DiscoveryTest, ANameHeldByAnotherAppIsRefusedWithThatReason) {
    PrivateFolder dir;
    const std::unique_ptr<ChildProcess> holder = StartListener(dir, "7_taken");
    ASSERT_TRUE(holder);
    // --host skips the search, which would end with status 4 in a folder without a host. The app
    // claims its own name before it tries to reach Vantu_1, so the taken name is what it reports.
    const RunResult app = RunApp(dir, {"--host", "Vantu_1", "--name", "7_taken", "getinfo"});
    EXPECT_EQ(app.status, 1);
    ExpectOneLine(app.error, "vantu-app", "another live endpoint holds the name 7_taken in " + dir.IpcDir());
}

#endif

}  // namespace
}  // namespace vantu::e2e
