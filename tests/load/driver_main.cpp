// vantu-load: the load and soak run against one vantu-host. The short form
// runs under CTest; the long form is the default:
//   vantu-load --apps 16 --requests 20000
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "tests/load/app_protocol.h"
#include "tests/load/load_driver.h"
#include "tests/load/load_platform.h"
#include "tests/support/this_process.h"

namespace {

// Turns the command line into DriverOptions, runs one LoadDriver and makes its verdict the exit
// status. The program and plug-in paths start out as files beside this executable, and flags can
// replace them. Text flags are looked up in a table; any other value has to be a number and is
// offered first to the options the apps share, then to the driver's own. A bad argument ends in
// the usage text before the driver is built, so no process has been started by then.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "usage: vantu-load [--apps N] [--requests N] [--notifications N] [--window N] [--reply-timeout MS]\n"
    "                  [--grace MS] [--seed N] [--rss-limit-kib N] [--timeout MS]\n"
    "                  [--host-program PATH] [--app-program PATH] [--plugin PATH] [--csv FILE]\n"
    "Starts vantu-host with a private endpoint folder, profile and store, runs N load apps of N requests\n"
    "each with notifications to every other app, checks every reply, notification and chat window and\n"
    "the host's memory after warm-up (--rss-limit-kib 0 only reports it), and prints a summary with\n"
    "each method's reply latency (p50, p99, p99.9) as the apps saw it. While it runs it prints a\n"
    "progress line every 2 s; --csv FILE writes one row per second: seconds, requests done, requests\n"
    "in that second, the host's resident memory in KiB.\n";

// Hands back the exit status so that main can print and leave in one statement. The usage text is
// a string_view, which promises no terminator, so it is printed with its length.
int Usage(const std::string& sentence) {
    std::fprintf(stderr, "vantu-load: %s\n%.*s", sentence.c_str(), static_cast<int>(kUsage.size()), kUsage.data());
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before any child exists: the driver writes to the host's stdin pipe, and by default
    // SIGPIPE ends a process that writes to a pipe nobody reads.
    vantu::test::IgnoreBrokenPipes();
    vantu::load::DriverOptions options;
    options.hostProgram = vantu::test::FileBesideThisProgram(VANTU_HOST_PROGRAM);
    options.appProgram = vantu::test::FileBesideThisProgram(VANTU_LOAD_APP_PROGRAM);
    options.pluginPath = vantu::test::FileBesideThisProgram(VANTU_PLUGIN_FILE);
    // Each entry points into options, so a match overwrites the default in place and a flag that
    // is not given leaves it alone.
    const std::pair<std::string_view, std::string*> texts[] = {{"--host-program", &options.hostProgram},
                                                               {"--app-program", &options.appProgram},
                                                               {"--plugin", &options.pluginPath},
                                                               {"--csv", &options.csvPath}};
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--help") {
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            return 0;
        }
        // Every flag but --help takes a value, which is why --help is tested above this check.
        if (i + 1 >= argc) {
            return Usage(std::string(flag) + " needs a value");
        }
        const char* value = argv[++i];
        const auto text = std::find_if(std::begin(texts), std::end(texts),
                                       [flag](const auto& named) { return named.first == flag; });
        if (text != std::end(texts)) {
            *text->second = value;
            continue;
        }
        // Text flags are done by now, so a value that is no number is an error whatever the flag
        // is called.
        std::uint64_t number = 0;
        if (!vantu::load::ReadNumber(value, &number)) {
            return Usage(std::string(flag) + " takes a number, not " + value);
        }
        if (vantu::load::ReadAppRunOption(flag, number, &options.run)) {
            continue;
        }
        // The range is part of the condition, so --apps 0 and --apps 65 fall through to the last
        // branch and are reported there as out of range.
        if (flag == "--apps" && number > 0 && number <= 64) {
            options.apps = static_cast<unsigned>(number);
        } else if (flag == "--notifications") {
            options.notifications = number;
        } else if (flag == "--rss-limit-kib") {
            options.rssLimitKib = number;
        } else if (flag == "--timeout" && number > 0) {
            options.timeout = std::chrono::milliseconds(number);
        } else {
            return Usage(std::string(flag) + " " + value + " is not a known option or is out of range");
        }
    }
    vantu::load::LoadDriver driver(options);
    return driver.Run() ? 0 : kExitFailed;
}
