"""A real vantu-host for each test, in a folder of its own.

VANTU_BIN_DIR names the folder with vantu-host and the plug-in (default: the
dev build's); the host reads the example profile of this source tree.
"""

import json
import os
import queue
import shutil
import sys
import subprocess
import tempfile
import threading
import time

import pytest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN_DIR = os.environ.get("VANTU_BIN_DIR") or os.path.join(SOURCE_DIR, "build", "dev", "bin")
EVENT_TIMEOUT = 30.0  # only a fault waits this long
# The vantu package of this source tree, unless the caller put one on the path.
sys.path.append(os.path.join(SOURCE_DIR, "python"))


class Host:
    """vantu-host as a child process; its stdout lines are read by a thread."""

    def __init__(self, folder):
        self.ipc_dir = os.path.join(folder, "ipc")
        self.trace = os.path.join(folder, "trace.jsonl")
        environment = dict(os.environ, VANTU_IPC_DIR=self.ipc_dir, VANTU_HOST="")
        self.process = subprocess.Popen(
            [os.path.join(BIN_DIR, "vantu-host"), "--plugin", os.path.join(BIN_DIR, "libvantusrv.so"),
             "--profile", os.path.join(SOURCE_DIR, "examples", "profile.json"),
             "--store", os.path.join(folder, "store.db"), "--trace", self.trace],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        ready = self.wait_for_line("ready ")
        if ready is None:
            self.kill()
        assert ready is not None, "vantu-host printed no ready line"
        self.endpoint = ready.split()[1]

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.decode("utf-8", "replace").rstrip("\n"))

    def wait_for_line(self, start, timeout=EVENT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(deadline - time.monotonic(), 0.001))
            except queue.Empty:
                return None
            if line.startswith(start):
                return line

    def requests_until(self, app, count, timeout=EVENT_TIMEOUT):
        """The request events of the app's in the trace, once there are
        count of them (fewer when the time is up)."""
        deadline = time.monotonic() + timeout
        while True:
            with open(self.trace) as trace:
                events = [json.loads(line) for line in trace if line.endswith("\n")]
            requests = [event for event in events if event["event"] == "request" and event["app"] == app]
            if len(requests) >= count or time.monotonic() > deadline:
                return requests
            time.sleep(0.05)

    def command(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def kill(self):
        self.process.kill()
        self.process.wait(EVENT_TIMEOUT)

    def stop(self):
        if self.process.poll() is None:
            self.command("quit")
            try:
                self.process.wait(EVENT_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.kill()
        return self.process.returncode


@pytest.fixture
def host(monkeypatch):
    folder = tempfile.mkdtemp(prefix="vantu-py-")
    try:
        started = Host(folder)
    except BaseException:
        shutil.rmtree(folder, ignore_errors=True)
        raise
    # Clients in this process find the same folder.
    monkeypatch.setenv("VANTU_IPC_DIR", started.ipc_dir)
    monkeypatch.delenv("VANTU_HOST", raising=False)
    try:
        yield started
    finally:
        started.stop()
        shutil.rmtree(folder, ignore_errors=True)
