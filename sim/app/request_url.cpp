/*
 * Checks each parameter, name before value, and joins the URL only when none is refused; the first
 * refusal becomes the usage error.
 */
#include "sim/app/request_url.h"

namespace vantu::app {

vantu::cli::Parsed<std::string> BuildRequestUrl(std::string_view method, const std::vector<UrlParameter>& parameters) {
    for (const auto& [name, value] : parameters) {
        std::optional<std::string> refused = RefusedAsName(name, "the name");
        if (!refused) {
            refused = RefusedAsValue(value, "the value");
        }
        if (refused) {
            return vantu::cli::UsageError{vantu::cli::UsageFault::kBadValue, std::move(*refused)};
        }
    }
    // With no parameters the loop refuses nothing and control comes straight here.
    return JoinRequestUrl(kShortcutUrlPrefix, method, parameters);
}

}  // namespace vantu::app
