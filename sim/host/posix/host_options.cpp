// The options of a build with SQLite: the store is a file, by default in the
// user's data folder.
#include "sim/host/host_options.h"

#include "sim/services/host_program_api.h"

namespace vantu::host {

// Returns nullopt on success. On an error options stays as it was. The path is only recorded here;
// OpenChosenStore opens it.
std::optional<vantu::cli::UsageError> ReadStoreOption(const std::string& value, HostOptions* options) {
    // An empty name would leave the values in memory without a word.
    if (value.empty()) {
        return vantu::cli::UsageError{vantu::cli::UsageFault::kBadValue,
                                      "--store needs a file name; leave --store out to use the default store"};
    }
    options->storePath = value;
    return std::nullopt;
}

// Returns the failure's message, or nullopt when the host can go on, which covers both an opened
// store and values kept in memory only. Only warn tells the two apart.
std::optional<std::string> OpenChosenStore(const HostOptions& options,
                                           const std::function<void(const std::string&)>& warn) {
    const std::string path = options.storePath ? *options.storePath : vantu::services::DefaultStorePath();
    // ReadStoreOption refuses an empty value, so with options read by it an empty path means that
    // no default was found. That is a warning, not an error.
    if (path.empty()) {
        warn("neither XDG_DATA_HOME nor HOME gives a folder for the store, so values are kept in memory only; "
             "pass --store FILE to keep them");
        return std::nullopt;
    }
    if (const auto failure = vantu::services::OpenStoreFile(path)) {
        return failure->message;
    }
    return std::nullopt;
}

const PlatformUsage& HostPlatformUsage() noexcept {
    // Built once, on the first call, so the returned reference stays valid while the program runs.
    // The strings fill the fields by position, so their order must match the declaration in
    // PlatformUsage. Adjacent literals join into one and a comma ends a field: the three --store
    // lines are a single field.
    static const PlatformUsage usage{
        "usage: vantu-host [--plugin PATH] [--profile FILE] [--store FILE] [--trace FILE]\n",
        "until quit, SIGINT or SIGTERM",
        "  --store FILE    the SQLite file that keeps the apps' configuration values\n"
        "                  (default: $XDG_DATA_HOME/vantu/store.db, else\n"
        "                  ~/.local/share/vantu/store.db)\n",
        "",
        "  VANTU_IPC_DIR    the endpoint folder (default: $XDG_RUNTIME_DIR/vantu, else\n"
        "                   /tmp/vantu-<uid>)\n"
        "  XDG_RUNTIME_DIR  the per-user runtime folder the endpoint folder is made in\n"
        "  XDG_DATA_HOME    where the default store lies (else $HOME/.local/share)\n"
        "  HOME             the user's home folder\n",
        "                  (default: the one installed with this program,\n"
        "                  libvantusrv.so in its folder, or ../lib/vantu/libvantusrv.so)\n",
        "                  (default: the example profile installed with this program,\n"
        "                  ../share/doc/vantu/examples/profile.json, named on standard\n"
        "                  error; without one, a user with no number, names or contacts)\n",
    };
    return usage;
}

}  // namespace vantu::host
