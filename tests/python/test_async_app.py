"""vantu.AsyncApp against a real host: many calls in flight on one app,
cancellation, notifications and closing."""

import asyncio

import pytest

import vantu
from vantu import _native

UNANSWERED = "app://h/a/open_chatwin.fun?uin=10002"


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, 60))


def test_two_hundred_concurrent_nickname_calls_all_get_their_own_reply(host):
    async def calls():
        async with vantu.AsyncApp("7_async") as app:
            uins = [10001, 10002, 10003, 424242] * 50
            return uins, await asyncio.gather(*(app.nickname(uin) for uin in uins))
    uins, nicknames = run(calls())
    expected = {10001: "Ada Quill", 10002: 'Sam "Sparky" Ortiz', 10003: "Zoë Brandt", 424242: ""}
    assert nicknames == [expected[uin] for uin in uins]


def test_the_typed_calls_as_coroutines(host):
    async def calls():
        async with vantu.AsyncApp("7_async") as app:
            assert app.host == host.endpoint
            info = await app.getinfo()
            stored = await app.set(theme="dark")
            await app.open_chat(info["uin"])
            return info["nickname"], stored, await app.get("theme"), await app.request(UNANSWERED, timeout=0.2)
    assert run(calls()) == ("Ada Quill", True, "dark", None)
    assert host.wait_for_line("chat 10001") is not None


def test_an_unanswered_request_holds_up_no_other(host):
    async def calls():
        async with vantu.AsyncApp("7_async", check=False) as app:
            waiting = asyncio.ensure_future(app.request(UNANSWERED, timeout=None))
            # Sent first, so the reply to come is not the first one awaited.
            await asyncio.get_running_loop().run_in_executor(None, host.wait_for_line, "chat 10002")
            info = await app.getinfo()
            assert not waiting.done()
            waiting.cancel()
            with pytest.raises(asyncio.CancelledError):
                await waiting
            return info
    assert run(calls())["uin"] == "10001"


class _CancelRecorder:
    """Stands in for the loaded library: records the requests sent and
    cancelled, and passes every call through."""

    def __init__(self, lib):
        self._lib = lib
        self.sent = []
        self.cancelled = []

    def __getattr__(self, name):
        return getattr(self._lib, name)

    def vantu_app_send(self, app, url, length, request_id):
        result = self._lib.vantu_app_send(app, url, length, request_id)
        self.sent.append(request_id._obj.value)
        return result

    def vantu_app_cancel(self, app, request_id):
        self.cancelled.append(request_id)
        return self._lib.vantu_app_cancel(app, request_id)


@pytest.mark.parametrize("end", ["cancel", "timeout"])
def test_a_request_given_up_is_cancelled_in_the_library(host, monkeypatch, end):
    recorder = _CancelRecorder(_native.lib)
    monkeypatch.setattr(_native, "lib", recorder)

    async def calls():
        async with vantu.AsyncApp("7_async", check=False) as app:
            if end == "timeout":
                assert await app.request(UNANSWERED, timeout=0.1) is None
            else:
                waiting = asyncio.ensure_future(app.request(UNANSWERED, timeout=None))
                await asyncio.sleep(0.1)
                waiting.cancel()
                with pytest.raises(asyncio.CancelledError):
                    await waiting
            assert recorder.cancelled == recorder.sent
            # An answered request's reply ends its wait: nothing to cancel.
            await app.getinfo()
            assert recorder.cancelled == recorder.sent[:1]
    run(calls())


def test_notifications_come_while_requests_wait_and_stop_after_the_timeout(host):
    async def calls():
        async with vantu.AsyncApp("7_async", check=False) as app:
            waiting = asyncio.ensure_future(app.request(UNANSWERED, timeout=None))
            host.command("notify 7_async first")
            host.command("notify 7_async second")
            messages = []
            async for message in app.notifications(timeout=30):
                messages.append(message)
                if len(messages) == 2:
                    break
            quiet = [message async for message in app.notifications(timeout=0.2)]
            waiting.cancel()
            return messages, quiet
    assert run(calls()) == ([b"first", b"second"], [])


def test_closing_wakes_every_waiting_call_with_closed(host):
    async def calls():
        app = vantu.AsyncApp("7_async", check=False)
        waiting = [asyncio.ensure_future(app.request(UNANSWERED, timeout=None)) for _ in range(8)]
        listening = asyncio.ensure_future(app.notifications().__anext__())
        await asyncio.sleep(0.1)
        app.close()
        outcomes = await asyncio.gather(*waiting, listening, return_exceptions=True)
        with pytest.raises(vantu.Closed):
            await app.getinfo()
        return outcomes
    assert all(isinstance(outcome, vantu.Closed) for outcome in run(calls()))


def test_the_library_fails_fast_in_a_coroutine_too(host):
    async def calls():
        async with vantu.AsyncApp("weather") as app:
            with pytest.raises(vantu.NoAnswer, match="app number"):
                await app.set(a=1)
            return await app.request("app://h/a/GetInfo.fun", timeout=60)
    assert run(calls()) is None


def test_notifications_nobody_takes_are_kept_up_to_the_bound_the_newest_last(host):
    count = vantu._async_app.MAX_KEPT_NOTIFICATIONS + 44

    async def calls():
        async with vantu.AsyncApp("7_async") as app:
            await app.getinfo()
            for number in range(count):
                host.command("notify 7_async %d" % number)
            # Until each has been taken from the library, kept or dropped.
            while app.dropped_notifications + len(app._notifications) < count:
                await asyncio.sleep(0.05)
            kept = [message async for message in app.notifications(timeout=0.2)]
            return kept, app.dropped_notifications
    kept, dropped = run(calls())
    assert (kept, dropped) == ([b"%d" % number for number in range(44, count)], 44)


def test_a_waiting_call_raises_host_gone_when_the_host_goes_away(host):
    async def calls():
        async with vantu.AsyncApp("7_async", check=False) as app:
            waiting = asyncio.ensure_future(app.request(UNANSWERED, timeout=30))
            await asyncio.get_running_loop().run_in_executor(None, host.wait_for_line, "chat 10002")
            host.kill()
            with pytest.raises(vantu.HostGone):
                await waiting
    run(calls())
