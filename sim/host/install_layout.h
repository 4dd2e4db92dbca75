// Where vantu-host finds the plug-in and the example profile when it is not
// told: relative to its own executable, in each layout the project ships.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/host/host_error.h"

namespace vantu::host {

// The files that may hold the plug-in, in the order they are tried, for a
// program in `folder`: the build tree and a Windows install keep it beside
// the program, a Linux install in lib/vantu beside bin, the Windows archive
// in plugin beside devhost. Pure.
[[nodiscard]] std::vector<std::string> PluginPlaces(const std::string& folder);

// The same for the example profile: share/doc/vantu/examples in an install,
// and in the Windows archive's app kit (sdk beside devhost). A build tree has
// none. Pure.
[[nodiscard]] std::vector<std::string> ProfilePlaces(const std::string& folder);

// The plug-in beside the program, or an error that names the places looked
// at and the fix.
[[nodiscard]] HostResult<std::string> FindInstalledPlugin();

// The example profile beside the program; nullopt when there is none.
[[nodiscard]] std::optional<std::string> FindExampleProfile();

// The platform's part (posix/, win/): the folder of the running program's
// executable as UTF-8, without a separator at its end, or nullopt when the
// system does not tell; the separator of its paths; and whether a path
// names a regular file.
[[nodiscard]] std::optional<std::string> ProgramFolder();
extern const char kPathSeparator;
[[nodiscard]] bool IsRegularFile(const std::string& path);

}  // namespace vantu::host
