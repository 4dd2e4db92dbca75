"""AsyncApp: the calls as coroutines on asyncio, on the library's ready
descriptor, so that any number of requests wait at once without a thread."""

import asyncio
import collections
import ctypes

from . import _app, _calls, _errors, _native

# Notifications kept while no one iterates over them, as many as the library
# keeps; past them the oldest is dropped, so that an app that never listens
# does not gather them without end.
MAX_KEPT_NOTIFICATIONS = 256


class AsyncApp(_app.ClosedWhenCollected):
    """An app's connection to the host for asyncio; name, host and check as
    for App.

        async with vantu.AsyncApp("1234_weather") as app:
            info, nickname = await asyncio.gather(app.getinfo(), app.nickname(10002))
            async for message in app.notifications():
                ...

    Every call is a coroutine that waits for its own reply only; cancelling
    it cancels its request, whose reply is then dropped. The app belongs to
    the event loop that first awaits one of its calls.

    Threads: only the thread that runs that event loop may use the app.
    """

    def __init__(self, name=None, host=None, check=True):
        self._handle, self.name = _app.open_handle(name, host, check)
        self._loop = None
        self._ready = _native.lib.vantu_app_ready_handle(self._handle)
        self._awaited = {}
        self._notifications = collections.deque()
        self._listeners = set()
        # Notifications dropped for want of room.
        self.dropped_notifications = 0

    async def __aenter__(self):
        self._attach()
        return self

    async def __aexit__(self, *exception):
        self.close()

    def close(self):
        """Ends the app and the process's IPC layer; the calls still waiting
        raise Closed, later ones too."""
        handle, self._handle = getattr(self, "_handle", None), None
        if not handle:
            return
        if self._loop is not None and not self._loop.is_closed():
            self._loop.remove_reader(self._ready)
        self._fail_all(_errors.Closed(_native.CLOSED, "the app was closed while the call waited"))
        _native.lib.vantu_app_close(handle)

    def _attach(self):
        """The app's handle, checked open, with its descriptor watched by the
        running loop."""
        if not self._handle:
            raise _errors.Closed(_native.CLOSED, "the app is closed")
        loop = asyncio.get_running_loop()
        if self._loop is None:
            loop.add_reader(self._ready, self._take_ready)
            self._loop = loop
        elif self._loop is not loop:
            raise RuntimeError("this AsyncApp belongs to another event loop")
        return self._handle

    def _take_ready(self):
        """Hands every reply and notification the library holds to its
        waiter; runs whenever the descriptor is readable."""
        request_id, data, length, is_notification = (ctypes.c_int32(), ctypes.POINTER(ctypes.c_char)(),
                                                      ctypes.c_size_t(), ctypes.c_int())
        while self._handle:
            result = _native.lib.vantu_app_take_ready(self._handle, ctypes.byref(request_id), ctypes.byref(data),
                                                      ctypes.byref(length), ctypes.byref(is_notification))
            if result == _native.TIMEOUT:
                return
            if result == _native.CLOSED:
                self._fail_all(_errors.for_result(result))
                return
            if result != _native.OK:
                # What ended that request without a reply: the host went
                # away or refused it, or the plug-in will not answer it.
                self._hand_over(request_id.value, _errors.for_result(result))
                continue
            received = _app.take_bytes(data, length)
            if is_notification.value:
                if len(self._notifications) == MAX_KEPT_NOTIFICATIONS:
                    self._notifications.popleft()
                    self.dropped_notifications += 1
                self._notifications.append(received)
                for listener in self._listeners:
                    if not listener.done():
                        listener.set_result(None)
                continue
            self._hand_over(request_id.value, received)

    def _hand_over(self, request_id, outcome):
        waiter = self._awaited.pop(request_id, None)
        if waiter is None or waiter.done():
            return
        if isinstance(outcome, _errors.Error):
            waiter.set_exception(outcome)
        else:
            waiter.set_result(outcome)

    def _fail_all(self, error):
        for waiter in list(self._awaited.values()) + list(self._listeners):
            if not waiter.done():
                waiter.set_exception(error)
        self._awaited.clear()

    def _send(self, url):
        """Sends the URL's bytes; the request identifier."""
        request_id = ctypes.c_int32()
        result = _native.lib.vantu_app_send(self._attach(), url, len(url), ctypes.byref(request_id))
        if result != _native.OK:
            raise _errors.for_result(result)
        return request_id.value

    async def _exchange(self, url, timeout):
        """The reply's bytes, or None when none came within the timeout."""
        request_id = self._send(url)
        waiter = self._loop.create_future()
        self._awaited[request_id] = waiter
        try:
            return await asyncio.wait_for(waiter, timeout)
        except asyncio.TimeoutError:
            return None
        finally:
            if self._awaited.pop(request_id, None) is not None and self._handle:
                _native.lib.vantu_app_cancel(self._handle, request_id)

    @property
    def host(self):
        """The host endpoint the next request goes to ("" for none)."""
        if not self._handle:
            raise _errors.Closed(_native.CLOSED, "the app is closed")
        return _app.host_of(self._handle)

    async def request(self, url, timeout=5.0):
        """As App.request: the reply's exact bytes, or None."""
        try:
            return await self._exchange(url.encode() if isinstance(url, str) else bytes(url), timeout)
        except _errors.NoAnswer:
            return None

    async def _answered(self, call, timeout):
        return call.value(await self._exchange(call.url, timeout), timeout)

    async def getinfo(self, timeout=5.0):
        """As App.getinfo."""
        return await self._answered(_calls.getinfo(), timeout)

    async def nickname(self, uin, timeout=5.0):
        """As App.nickname."""
        return await self._answered(_calls.nickname(uin), timeout)

    async def open_chat(self, uin):
        """As App.open_chat: returns once the host has taken the request."""
        # Nothing will answer it: nothing is left waiting in the library.
        _native.lib.vantu_app_cancel(self._handle, self._send(_calls.open_chat(uin).url))

    async def set(self, **fields):
        """As App.set."""
        return await self._answered(_calls.set_fields(fields), 5.0)

    async def get(self, field, timeout=5.0):
        """As App.get."""
        return await self._answered(_calls.get_field(field), timeout)

    async def notifications(self, timeout=None):
        """Yields each notification's exact bytes as it comes; with a timeout
        (seconds), stops when none came within it."""
        self._attach()
        while True:
            while self._notifications:
                yield self._notifications.popleft()
            listener = self._loop.create_future()
            self._listeners.add(listener)
            try:
                await asyncio.wait_for(listener, timeout)
            except asyncio.TimeoutError:
                return
            finally:
                self._listeners.discard(listener)
