#include "sim/host/install_layout.h"

#include <initializer_list>
#include <string_view>

namespace vantu::host {
namespace {

// The path of the segments from the folder, each behind the platform's
// separator; ".." takes the folder's last name off, as the system would
// (the program's folder is its real one), so that messages show plain paths.
std::string Below(const std::string& folder, std::initializer_list<const char*> segments) {
    std::string path = folder;
    for (const std::string_view segment : segments) {
        const std::size_t last = path.rfind(kPathSeparator);
        if (segment == ".." && last != std::string::npos && last > 0 && path.substr(last + 1) != "..") {
            path.resize(last);
            continue;
        }
        path += kPathSeparator;
        path += segment;
    }
    return path;
}

std::optional<std::string> FirstFileOf(const std::vector<std::string>& places) {
    for (const std::string& place : places) {
        if (IsRegularFile(place)) {
            return place;
        }
    }
    return std::nullopt;
}

}  // namespace

// The layouts are cmake/install.cmake's (bin, lib/vantu, share/doc/vantu)
// and the Windows archive's of scripts/release (devhost, plugin, sdk).
std::vector<std::string> PluginPlaces(const std::string& folder) {
    return {Below(folder, {VANTU_PLUGIN_FILE_NAME}), Below(folder, {"..", "lib", "vantu", VANTU_PLUGIN_FILE_NAME}),
            Below(folder, {"..", "plugin", VANTU_PLUGIN_FILE_NAME})};
}

std::vector<std::string> ProfilePlaces(const std::string& folder) {
    return {Below(folder, {"..", "share", "doc", "vantu", "examples", "profile.json"}),
            Below(folder, {"..", "sdk", "share", "doc", "vantu", "examples", "profile.json"})};
}

HostResult<std::string> FindInstalledPlugin() {
    const std::optional<std::string> folder = ProgramFolder();
    if (!folder) {
        return HostError{HostFault::kPlugin,
                         "the system does not say where this program lies, so no plug-in is found beside it; "
                         "pass --plugin PATH"};
    }
    const std::vector<std::string> places = PluginPlaces(*folder);
    if (const std::optional<std::string> found = FirstFileOf(places)) {
        return *found;
    }
    std::string looked;
    for (const std::string& place : places) {
        looked += (looked.empty() ? "" : ", ") + place;
    }
    return HostError{HostFault::kPlugin, "no plug-in beside this program (looked for " + looked +
                                             "); pass --plugin PATH"};
}

std::optional<std::string> FindExampleProfile() {
    const std::optional<std::string> folder = ProgramFolder();
    return folder ? FirstFileOf(ProfilePlaces(*folder)) : std::nullopt;
}

}  // namespace vantu::host
