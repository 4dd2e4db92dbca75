"""The vantu package against a real host, through libvantuapp."""

import os
import re
import shutil
import tempfile
import threading
import time

import pytest

import vantu
from vantu import _native


UNANSWERED = "app://h/a/open_chatwin.fun?uin=10002"


@pytest.fixture
def app(host):
    with vantu.App("7_pytest") as opened:
        yield opened


def test_getinfo_gives_the_signed_in_user(app):
    assert app.getinfo() == {"key": "3f9a1c7e5b2d4086a1e9c3b7d5f20e48", "longnickname": "Ada Quill, at the front desk",
                             "nickname": "Ada Quill", "uin": "10001"}


@pytest.mark.parametrize("uin, nickname", [(10002, 'Sam "Sparky" Ortiz'), (10003, "Zoë Brandt"), (424242, ""),
                                           ("0010002", 'Sam "Sparky" Ortiz'), ("4294967295", "")])
def test_nickname_is_the_text_without_its_nul(app, uin, nickname):
    assert app.nickname(uin) == nickname


def test_nickname_takes_getinfos_own_uin(app):
    assert app.nickname(app.getinfo()["uin"]) == "Ada Quill"


def test_request_gives_the_exact_bytes_or_none(host, app):
    assert app.request("app://h/a/getnickname.fun?uin=10001") == b"Ada Quill\0"
    assert app.request(b"app://h/a/open_chatwin.fun?uin=10002", timeout=0.3) is None


def test_set_and_get_keep_values_under_the_app_number(host, app):
    values = {"theme": 42, "greeting": 'say "hi" \\ now', "flags": [1, True, None], "empty": "",
              "nested": {"a": [2.5]}, "line": "a\nb\u00e9\x7f",
              "escape": "\\u0000"}
    assert app.set(**values)
    assert {name: app.get(name) for name in values} == values
    assert app.get("never") is None


class _SendRecorder:
    """Stands in for the loaded library: records each call that would send
    and passes every call through."""

    SENDS = ("vantu_app_send", "vantu_app_request")

    def __init__(self, lib):
        self._lib = lib
        self.sent = []

    def __getattr__(self, name):
        function = getattr(self._lib, name)
        if name not in self.SENDS:
            return function

        def recorded(*arguments):
            self.sent.append(name)
            return function(*arguments)
        return recorded


@pytest.fixture
def sends(monkeypatch):
    recorder = _SendRecorder(_native.lib)
    monkeypatch.setattr(_native, "lib", recorder)
    return recorder.sent


@pytest.mark.parametrize("call", [
    lambda app: app.set(note="a&b"),
    lambda app: app.set(**{"a=b": "1"}),
    lambda app: app.get("a&b"),
    lambda app: app.get(""),
    lambda app: app.nickname(-1),
    lambda app: app.nickname(2 ** 32),
    lambda app: app.nickname("4294967296"),
    lambda app: app.nickname("+1"),
    lambda app: app.nickname(""),
    lambda app: app.nickname("\uff11"),
    lambda app: app.open_chat("1 0"),
    lambda app: app.open_chat(True),
    lambda app: app.set(a="x\0tail", b="y"),
    lambda app: app.set(a=["x", {"y": "\\\0"}]),
    lambda app: app.set(a=["a&b"]),
    lambda app: app.set(a=float("nan")),
    lambda app: app.set(**{"a\0": "1"}),
    lambda app: app.get("a\0b"),
])
def test_what_the_url_cannot_carry_is_refused_before_sending(host, app, sends, call):
    with pytest.raises((ValueError, TypeError)):
        call(app)
    assert sends == []
    # The recorder sees what the same calls send once their input is sound.
    app.set(note="a-b")
    app.open_chat(10002)
    assert sends == ["vantu_app_request", "vantu_app_send"]


def test_values_are_stored_as_their_json_text_which_any_binding_reads(app):
    assert app.request("app://h/a/setappconfig.fun?colour=\"teal\"&plain=hi") == b'{"succeed":true}'
    assert app.get("colour") == "teal"
    with pytest.raises(vantu.BadReply, match="not one JSON value"):
        app.get("plain")
    assert app.set(colour="sea green", depth=[3])
    assert app.request("app://h/a/getappconfig.fun?field=colour") == b'{"succeed":true,"colour":"sea green"}'
    assert app.request("app://h/a/getappconfig.fun?field=depth") == b'{"succeed":true,"depth":[3]}'


