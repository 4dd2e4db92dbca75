// vantu-load-app: one app of the load run, started by the driver.
#include <cstdio>
#include <string>
#include <string_view>

#include "tests/load/app_protocol.h"
#include "tests/load/load_app.h"
#include "tests/load/load_platform.h"

namespace {

// Reads the options the driver passes, connects one LoadApp and turns the result of its run into
// the exit status. Each flag takes a value, and only the name and the host are required. Status 1
// stands for a failed connection as well as for faults in the run, status 2 for a bad command
// line.
constexpr int kExitFaults = 1;
constexpr int kExitUsage = 2;

int Usage(const std::string& sentence) {
    std::fprintf(stderr,
                 "vantu-load-app: %s\nusage: vantu-load-app --name NAME --host ENDPOINT --index N --number N "
                 "--requests N [--seed N] [--window N] [--reply-timeout MS] [--grace MS] [--listen MARKER] "
                 "[--listen-timeout MS]\n",
                 sentence.c_str());
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the first line is written, as the driver compares lines such as "ready" as a
    // whole.
    vantu::load::KeepOutputLineEnds();
    vantu::load::LoadAppOptions options;
    bool haveName = false;
    bool haveHost = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) {
            return Usage(std::string(flag) + " needs a value");
        }
        const char* value = argv[++i];
        std::uint64_t number = 0;
        // Tried on each value before the flag is known; a failure counts only after the text
        // flags, so a name like 5003_load3 is fine.
        const bool numeric = vantu::load::ReadNumber(value, &number);
        if (flag == "--name") {
            options.name = value;
            haveName = true;
        } else if (flag == "--host") {
            options.host = value;
            haveHost = true;
        } else if (flag == "--listen") {
            options.endMarker = value;
        } else if (!numeric) {
            return Usage(std::string(flag) + " is not a known option with a number");
        } else if (flag == "--index") {
            options.index = static_cast<unsigned>(number);
        } else if (flag == "--number") {
            options.appNumber = static_cast<std::uint32_t>(number);
        } else if (flag == "--listen-timeout") {
            options.listenTimeout = std::chrono::milliseconds(number);
        } else if (!vantu::load::ReadAppRunOption(flag, number, &options.run)) {
            return Usage(std::string(flag) + " is not a known option");
        }
    }
    // Tells whether the flags were given, not whether their values are empty.
    if (!haveName || !haveHost) {
        return Usage("--name and --host are needed");
    }
    std::string error;
    std::unique_ptr<vantu::load::LoadApp> app = vantu::load::LoadApp::Connect(options, &error);
    if (!app) {
        std::fprintf(stderr, "vantu-load-app: %s\n", error.c_str());
        return kExitFaults;
    }
    return app->Run() ? 0 : kExitFaults;
}
