"""The vantu package against a real host, through libvantuapp."""

import os
import re
import shutil
import tempfile
import threading

import pytest

import vantu
from vantu import _native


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
    assert app.set(theme=42, greeting="hello", flags=[1, True])
    assert (app.get("theme"), app.get("greeting"), app.get("flags")) == ("42", "hello", "[1, true]")
    assert app.get("never") is None
    assert not app.set(empty="")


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
    recorder = _SendRecorder(vantu._lib)
    monkeypatch.setattr(vantu, "_lib", recorder)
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
], ids=["deep array", "deep object", "not JSON", "an array", "a number uin", "set with a NUL", "get of another field",
        "get empty"])
def test_a_reply_that_cannot_be_read_raises_bad_reply(app, monkeypatch, call, reply):
    monkeypatch.setattr(app, "request", lambda url, timeout: reply)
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
    # Unchecked, so that the request the plug-in never answers is waited for.
    with vantu.App("7_pytest", check=False) as app, pytest.raises(vantu.HostGone):
        app.request("app://h/a/open_chatwin.fun?uin=10002", timeout=60)
    killer.join()


def test_opening_fails_with_the_reason(host):
    with vantu.App(host=""), pytest.raises(vantu.Error) as second:
        vantu.App("8_second")
    assert second.value.result == _native.IPC_FAILED and "one per process" in str(second.value)
    with vantu.App("8_listener", host="") as listener, pytest.raises(vantu.NotTaken):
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


def test_the_package_version_is_the_projects():
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")) as cmake:
        project = re.search(r"project\(\w+ VERSION ([0-9.]+)", cmake.read()).group(1)
    with open(os.path.join(os.path.dirname(vantu.__file__), "..", "pyproject.toml")) as pyproject:
        declared = re.search(r'^version = "([0-9.]+)"', pyproject.read(), re.M).group(1)
    assert vantu.__version__ == declared == project