def test_a_nul_is_refused_with_the_reason(app):
    with pytest.raises(ValueError, match="only up to its first NUL"):
        app.set(a="x\0tail")


@pytest.mark.parametrize("call, reply", [
    (lambda app: app.getinfo(), b"[" * 100000),
    (lambda app: app.getinfo(), b'{"key":' * 100000),
    (lambda app: app.getinfo(), b"Ada Quill\0"),
    (lambda app: app.getinfo(), b'["key","longnickname","nickname","uin"]\0'),
    (lambda app: app.getinfo(), b'{"key":"k","longnickname":"l","nickname":"n","uin":10001}\0'),
    (lambda app: app.set(a="1"), b'{"succeed":true}\0'),
    (lambda app: app.get("a"), b'{"succeed":true,"b":1}'),
    (lambda app: app.get("a"), b""),
    (lambda app: app.get("a"), b'{"succeed":true,"a":hi}'),
    (lambda app: app.get("a"), b'{"succeed":true,"a":1 2}'),
    (lambda app: app.get("a"), b'{"succeed":true,"a":' + b"[" * 100000 + b"]" * 100000 + b"}"),
    (lambda app: app.nickname(10001), b"Ada Quill"),
    (lambda app: app.nickname(10001), b"Ada\0Quill\0"),
], ids=["deep array", "deep object", "not JSON", "an array", "a number uin", "set with a NUL", "get of another field",
        "get empty", "get raw text", "get two values", "get too deep", "nickname without its NUL",
        "nickname with two NULs"])
def test_a_reply_that_cannot_be_read_raises_bad_reply(app, monkeypatch, call, reply):
    monkeypatch.setattr(app, "_exchange", lambda url, timeout: reply)
    with pytest.raises(vantu.BadReply) as raised:
        call(app)
    assert raised.value.result == _native.BAD_REPLY and "is not what it gets" in str(raised.value)


def test_open_chat_reaches_the_host(host, app):
    app.open_chat(10003)
    assert host.wait_for_line("chat 10003") is not None


def test_notifications_come_in_order_and_stop_after_the_timeout(host, app):
    host.command("notify 7_pytest first")
    host.command("notify 7_pytest second")
    messages = app.notifications(timeout=10)
    assert (next(messages), next(messages)) == (b"first", b"second")
    assert list(app.notifications(timeout=0.2)) == []


def test_a_waiting_request_raises_host_gone_when_the_host_goes_away(host):
    def kill_once_handled():
        if host.wait_for_line("chat 10002") is not None:
            host.kill()
    killer = threading.Thread(target=kill_once_handled)
    killer.start()
    with vantu.App("7_unchecked", check=False) as app, pytest.raises(vantu.HostGone):
        app.request(UNANSWERED, timeout=60)
    killer.join()


def test_opening_fails_with_the_reason(host):
    with vantu.App(host=""), pytest.raises(vantu.Error) as second:
        vantu.App("8_second")
    assert second.value.result == _native.IPC_FAILED and "one per process" in str(second.value)
    with vantu.App("8_listener", host="") as listener, pytest.raises(vantu.NoHostBound, match="to listen only"):
        listener.request("app://h/a/getinfo.fun")
    with pytest.raises(vantu.Error, match="not 1 to 37 characters"):
        vantu.App("no spaces")


def test_without_a_running_host_opening_raises_no_host(monkeypatch):
    # A short folder of its own, as the host fixture's: one inside the build
    # folder may leave no room for a socket's name in a deep checkout.
    folder = tempfile.mkdtemp(prefix="vantu-py-")
    try:
        monkeypatch.setenv("VANTU_IPC_DIR", os.path.join(folder, "ipc"))
        with pytest.raises(vantu.NoHost, match="no host is running"):
            vantu.App()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def test_opening_with_a_host_that_is_not_live_fails_naming_it(host):
    with pytest.raises(vantu.HostNotRunning, match="Vantu_999999"):
        vantu.App(host="Vantu_999999")


