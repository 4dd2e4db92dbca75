"""Apps for the VantuSrv plug-in, through libvantuapp's C interface.

    with vantu.App("1234_weather") as app:
        info = app.getinfo()
        app.set(units="metric")
        for message in app.notifications():
            ...

Threads: one App per process (the IPC layer under it is one per process).
Threads may share it: requests queue one after another, and notifications()
may wait on one thread while others make requests. Close it on the thread
that made it, once no other thread uses it.
"""

import ctypes
import json
import os
import re

from . import _native

__version__ = "0.2.0"
__all__ = ["App", "Error", "NoHost", "HostGone", "NotTaken", "Refused", "NoReply", "BadReply",
           "__version__"]

_lib, library_path = _native.load()

_MAX_WAIT_MS = 2 ** 32 - 1
# notifications() without a timeout waits in slices, so that Ctrl-C is seen.
_LISTEN_SLICE_MS = 1000


class Error(Exception):
    """A call into libvantuapp failed; result is its vantu_result number."""

    def __init__(self, result, message=None):
        self.result = result
        super().__init__(message or _lib.vantu_result_text(result).decode())


class NoHost(Error):
    """No host was named, and none or several are running."""


class HostGone(Error):
    """The host went away while the app waited for its reply."""


class NotTaken(Error):
    """The host did not take the request: it is not running or not reachable."""


class Refused(Error):
    """The host refused the app's connection, and the request with it: its
    channel is full with no app over its share, or this process holds as many
    connections to it as one process may."""


class NoReply(Error):
    """A method that always answers sent nothing back within the timeout."""


class BadReply(Error):
    """A typed call's reply is not what its request gets, so it cannot be
    read: not JSON, or JSON of another shape."""


_ERRORS = {_native.NO_HOST: NoHost, _native.HOST_GONE: HostGone, _native.NOT_TAKEN: NotTaken,
           _native.NO_HOST_BOUND: NotTaken, _native.REFUSED_FULL: Refused, _native.REFUSED_SHARE: Refused}


def _milliseconds(seconds):
    return max(0, min(int(seconds * 1000), _MAX_WAIT_MS))


# Why the URL cannot carry a character: the plug-in decodes nothing.
_UNCARRIED = {
    "&": "which would split the request's parameters",
    "=": "which would end the name there",
    "\0": "and the plug-in reads the request only up to its first NUL",
}


def _check_text(text, what, forbidden):
    if not isinstance(text, str):
        raise TypeError("%s must be text, not %s" % (what, type(text).__name__))
    for character in forbidden + "\0":
        if character in text:
            raise ValueError("%s %r holds %r, %s" % (what, text, character, _UNCARRIED[character]))
    return text


def _uin(uin):
    """A user number as the URL carries it: an int, or its decimal text as
    getinfo gives it (1 to 10 ASCII digits)."""
    if isinstance(uin, str) and re.fullmatch("[0-9]{1,10}", uin) and int(uin) <= 0xFFFFFFFF:
        return uin
    if not isinstance(uin, bool) and isinstance(uin, int) and 0 <= uin <= 0xFFFFFFFF:
        return str(uin)
    raise ValueError("a user number is an integer from 0 to 4294967295, or its decimal digits as text, not %r"
                     % (uin,))


_GETINFO_MEMBERS = ("key", "longnickname", "nickname", "uin")
_STORED = {b'{"succeed":true}': True, b'{"succeed":false}': False}


def _text(reply):
    return reply[:-1].decode("utf-8", "replace") if reply.endswith(b"\0") else reply.decode("utf-8", "replace")


URL_PREFIX = "app://vantu/python/"


def _bad_reply(method, reply, why):
    return BadReply(_native.BAD_REPLY, "the reply to %s is not what it gets: %s (%d bytes: %r)"
                    % (method, why, len(reply), reply[:64]))


# Each typed call is its method, its query and what turns the reply's bytes
# into the call's value, so that App and AsyncApp send and read alike.

def _getinfo():
    def decode(reply):
        try:
            info = json.loads(_text(reply))
        except (ValueError, RecursionError) as error:
            raise _bad_reply("getinfo", reply, "not JSON (%s)" % type(error).__name__) from None
        if not isinstance(info, dict) or not all(isinstance(info.get(key), str) for key in _GETINFO_MEMBERS):
            raise _bad_reply("getinfo", reply, "not an object with the text members " + ", ".join(_GETINFO_MEMBERS))
        return info
    return "getinfo", "", decode


def _nickname(uin):
    return "getnickname", "?uin=" + _uin(uin), _text


def _set(fields):
    pairs = []
    for name, value in fields.items():
        text = value if isinstance(value, str) else json.dumps(value)
        pairs.append(_check_text(name, "the field name", "=&") + "=" + _check_text(text, "the value", "&"))

    def decode(reply):
        if reply not in _STORED:
            raise _bad_reply("setappconfig", reply, 'neither {"succeed":true} nor {"succeed":false}')
        return _STORED[reply]
    return "setappconfig", "?" + "&".join(pairs) if pairs else "", decode


