// The reset of every area's test controls.
#include "platform/posix/test_controls.h"

#include "platform/posix/internal.h"

namespace vantu::win32_test {

void ResetTestControls() {
    vantu::win32_internal::ResetWindowControls();
    vantu::win32_internal::ResetThreadControls();
    vantu::win32_internal::ResetDebugOutputControls();
}

}  // namespace vantu::win32_test
