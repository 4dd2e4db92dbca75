/*
 * Answers the two configuration requests of an app by passing them to the store and sending a
 * short JSON text back. Both handlers take the app number from the sending packet, so the
 * parameters cannot select another app's settings. A sender whose number comes out as 0 is dropped
 * without a reply, before the store is touched.
 */
#include "handlers/app_config_handlers.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "handlers/app_config_store.h"
#include "handlers/request_reply.h"
#include "host/services.h"
#include "request/request_parser.h"

namespace {

constexpr std::string_view kSucceeded = "{\"succeed\":true}";
constexpr std::string_view kFailed = "{\"succeed\":false}";

// The app is always the sender, never what the URL names.
[[nodiscard]] std::uint32_t SenderAppId(const RequestRecord& record) {
    return GetNumberPrefix(record.packet->senderName);
}

void SendText(const RequestRecord& record, std::string_view text) {
    (void)SendReply(record, text.data(), static_cast<std::uint32_t>(text.size()));  // a lost reply is not retried
}

}  // namespace

void HandleSetAppConfig(const RequestRecord& record) {
    const std::uint32_t appId = SenderAppId(record);
    if (appId == 0) {
        return;
    }
    // One refused field does not keep the others from being stored.
    bool allStored = true;
    // Fields are written one by one in request order with no rollback, so after a failure reply
    // some of them may already be stored. With no parameters the loop is skipped and the reply
    // reports success.
    for (const auto& [name, value] : record.params) {
        const CVelStringW wide = Util::Convert::Utf8ToWS(value.c_str(), -1);
        if (!SetAppConfig(wide, appId, name.c_str())) {
            allStored = false;
        }
    }
    SendText(record, allStored ? kSucceeded : kFailed);
}

void HandleGetAppConfig(const RequestRecord& record) {
    if (record.params.empty() || record.params.front().first != "field") {
        return;
    }
    const RequestText field = record.params.front().second;
    if (field.empty()) {
        return;
    }
    const std::uint32_t appId = SenderAppId(record);
    if (appId == 0) {
        return;
    }
    CVelStringW value;
    // One failure reply covers both a store that cannot be opened and a field that cannot be read.
    if (!GetAppConfig(field.c_str(), appId, value)) {
        SendText(record, kFailed);
        return;
    }
    const CVelStringA utf8 = Util::Convert::Utf8FromWS(value, -1);
    std::string reply = "{\"succeed\":true,\"";
    reply += field;
    reply += "\":";
    reply += static_cast<const char*>(utf8);
    reply += '}';
    SendText(record, reply);
}
