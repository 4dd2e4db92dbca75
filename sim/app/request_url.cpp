#include "sim/app/request_url.h"

namespace vantu::app {

std::optional<std::string> BuildRequestUrl(std::string_view method, const std::vector<UrlParameter>& parameters,
                                           std::string* error) {
    std::string url(kShortcutUrlPrefix);
    url.append(method).append(".fun");
    char separator = '?';
    for (const auto& [name, value] : parameters) {
        if (name.find_first_of("=&") != std::string::npos) {
            *error = "the name \"" + name + "\" holds '=' or '&', which the request cannot carry in a name";
            return std::nullopt;
        }
        if (value.find('&') != std::string::npos) {
            *error = "the value \"" + value + "\" holds '&', which the request cannot carry in a value";
            return std::nullopt;
        }
        url.append(1, separator).append(name).append(1, '=').append(value);
        separator = '&';
    }
    return url;
}

}  // namespace vantu::app
