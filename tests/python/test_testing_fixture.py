"""vantu.testing's fixture as an app's own tests use it: a private host
serving the profile given as a dict, with a store and an IPC folder of its
own."""

import os

import pytest

import vantu
import vantu.testing
from vantu.testing import vantu_host  # noqa: F401 (the fixture, as pytest_plugins would give it)

from conftest import BIN_DIR


@pytest.fixture(autouse=True)
def this_build(monkeypatch):
    monkeypatch.setenv("VANTU_HOST_PROGRAM", os.path.join(BIN_DIR, "vantu-host"))


@pytest.fixture
def vantu_profile():
    return {"self": 42, "signature": "0123456789abcdef0123456789abcdef",
            "contacts": [{"uin": 42, "nickname": "Mo", "longnickname": "Mo, in a test"},
                         {"uin": 43, "nickname": "Lu", "longnickname": "Lu"}]}


def test_the_app_meets_the_profile_given_and_its_notifications(vantu_host):
    with vantu.App("1234_weather") as app:
        assert app.host == vantu_host.endpoint
        assert app.getinfo() == {"key": "0123456789abcdef0123456789abcdef", "longnickname": "Mo, in a test",
                                 "nickname": "Mo", "uin": "42"}
        assert app.nickname(43) == "Lu"
        app.open_chat(43)
        assert vantu_host.wait_for_line("chat ") == "chat 43"
        vantu_host.notify("1234_weather", "rain at noon")
        assert next(app.notifications(timeout=30)) == b"rain at noon"


def test_each_host_has_a_store_and_a_folder_of_its_own(vantu_host, monkeypatch):
    with vantu.App("1234_weather") as app:
        assert app.set(units="metric")
        assert app.get("units") == "metric"
    with vantu.testing.PrivateHost(vantu.testing.EXAMPLE_PROFILE) as other:
        assert other.ipc_dir != vantu_host.ipc_dir
        for variable, value in other.environment().items():
            monkeypatch.setenv(variable, value)
        with vantu.App("1234_weather") as app:
            assert app.getinfo()["nickname"] == "Ada Quill"
            assert app.get("units") is None
    assert not os.path.exists(other.folder)
