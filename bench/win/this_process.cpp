#include "bench/this_process.h"

#include "platform/win32.h"
#include "sim/base/win/wide_text.h"

// After <windows.h>, which it needs.
#include <shellapi.h>

namespace vantu::bench {

std::vector<std::string> Arguments(int, char**) {
    // The C runtime's argv is in the ANSI code page; the wide command line
    // keeps every path as it is.
    int count = 0;
    LPWSTR* const words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (words == nullptr) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        arguments.push_back(vantu::base::Utf8FromWide(words[i]));
    }
    (void)LocalFree(words);
    return arguments;
}

}  // namespace vantu::bench
