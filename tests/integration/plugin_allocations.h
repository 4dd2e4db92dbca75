// Running out of memory inside the plug-in. This test program replaces the
// global operator new; an armed failure makes one allocation of the plug-in's
// own code throw std::bad_alloc (or give null, for the nothrow form), while
// every other image in the process allocates as usual.
//
// Threading: any thread may allocate while a failure is armed; FailAfter and
// Disarm run on the test's thread, while the plug-in does not allocate on
// another (before StartUp starts the workers, or while a request is handled).
#pragma once

#include <cstddef>

namespace plugin_allocations {

// After `successes` more allocations by the code of the image that holds
// imageAddress, the next one fails; then the failure is spent.
void FailAfter(std::size_t successes, const void* imageAddress);
// Disarms an armed failure; true when the failure was spent since FailAfter.
bool Disarm();

}  // namespace plugin_allocations
