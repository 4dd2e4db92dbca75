#include "ipc/vantusrv_session.h"

#include <cstdarg>
#include <cstddef>

#include "platform/win32.h"

namespace {

constexpr std::size_t kDebugLineSize = 1024;

// Cuts a longer line to kDebugLineSize - 1 characters; the buffer always ends
// in a NUL.
void FormatDebugLine(char (&line)[kDebugLineSize], const char* format, ...) {
    va_list args;
    va_start(args, format);
    (void)_vsnprintf_s(line, kDebugLineSize, kDebugLineSize - 1, format, args);  // a cut line is still written
    va_end(args);
}

}  // namespace

bool CVantuSrvSession::Notify(const char* pszAppName, const char* pszMsg, std::uint32_t nMsgLen) {
    if (pszAppName == nullptr || pszMsg == nullptr || nMsgLen == 0) {
        return false;
    }
    char line[kDebugLineSize] = {};
    FormatDebugLine(line, "CVantuSrvSession::Notify:  pszAppName = %s;  pszMsg = %s; \n", pszAppName, pszMsg);
    OutputDebugStringA(line);
    return Send(pszAppName, pszMsg, nMsgLen) != 0;
}