def _get(field):
    if not _check_text(field, "the field name", "&"):
        raise ValueError("the field name must not be empty")
    # The reply joins {"succeed":true," the name ": the text }, unescaped.
    head = '{"succeed":true,"' + field + '":'

    def decode(reply):
        text = _text(reply)
        if text.startswith(head) and text.endswith("}"):
            return text[len(head):-1]
        if reply == b'{"succeed":false}':
            return None
        raise _bad_reply("getappconfig", reply, "not the field %r nor {\"succeed\":false}" % field)
    return "getappconfig", "?field=" + field, decode


class App:
    """An app's connection to the host, under an endpoint name.

    name: e.g. "1234_weather"; the number before the first "_" is the app
    number under which the host keeps this app's values. None gives
    "1000_python-<pid>". host: None finds the one running host (and finds it
    again after a restart); "" names none, for an app that only listens;
    anything else is the host's endpoint, e.g. "Vantu_4242". check=False
    sends every request as it is, also one the plug-in is known not to
    answer, for tools that test a host.
    """

    def __init__(self, name=None, host=None, check=True):
        if name is None:
            name = "1000_python-%d" % os.getpid()
        handle = ctypes.c_void_p()
        message = ctypes.create_string_buffer(_native.MESSAGE_CAPACITY)
        result = _lib.vantu_app_open(name.encode(), None if host is None else host.encode(), ctypes.byref(handle),
                                     message, len(message))
        if result != _native.OK:
            raise _ERRORS.get(result, Error)(result, message.value.decode("utf-8", "replace"))
        self._handle = handle
        self.name = _lib.vantu_app_name(handle).decode()
        if not check:
            _lib.vantu_app_set_checked(handle, 0)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        # At interpreter exit the module's globals may already be gone.
        if _lib is not None:
            self.close()

    def close(self):
        """Ends the app and the process's IPC layer; later calls fail."""
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            _lib.vantu_app_close(handle)

    def _app(self):
        if not self._handle:
            raise ValueError("the app is closed")
        return self._handle

    @property
    def host(self):
        """The host endpoint the next request goes to ("" for none)."""
        buffer = ctypes.create_string_buffer(_native.NAME_CAPACITY)
        result = _lib.vantu_app_host(self._app(), buffer, len(buffer))
        if result != _native.OK:
            raise Error(result)
        return buffer.value.decode()

    @staticmethod
    def _take(result, data, length):
        try:
            if result == _native.OK:
                return ctypes.string_at(data, length.value)
            if result in (_native.TIMEOUT, _native.NO_ANSWER):
                return None
            raise _ERRORS.get(result, Error)(result)
        finally:
            _lib.vantu_app_free(data)

    def request(self, url, timeout=5.0):
        """Sends the URL (text or bytes) and returns the reply's exact bytes,
        or None when none came within timeout seconds. Raises HostGone when
        the host went away meanwhile, NotTaken when no host took it."""
        payload = url.encode() if isinstance(url, str) else bytes(url)
        data, length = ctypes.POINTER(ctypes.c_char)(), ctypes.c_size_t()
        result = _lib.vantu_app_request(self._app(), payload, len(payload), _milliseconds(timeout),
                                        ctypes.byref(data), ctypes.byref(length))
        return self._take(result, data, length)

    def _answered(self, call, timeout):
        method, query, decode = call
        reply = self.request(URL_PREFIX + method + ".fun" + query, timeout)
        if reply is None:
            raise NoReply(_native.TIMEOUT, "no reply to %s within %s s" % (method, timeout))
        return decode(reply)

    def getinfo(self, timeout=5.0):
        """The signed-in user: a dict with key, longnickname, nickname, uin."""
        return self._answered(_getinfo(), timeout)

    def nickname(self, uin, timeout=5.0):
        """The nickname of a user number (an int or its digits, as getinfo's
        uin); "" for an unknown user."""
        return self._answered(_nickname(uin), timeout)

    def open_chat(self, uin):
        """Asks the host to open its chat window with the user. No reply ever
        comes, so this returns once the host has taken the request."""
        url = (URL_PREFIX + "open_chatwin.fun?uin=" + _uin(uin)).encode()
        request_id = ctypes.c_int32()
        result = _lib.vantu_app_send(self._app(), url, len(url), ctypes.byref(request_id))
        if result != _native.OK:
            raise _ERRORS.get(result, Error)(result)

    def set(self, **fields):
        """Stores each field in this app's configuration: a str value as it
        is, any other value as its JSON text, so that get() gives back valid
        JSON. True when all were stored (an empty value is refused)."""
        return self._answered(_set(fields), 5.0)

    def get(self, field, timeout=5.0):
        """The stored text of a field, or None when it was never stored."""
        return self._answered(_get(field), timeout)

    def notifications(self, timeout=None):
        """Yields each notification's exact bytes as it comes. With a timeout
        (seconds), stops when none came within it; without, waits on."""
        while True:
            wait = _LISTEN_SLICE_MS if timeout is None else _milliseconds(timeout)
            data, length = ctypes.POINTER(ctypes.c_char)(), ctypes.c_size_t()
            result = _lib.vantu_app_notification(self._app(), wait, ctypes.byref(data), ctypes.byref(length))
            message = self._take(result, data, length)
            if message is not None:
                yield message
            elif timeout is not None:
                return