def test_what_the_plug_in_will_not_answer_fails_at_once_with_the_reason(host):
    with vantu.App("weather") as app:
        started = time.monotonic()
        with pytest.raises(vantu.NoAnswer, match="app number"):
            app.set(a=1)
        with pytest.raises(vantu.NoAnswer, match="app number"):
            app.get("a", timeout=30)
        assert app.request("app://h/a/GetInfo.fun", timeout=30) is None
        # Waiting out any one of the timeouts takes longer than this.
        assert time.monotonic() - started < 5


def test_an_unchecked_app_sends_what_a_checked_one_refuses(host):
    with vantu.App("weather") as checked, pytest.raises(vantu.NoAnswer):
        checked.set(a=1)
    with vantu.App("weather", check=False) as unchecked:
        assert unchecked.request("app://h/a/setappconfig.fun?unchecked=1", timeout=0.2) is None
    # The trace is written in the order the host saw the requests.
    sent = host.requests_until("weather", 1)
    assert [request["bytes"] for request in sent] == [len("app://h/a/setappconfig.fun?unchecked=1")]


def test_one_threads_unanswered_request_holds_up_no_other_thread(host):
    outcome = []

    def wait():
        with pytest.raises(vantu.Closed):
            app.request(UNANSWERED, timeout=60)
        outcome.append("closed")
    with vantu.App("7_threads", check=False) as app:
        waiting = threading.Thread(target=wait)
        waiting.start()
        assert host.wait_for_line("chat 10002") is not None
        assert app.getinfo(timeout=30)["uin"] == "10001"
        assert waiting.is_alive()
    waiting.join()
    assert outcome == ["closed"]


def test_closing_from_another_thread_wakes_every_waiting_call_with_closed(host):
    app = vantu.App("7_threads", check=False)
    outcomes = []

    def wait():
        try:
            app.request(UNANSWERED, timeout=60)
        except vantu.Error as error:
            outcomes.append(error)
    waiting = [threading.Thread(target=wait) for _ in range(8)]
    for thread in waiting:
        thread.start()
    # Each request reached the host, so its thread waits in the library.
    assert all(host.wait_for_line("chat 10002") for _ in waiting)
    app.close()
    for thread in waiting:
        thread.join(30)
    assert len(outcomes) == 8 and all(isinstance(error, vantu.Closed) for error in outcomes)
    with pytest.raises(vantu.Closed):
        app.getinfo()


def test_a_closed_app_frees_its_name(host):
    with vantu.App("9_again") as first:
        assert first.host == host.endpoint
    with vantu.App("9_again") as second:
        assert second.nickname(10001) == "Ada Quill"
    with pytest.raises(ValueError):
        second.getinfo()


def test_the_library_is_found_in_an_install_prefix_before_the_build(tmp_path, monkeypatch):
    (tmp_path / "lib").mkdir()
    shutil.copy(vantu.library_path, tmp_path / "lib" / "libvantuapp.so.0.2")
    monkeypatch.delenv("VANTU_APP_LIBRARY", raising=False)
    monkeypatch.setenv("VANTU_PREFIX", str(tmp_path))
    assert next(_native.candidates()) == str(tmp_path / "lib" / "libvantuapp.so.0.2")
    monkeypatch.setenv("VANTU_APP_LIBRARY", "/some/where/libvantuapp.so")
    assert list(_native.candidates()) == ["/some/where/libvantuapp.so"]


def test_each_result_of_the_header_is_the_packages_and_has_its_own_error_class():
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "sim", "app", "vantu", "app.h")) as header:
        results = {name: int(number) for name, number in re.findall(r"^\s*VANTU_([A-Z_]+) = (\d+)", header.read(), re.M)}
    assert {name: getattr(_native, name, None) for name in results} == results
    errors = {name: vantu._errors.for_result(number, "why") for name, number in results.items() if number}
    assert all(isinstance(error, vantu.Error) and error.result == results[name] for name, error in errors.items())
    assert len({type(error) for error in errors.values()}) == len(errors)


def test_the_package_version_is_the_projects():
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")) as cmake:
        project = re.search(r"project\(\w+ VERSION ([0-9.]+)", cmake.read()).group(1)
    with open(os.path.join(os.path.dirname(vantu.__file__), "..", "pyproject.toml")) as pyproject:
        declared = re.search(r'^version = "([0-9.]+)"', pyproject.read(), re.M).group(1)
    assert vantu.__version__ == declared == project
