// The request URLs that vantu-app's shortcuts send.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/cli/command_line.h"

namespace vantu::app {

using UrlParameter = std::pair<std::string, std::string>;

// The scheme, host and segment in front of every shortcut's method.
inline constexpr std::string_view kShortcutUrlPrefix = "app://vantu/vantu-app/";

// kShortcutUrlPrefix, the method, ".fun" and, when there are parameters, '?'
// and name=value pairs joined by '&', each byte as given: the plug-in decodes
// nothing, so there is no escape. A name holding '=' or '&', or a value holding
// '&', would come out as other parameters than those given; such a URL is not
// built: the usage error says which text is at fault. A '=' in a value is
// fine, since only a name ends at the first '='.
[[nodiscard]] vantu::cli::Parsed<std::string> BuildRequestUrl(std::string_view method,
                                                              const std::vector<UrlParameter>& parameters);

}  // namespace vantu::app
