// The request URLs that vantu-app's shortcuts send.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/app/url_text.h"
#include "sim/cli/command_line.h"

namespace vantu::app {

// The scheme, host and segment in front of every shortcut's method.
inline constexpr std::string_view kShortcutUrlPrefix = "app://vantu/vantu-app/";

// kShortcutUrlPrefix, the method, ".fun" and, when there are parameters, '?'
// and name=value pairs joined by '&', each byte as given: the plug-in decodes
// nothing, so there is no escape. A name holding '=', '&' or NUL, or a value
// holding '&' or NUL, would come out as other parameters than those given;
// such a URL is not built: the usage error says which text is at fault. A '='
// in a value is fine, since only a name ends at the first '='.
[[nodiscard]] vantu::cli::Parsed<std::string> BuildRequestUrl(std::string_view method,
                                                              const std::vector<UrlParameter>& parameters);

}  // namespace vantu::app
