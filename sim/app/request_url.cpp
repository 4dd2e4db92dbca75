#include "sim/app/request_url.h"

namespace vantu::app {

vantu::cli::Parsed<std::string> BuildRequestUrl(std::string_view method, const std::vector<UrlParameter>& parameters) {
    using vantu::cli::UsageError;
    using vantu::cli::UsageFault;
    std::string url(kShortcutUrlPrefix);
    url.append(method).append(".fun");
    char separator = '?';
    for (const auto& [name, value] : parameters) {
        if (name.find_first_of("=&") != std::string::npos) {
            return UsageError{UsageFault::kBadValue,
                              "the name \"" + name + "\" holds '=' or '&', which the request cannot carry in a name"};
        }
        if (value.find('&') != std::string::npos) {
            return UsageError{UsageFault::kBadValue,
                              "the value \"" + value + "\" holds '&', which the request cannot carry in a value"};
        }
        url.append(1, separator).append(name).append(1, '=').append(value);
        separator = '&';
    }
    return url;
}

}  // namespace vantu::app
