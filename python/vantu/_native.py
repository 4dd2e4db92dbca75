"""Finding libvantuapp and declaring its C functions for ctypes."""

import ctypes
import ctypes.util
import glob
import os

(OK, TIMEOUT, NOT_TAKEN, HOST_GONE, NO_HOST, IPC_FAILED, INVALID_ARGUMENT, NO_RESOURCES, REFUSED_FULL,
 REFUSED_SHARE, CLOSED, CANCELLED, NO_ANSWER, TOO_LARGE, HOST_NOT_RUNNING, NO_HOST_BOUND, BAD_REPLY) = range(17)
NAME_CAPACITY = 38
MESSAGE_CAPACITY = 4096
FOREVER = 0xFFFFFFFF

_HERE = os.path.dirname(os.path.abspath(__file__))
_LIBRARY_FILES = ("libvantuapp.so", "libvantuapp.so.*")


def _in_folder(folder):
    for pattern in _LIBRARY_FILES:
        found = sorted(glob.glob(os.path.join(folder, pattern)))
        if found:
            return found[0]
    return None


def candidates():
    """Where the library is looked for, in order: the variable, an install
    prefix (VANTU_PREFIX, else the prefix this package is installed in), the
    build folders of the source tree this package lies in, the system's
    library path."""
    named = os.environ.get("VANTU_APP_LIBRARY")
    if named:
        yield named
        return
    prefixes = []
    if os.environ.get("VANTU_PREFIX"):
        prefixes.append(os.environ["VANTU_PREFIX"])
    # <prefix>/lib/pythonX.Y/site-packages/vantu, or any folder below a prefix.
    folder = _HERE
    while os.path.dirname(folder) != folder:
        folder = os.path.dirname(folder)
        prefixes.append(folder)
    for prefix in prefixes:
        found = _in_folder(os.path.join(prefix, "lib"))
        if found:
            yield found
    source = os.path.dirname(os.path.dirname(_HERE))
    for preset in ("dev", "release"):
        found = _in_folder(os.path.join(source, "build", preset, "bin"))
        if found:
            yield found
    system = ctypes.util.find_library("vantuapp")
    if system:
        yield system


def load():
    tried = []
    for path in candidates():
        try:
            return _declare(ctypes.CDLL(path)), path
        except OSError as error:
            tried.append("%s (%s)" % (path, error))
    raise ImportError("libvantuapp not found; set VANTU_APP_LIBRARY to its file, or VANTU_PREFIX to its install "
                      "prefix" + ("; tried " + ", ".join(tried) if tried else ""))


def _declare(lib):
    app = ctypes.c_void_p
    bytes_out = ctypes.POINTER(ctypes.POINTER(ctypes.c_char))
    size_out = ctypes.POINTER(ctypes.c_size_t)
    int32_out = ctypes.POINTER(ctypes.c_int32)
    signatures = {
        "vantu_app_open": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(app), ctypes.c_char_p,
                                          ctypes.c_size_t]),
        "vantu_app_close": (None, [app]),
        "vantu_app_shutdown": (None, [app]),
        "vantu_app_name": (ctypes.c_char_p, [app]),
        "vantu_app_host": (ctypes.c_int, [app, ctypes.c_char_p, ctypes.c_size_t]),
        "vantu_app_set_checked": (ctypes.c_int, [app, ctypes.c_int]),
        "vantu_app_send": (ctypes.c_int, [app, ctypes.c_char_p, ctypes.c_size_t, int32_out]),
        "vantu_app_await": (ctypes.c_int, [app, ctypes.c_int32, ctypes.c_uint32, bytes_out, size_out]),
        "vantu_app_request": (ctypes.c_int, [app, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint32, bytes_out,
                                             size_out]),
        "vantu_app_cancel": (ctypes.c_int, [app, ctypes.c_int32]),
        "vantu_app_notification": (ctypes.c_int, [app, ctypes.c_uint32, bytes_out, size_out]),
        "vantu_app_ready_handle": (ctypes.c_ssize_t, [app]),
        "vantu_app_take_ready": (ctypes.c_int, [app, int32_out, bytes_out, size_out, ctypes.POINTER(ctypes.c_int)]),
        "vantu_app_free": (None, [ctypes.POINTER(ctypes.c_char)]),
        "vantu_result_text": (ctypes.c_char_p, [ctypes.c_int]),
        "vantu_last_error": (ctypes.c_char_p, []),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    return lib


lib, library_path = load()


def last_error(result):
    """The library's message for the failure this thread's last call into it
    ended with; the result's short text when it gave none."""
    message = lib.vantu_last_error().decode("utf-8", "replace")
    return message or lib.vantu_result_text(result).decode()
