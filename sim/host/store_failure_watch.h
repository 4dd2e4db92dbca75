// Tells the user on standard error why a store operation failed.
#pragma once

#include "sim/host/limited_log.h"
#include "sim/host/output_writer.h"

namespace vantu::host {

// Writes each store failure on stderr while it lives, the first few of each
// kind; the app's reply only says false, so this is where the user learns
// why.
//
// Threading: the main thread makes and destroys it; the failures are told on
// whichever thread the store runs.
class StoreFailureWatch {
public:
    explicit StoreFailureWatch(OutputWriter& standardError);
    ~StoreFailureWatch();
    StoreFailureWatch(const StoreFailureWatch&) = delete;
    StoreFailureWatch& operator=(const StoreFailureWatch&) = delete;

private:
    LimitedLog m_log;
};

}  // namespace vantu::host
