"""A private vantu-host for an app's own tests, as a pytest fixture.

In the conftest.py of the app's tests:

    pytest_plugins = ["vantu.testing"]

Then a test that takes `vantu_host` runs against a host of its own: its own
IPC folder (VANTU_IPC_DIR and VANTU_HOST point there for the test, so
vantu.App finds it), its own store, and the profile that the fixture
`vantu_profile` gives as a dict, the example user unless a test or a
conftest.py overrides that fixture:

    @pytest.fixture
    def vantu_profile():
        return {"self": 42, "signature": "0" * 32,
                "contacts": [{"uin": 42, "nickname": "Mo", "longnickname": "Mo, testing"}]}

    def test_greets_the_user(vantu_host):
        with vantu.App("1234_weather") as app:
            assert app.getinfo()["nickname"] == "Mo"

PrivateHost does the same without pytest. The vantu-host program is
VANTU_HOST_PROGRAM when that is set, else the one installed in the prefix
this package lies in, else the dev or release build of the source tree it
lies in, else vantu-host on PATH; it loads the plug-in installed beside it.
"""

import copy
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

import pytest

__all__ = ["EXAMPLE_PROFILE", "PrivateHost", "host_program", "vantu_host", "vantu_profile"]

# The example profile that ships with the host.
EXAMPLE_PROFILE = {
    "self": 10001,
    "signature": "3f9a1c7e5b2d4086a1e9c3b7d5f20e48",
    "contacts": [
        {"uin": 10001, "nickname": "Ada Quill", "longnickname": "Ada Quill, at the front desk"},
        {"uin": 10002, "nickname": "Sam \"Sparky\" Ortiz", "longnickname": "Sam \"Sparky\" Ortiz, support"},
        {"uin": 10003, "nickname": "Zo\u00eb Brandt", "longnickname": "Zo\u00eb Brandt \u2014 B\u00fcro K\u00f6ln"},
    ],
}

# Long enough for a loaded machine; only a fault waits this long.
START_TIMEOUT = 30.0

_HERE = os.path.dirname(os.path.abspath(__file__))
_PROGRAM = "vantu-host.exe" if os.name == "nt" else "vantu-host"


def host_program():
    """The vantu-host to start, as the module's text says; None when there is none."""
    named = os.environ.get("VANTU_HOST_PROGRAM")
    if named:
        return named
    # <prefix>/lib/pythonX.Y/site-packages/vantu: the prefix's bin.
    folder = _HERE
    while os.path.dirname(folder) != folder:
        folder = os.path.dirname(folder)
        candidate = os.path.join(folder, "bin", _PROGRAM)
        if os.path.isfile(candidate):
            return candidate
    source = os.path.dirname(os.path.dirname(_HERE))
    for preset in ("dev", "release"):
        candidate = os.path.join(source, "build", preset, "bin", _PROGRAM)
        if os.path.isfile(candidate):
            return candidate
    return shutil.which(_PROGRAM)


class PrivateHost:
    """vantu-host in a folder of its own, serving the profile given as a dict.

    endpoint is the host's endpoint name and ipc_dir its IPC folder; a
    process finds the host with VANTU_IPC_DIR set to ipc_dir (environment()
    gives both variables). Stop it with stop() or a with block; the folder
    goes with it unless it was given. Threads: one thread starts and stops
    it; notify() and wait_for_line() may be called from any.
    """

    def __init__(self, profile, folder=None, program=None):
        self._own_folder = folder is None
        self.folder = folder or tempfile.mkdtemp(prefix="vantu-host-")
        os.makedirs(self.folder, exist_ok=True)
        self.ipc_dir = os.path.join(self.folder, "ipc")
        self.store_path = os.path.join(self.folder, "store.db")
        self.profile_path = os.path.join(self.folder, "profile.json")
        with open(self.profile_path, "w", encoding="utf-8") as out:
            json.dump(profile, out, ensure_ascii=False)
        program = program or host_program()
        if program is None:
            self._remove_folder()
            raise FileNotFoundError("no vantu-host found; set VANTU_HOST_PROGRAM to its file")
        arguments = [program, "--profile", self.profile_path]
        # The Windows build keeps its store in memory and has no --store.
        if os.name != "nt":
            arguments += ["--store", self.store_path]
        environment = dict(os.environ, VANTU_IPC_DIR=self.ipc_dir)
        environment.pop("VANTU_HOST", None)
        self._lines = queue.Queue()
        self._errors = []
        self.process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=environment)
        self._input_lock = threading.Lock()
        threading.Thread(target=self._read_output, daemon=True).start()
        threading.Thread(target=self._read_errors, daemon=True).start()
        ready = self.wait_for_line("ready ", START_TIMEOUT)
        if ready is None:
            self.process.kill()
            self.process.wait()
            self._remove_folder()
            raise RuntimeError("vantu-host did not get ready: " + self.errors())
        self.endpoint = ready.split()[1]

    def _read_output(self):
        for line in self.process.stdout:
            self._lines.put(line.decode("utf-8", "replace").rstrip("\r\n"))

    def _read_errors(self):
        for line in self.process.stderr:
            self._errors.append(line.decode("utf-8", "replace").rstrip("\r\n"))

    def errors(self):
        """What the host wrote to its standard error so far."""
        return "\n".join(self._errors)

    def environment(self):
        """The variables that point a process at this host."""
        return {"VANTU_IPC_DIR": self.ipc_dir, "VANTU_HOST": self.endpoint}

    def wait_for_line(self, start, timeout=START_TIMEOUT):
        """The next line of the host's output that begins with start, such as
        "chat " for a chat window it was asked to open; None when none came
        within timeout seconds. Lines before it are passed over."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self._lines.get(timeout=max(deadline - time.monotonic(), 0.001))
            except queue.Empty:
                return None
            if line.startswith(start):
                return line

    def notify(self, app, message):
        """Has the host notify the app with the message (text without line
        ends), as its standard input's notify does."""
        if "\n" in message or "\r" in message:
            raise ValueError("a notification from the host's input is one line")
        with self._input_lock:
            self.process.stdin.write(("notify %s %s\n" % (app, message)).encode("utf-8"))
            self.process.stdin.flush()

    def stop(self):
        """Stops the host and removes its folder; the exit status."""
        if self.process.poll() is None:
            try:
                with self._input_lock:
                    self.process.stdin.write(b"quit\n")
                    self.process.stdin.flush()
                self.process.wait(START_TIMEOUT)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        self._remove_folder()
        return self.process.returncode

    def _remove_folder(self):
        if self._own_folder:
            shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.stop()


@pytest.fixture
def vantu_profile():
    """The profile vantu_host serves: the example user. Override it to serve another."""
    return copy.deepcopy(EXAMPLE_PROFILE)


@pytest.fixture
def vantu_host(vantu_profile, monkeypatch):
    """A PrivateHost for the test, which vantu.App finds: VANTU_IPC_DIR and
    VANTU_HOST name it while the test runs. Its folder is a short one of its
    own, as a socket's path in it must fit a socket address."""
    with PrivateHost(vantu_profile) as host:
        for variable, value in host.environment().items():
            monkeypatch.setenv(variable, value)
        yield host
