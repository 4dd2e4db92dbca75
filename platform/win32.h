// The one header through which the plug-in reaches Win32. On Windows it is the
// real thing; elsewhere our POSIX backend provides the subset the plug-in and
// the host program use, with the same names and semantics.
#pragma once

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#  include <oleauto.h>
#  include <process.h>
#  include <stdio.h>
#else
#  include "platform/posix/types.h"
#  include "platform/posix/window.h"
#  include "platform/posix/thread.h"
#  include "platform/posix/debug_output.h"
#  include "platform/posix/bstr.h"
#  include "platform/posix/crt.h"
#endif

// A UTF-16 literal in the platform's wide character type.
#if defined(_WIN32)
#  define VANTU_WIDE(text) L##text
#else
#  define VANTU_WIDE(text) u##text
#endif
