"""App: the blocking calls, one C call each."""

import contextlib
import ctypes
import os
import threading

from . import _calls, _errors, _native

# notifications() without a timeout waits in slices, so that Ctrl-C is seen.
_LISTEN_SLICE_MS = 1000


def _milliseconds(seconds):
    """A timeout in seconds as the library takes it, short of the library's
    "forever", which would keep Ctrl-C out."""
    return max(0, min(int(seconds * 1000), _native.FOREVER - 1))


def take_bytes(data, length):
    """The library's bytes as Python's, given back to the library."""
    try:
        return ctypes.string_at(data, length.value)
    finally:
        _native.lib.vantu_app_free(data)


def host_of(handle):
    """The endpoint of the host the app's next request goes to."""
    buffer = ctypes.create_string_buffer(_native.NAME_CAPACITY)
    result = _native.lib.vantu_app_host(handle, buffer, len(buffer))
    if result != _native.OK:
        raise _errors.for_result(result)
    return buffer.value.decode()


def open_handle(name, host, check):
    """Opens the app in the library; the handle and the name it holds."""
    if name is None:
        name = "1000_python-%d" % os.getpid()
    handle = ctypes.c_void_p()
    message = ctypes.create_string_buffer(_native.MESSAGE_CAPACITY)
    result = _native.lib.vantu_app_open(name.encode(), None if host is None else host.encode(), ctypes.byref(handle),
                                        message, len(message))
    if result != _native.OK:
        raise _errors.for_result(result, message.value.decode("utf-8", "replace"))
    if not check:
        result = _native.lib.vantu_app_set_checked(handle, 0)
        if result != _native.OK:
            error = _errors.for_result(result)
            _native.lib.vantu_app_close(handle)
            raise error
    return handle, _native.lib.vantu_app_name(handle).decode()


class ClosedWhenCollected:
    """Closes an app that is collected without close(): App and AsyncApp alike."""

    def __del__(self):
        # At interpreter exit the module's globals may already be gone.
        if _native.lib is not None:
            self.close()


class App(ClosedWhenCollected):
    """An app's connection to the host, under an endpoint name.

    name: e.g. "1234_weather"; the number before the first "_" is the app
    number under which the host keeps this app's values. None gives
    "1000_python-<pid>". host: None finds the one running host (and finds it
    again after a restart); "" names none, for an app that only listens;
    anything else is the host's endpoint, e.g. "Vantu_4242", which must be
    live. check: True fails at once, with the reason, a request the plug-in
    will not answer; False sends every request as it is.

    Threads: any thread may call any method at any time, several at once;
    each request waits for its own reply only. close() from any thread wakes
    every call still waiting with Closed, and waits for them to leave.
    """

    def __init__(self, name=None, host=None, check=True):
        self._handle = None
        self._in_calls = 0
        self._guard = threading.Condition()
        self._handle, self.name = open_handle(name, host, check)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def close(self):
        """Ends the app and the process's IPC layer; calls still waiting
        raise Closed, later ones too."""
        guard = getattr(self, "_guard", None)
        if guard is None:
            return
        with guard:
            handle, self._handle = self._handle, None
        if not handle:
            return
        _native.lib.vantu_app_shutdown(handle)
        with guard:
            guard.wait_for(lambda: self._in_calls == 0)
        _native.lib.vantu_app_close(handle)

    @contextlib.contextmanager
    def _calling(self):
        """The handle, kept open until the call into the library returns."""
        with self._guard:
            if not self._handle:
                raise _errors.Closed(_native.CLOSED, "the app is closed")
            self._in_calls += 1
            handle = self._handle
        try:
            yield handle
        finally:
            with self._guard:
                self._in_calls -= 1
                if self._in_calls == 0:
                    self._guard.notify_all()

    @property
    def host(self):
        """The host endpoint the next request goes to ("" for none)."""
        with self._calling() as handle:
            return host_of(handle)

    def _exchange(self, payload, timeout):
        """The reply's bytes, or None when none came within the timeout."""
        data, length = ctypes.POINTER(ctypes.c_char)(), ctypes.c_size_t()
        with self._calling() as handle:
            result = _native.lib.vantu_app_request(handle, payload, len(payload), _milliseconds(timeout),
                                                   ctypes.byref(data), ctypes.byref(length))
            if result == _native.OK:
                return take_bytes(data, length)
            if result == _native.TIMEOUT:
                return None
            raise _errors.for_result(result)

    def request(self, url, timeout=5.0):
        """Sends the URL (text or bytes) and returns the reply's exact bytes,
        or None when none came within timeout seconds, or none will come, as
        the plug-in is known not to answer it. Raises
        HostGone when the host went away meanwhile, another Error when no
        host took it."""
        try:
            return self._exchange(url.encode() if isinstance(url, str) else bytes(url), timeout)
        except _errors.NoAnswer:
            return None

    def _answered(self, call, timeout):
        return call.value(self._exchange(call.url, timeout), timeout)

    def getinfo(self, timeout=5.0):
        """The signed-in user: a dict with key, longnickname, nickname, uin."""
        return self._answered(_calls.getinfo(), timeout)

    def nickname(self, uin, timeout=5.0):
        """The nickname of a user number (an int or its digits, as getinfo's
        uin); "" for an unknown user."""
        return self._answered(_calls.nickname(uin), timeout)

    def open_chat(self, uin):
        """Asks the host to open its chat window with the user. No reply ever
        comes, so this returns once the host has taken the request."""
        call = _calls.open_chat(uin)
        request_id = ctypes.c_int32()
        with self._calling() as handle:
            result = _native.lib.vantu_app_send(handle, call.url, len(call.url), ctypes.byref(request_id))
            if result != _native.OK:
                raise _errors.for_result(result)
            # Nothing will answer it: nothing is left waiting in the library.
            _native.lib.vantu_app_cancel(handle, request_id)

    def set(self, **fields):
        """Stores each field in this app's configuration: a str value as it
        is, any other value as its JSON text, so that get() gives back valid
        JSON. True when all were stored (an empty value is refused)."""
        return self._answered(_calls.set_fields(fields), 5.0)

    def get(self, field, timeout=5.0):
        """The stored text of a field, or None when it was never stored."""
        return self._answered(_calls.get_field(field), timeout)

    def notifications(self, timeout=None):
        """Yields each notification's exact bytes as it comes. With a timeout
        (seconds), stops when none came within it; without, waits on."""
        while True:
            wait = _LISTEN_SLICE_MS if timeout is None else _milliseconds(timeout)
            data, length = ctypes.POINTER(ctypes.c_char)(), ctypes.c_size_t()
            with self._calling() as handle:
                result = _native.lib.vantu_app_notification(handle, wait, ctypes.byref(data), ctypes.byref(length))
                if result not in (_native.OK, _native.TIMEOUT):
                    raise _errors.for_result(result)
            if result == _native.OK:
                yield take_bytes(data, length)
            elif timeout is not None:
                return
