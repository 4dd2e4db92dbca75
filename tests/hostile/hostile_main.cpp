// vantu-hostile: attacks a running vantu-host the way a misbehaving app
// would, and checks that the other apps do not notice. The short form runs
// under CTest; --long runs each attack for longer with more connections and
// judges the tail figures too.
// The same program is the probe app and the attacker the run starts.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/echo_server.h"
#include "tests/support/ui_thread_loop.h"
#include "tests/hostile/attacker.h"
#include "tests/hostile/hostile_driver.h"
#include "tests/hostile/hostile_platform.h"
#include "tests/hostile/probe.h"
#include "tests/load/load_platform.h"
#include "tests/support/this_process.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// What the echo answers a fresh app's getinfo with, and the URLs it answers:
// the plug-in's own, so that requests the host leaves unanswered stay so.
const char kEchoReply[] = "{\"uin\":\"10001\",\"nickname\":\"echo\"}";
const char kEchoAnsweredPrefix[] = "app://vantu/";

constexpr std::string_view kUsage =
    "usage: vantu-hostile [--long] [--rows NAME,...] [--skip NAME,...]\n"
    "Runs every attack of its table (or the rows named) against a vantu-host of its own, each with\n"
    "a probe app and fresh vantu-app runs measured idle and under attack, and checks the figures.\n"
    "  --long   each attack for 30 s, with more connections; the probe's p99 and the fresh\n"
    "           median are also held to their idle figures\n"
    "  --rows   only these attacks\n"
    "  --skip   all but these attacks\n";

int Usage(const std::string& sentence) {
    std::fprintf(stderr, "vantu-hostile: %s\n%.*s", sentence.c_str(), static_cast<int>(kUsage.size()), kUsage.data());
    return kExitUsage;
}

std::vector<std::string> Names(const std::string& list) {
    std::vector<std::string> names;
    std::istringstream in(list);
    for (std::string name; std::getline(in, name, ',');) {
        if (!name.empty()) {
            names.push_back(name);
        }
    }
    return names;
}

// vantu-hostile attack ROW --host ENDPOINT [--name NAME] [--target ENDPOINT] [--store FILE] [--long] [--member]
int Attack(const std::vector<std::string>& arguments) {
    vantu::hostile::AttackerOptions options;
    options.row = arguments.empty() ? nullptr : vantu::hostile::FindAttackRow(arguments[0]);
    if (options.row == nullptr) {
        return Usage("attack needs the name of a row");
    }
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--long") {
            options.longForm = true;
        } else if (i + 1 < arguments.size() && arguments[i] == "--host") {
            options.host = arguments[++i];
        } else if (i + 1 < arguments.size() && arguments[i] == "--name") {
            options.name = arguments[++i];
        } else if (i + 1 < arguments.size() && arguments[i] == "--target") {
            options.target = arguments[++i];
        } else if (i + 1 < arguments.size() && arguments[i] == "--store") {
            options.store = arguments[++i];
        } else if (arguments[i] == "--member") {
            options.member = true;
        } else {
            return Usage("attack does not take " + arguments[i]);
        }
    }
    return vantu::hostile::RunAttacker(options);
}

// vantu-hostile echo: the bare echo, a host of the IPC library alone, which
// rows so marked meet under the same attack as a baseline.
int ServeEcho() {
    vantu::test::UiThreadLoop loop;
    const std::string name = "1000_echo-" + std::to_string(vantu::hostile::ThisProcessId());
    vantu::test::EchoServer server(name, kEchoReply, kEchoAnsweredPrefix);
    if (!server.started()) {
        std::fprintf(stderr, "vantu-hostile: the echo cannot open its channel as %s\n", name.c_str());
        return kExitFailed;
    }
    std::printf("ready %s\n", name.c_str());
    std::fflush(stdout);
    loop.Run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    vantu::test::IgnoreBrokenPipes();
    vantu::load::KeepOutputLineEnds();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments[0] == "attack") {
        return Attack(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    }
    if (arguments.size() >= 3 && arguments[0] == "limited") {
        return vantu::hostile::RunLimited(std::strtoull(arguments[1].c_str(), nullptr, 10),
                                         std::vector<std::string>(arguments.begin() + 2, arguments.end()));
    }
    if (arguments.size() == 1 && arguments[0] == "echo") {
        return ServeEcho();
    }
    if (!arguments.empty() && arguments[0] == "probe") {
        if (arguments.size() != 3 || arguments[1] != "--host") {
            return Usage("probe takes --host ENDPOINT");
        }
        return vantu::hostile::RunProbe(arguments[2]);
    }
    vantu::hostile::DriverOptions options;
    options.selfProgram = vantu::test::FileBesideThisProgram(VANTU_HOSTILE_PROGRAM);
    options.hostProgram = vantu::test::FileBesideThisProgram(VANTU_HOST_PROGRAM);
    options.appProgram = vantu::test::FileBesideThisProgram(VANTU_APP_PROGRAM);
    options.pluginPath = vantu::test::FileBesideThisProgram(VANTU_PLUGIN_FILE);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& flag = arguments[i];
        if (flag == "--help") {
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            return 0;
        }
        if (flag == "--long") {
            options.longForm = true;
        } else if (i + 1 < arguments.size() && flag == "--rows") {
            options.rows = Names(arguments[++i]);
        } else if (i + 1 < arguments.size() && flag == "--skip") {
            options.skip = Names(arguments[++i]);
        } else {
            return Usage("unknown option " + flag);
        }
    }
    return vantu::hostile::RunHostileTest(options) ? 0 : kExitFailed;
}
