// The options of the Windows build, which has no SQLite: the store is the one
// in memory, and there is no --store.
#include "sim/host/host_options.h"

namespace vantu::host {

// Whatever value is given, the answer is the same usage error; neither the value nor the options
// are looked at, so HostOptions stays unchanged.
std::optional<vantu::cli::UsageError> ReadStoreOption(const std::string&, HostOptions*) {
    return vantu::cli::UsageError{
        vantu::cli::UsageFault::kBadValue,
        "--store is not available: this Windows build has no SQLite and keeps the store in memory"};
}

// Nothing is opened here: the options are not read and the callback is never called.
std::optional<std::string> OpenChosenStore(const HostOptions&, const std::function<void(const std::string&)>&) {
    return std::nullopt;
}

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. The strings fill PlatformUsage by position: the empty third one holds its place, and
// adjacent literals join into one field until a comma. A lost comma would merge two fields and
// shift those after it.
const PlatformUsage& HostPlatformUsage() noexcept {
    static const PlatformUsage usage{
        "usage: vantu-host [--plugin PATH] [--profile FILE] [--trace FILE]\n",
        "until quit, Ctrl-C, Ctrl-Break or the closing of its console",
        "",
        "The apps' configuration values are kept in memory only, for as long as the\n"
        "host runs: this Windows build has no SQLite, so there is no --store.\n"
        "\n",
        "  VANTU_IPC_DIR    the endpoint folder (default: %LOCALAPPDATA%\\vantu)\n"
        "  LOCALAPPDATA     the per-user folder the endpoint folder is made in\n",
        "                  (default: the one installed with this program, VantuSrv.dll\n"
        "                  in its folder, or ..\\plugin\\VantuSrv.dll in the release\n"
        "                  archive)\n",
        "                  (default: the example profile installed with this program,\n"
        "                  ..\\share\\doc\\vantu\\examples\\profile.json, or\n"
        "                  ..\\sdk\\share\\doc\\vantu\\examples\\profile.json in the release\n"
        "                  archive, named on standard error; without one, a user with no\n"
        "                  number, names or contacts)\n",
    };
    return usage;
}

}  // namespace vantu::host
