// One parsed request, as the request session hands it to the dispatcher and
// the handlers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/ipc.h"

class CRequestSession;

// A plain structure filled by ParseRequest. It owns its strings and pairs; the
// member order makes destruction release params first, then method, prefix,
// url and scheme. It never owns packet or session: the packet goes back to the
// IPC library after the handler returns, and the session outlives the record.
//
// Threading: made, read and destroyed on the host's UI thread within one
// packet handler call; never shared between threads.
struct RequestRecord {
    std::string scheme;
    std::string url;
    std::string prefix;
    std::string method;
    std::vector<std::pair<std::string, std::string>> params;
    SharePacket* packet = nullptr;
    CRequestSession* session = nullptr;
};
