#include "handlers/uin_parameter.h"

#include "host/services.h"

bool ReadUinParameter(const RequestRecord& record, std::uint32_t* uin) {
    *uin = 0;
    for (const auto& [name, value] : record.params) {
        if (name == "uin" && !Util::Convert::StrToUInt32(value.c_str(), uin)) {
            return false;
        }
    }
    return true;
}
