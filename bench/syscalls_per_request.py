#!/usr/bin/env python3
"""The system calls vantu-host makes for each getnickname request.

    bench/syscalls_per_request.py BIN    BIN holds vantu-host, the plug-in
                                         and libvantuapp (build/release/bin)

A vantu-host of its own, in a private endpoint folder, serves one app that
asks one request at a time. Once the app's connections are made, the host
has answered a few hundred requests and the app's lock file has been left
long enough for the host to remember its holder (as for any app that lives
longer than a moment), strace -c -f attaches to every thread of the host for
2,000 more requests. Prints strace's table of the calls, then
the figure for scripts/bench:

    ratio syscalls/getnickname CALLS requests/getnickname 2000 CALLS_PER_REQUEST
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time

WARM_UP = 200
REQUESTS = 2000
UIN = 10002
TIMEOUT = 30
# Longer than the host waits before it trusts a lock file's time (100 ms).
SETTLE = 0.3


def fail(message):
    print("syscalls_per_request: " + message, file=sys.stderr)
    sys.exit(1)


def attach(pid, table):
    """strace -c -f on every thread of the process, once it says it is
    attached ("Process N attached with M threads")."""
    strace = subprocess.Popen(["strace", "-c", "-f", "-p", str(pid), "-o", table],
                              stderr=subprocess.PIPE, text=True)
    line = strace.stderr.readline()
    if "attached" not in line:
        strace.kill()
        fail("strace could not attach to vantu-host (is ptrace allowed here?): " + line.strip())
    return strace


def total_calls(table):
    with open(table) as lines:
        for line in lines:
            words = line.split()
            if words and words[-1] == "total":
                return int(words[3])
    fail("strace wrote no total to " + table)
    return 0


def main():
    if len(sys.argv) != 2:
        fail("usage: bench/syscalls_per_request.py BIN")
    binary = os.path.abspath(sys.argv[1])
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with tempfile.TemporaryDirectory(prefix="vantu-syscalls.") as folder:
        ipc = os.path.join(folder, "ipc")
        os.mkdir(ipc, 0o700)
        profile = os.path.join(folder, "profile.json")
        with open(profile, "w") as out:
            json.dump({"self": 10001, "signature": "0123456789abcdef0123456789abcdef",
                       "contacts": [{"uin": UIN, "nickname": "Bench", "longnickname": "Bench"}]}, out)
        os.environ["VANTU_IPC_DIR"] = ipc
        os.environ["VANTU_APP_LIBRARY"] = os.path.join(binary, "libvantuapp.so")
        host = subprocess.Popen([os.path.join(binary, "vantu-host"), "--plugin", os.path.join(binary, "libvantusrv.so"),
                                 "--profile", profile, "--store", os.path.join(folder, "store.db")],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            ready = host.stdout.readline().split()
            if len(ready) != 2 or ready[0] != "ready":
                fail("vantu-host printed no ready line")
            sys.path.insert(0, os.path.join(source, "python"))
            import vantu
            with vantu.App("1000_syscalls", host=ready[1]) as app:
                for _ in range(WARM_UP):
                    app.nickname(UIN)
                time.sleep(SETTLE)
                for _ in range(WARM_UP):
                    app.nickname(UIN)
                table = os.path.join(folder, "strace.txt")
                strace = attach(host.pid, table)
                for _ in range(REQUESTS):
                    if app.nickname(UIN) != "Bench":
                        fail("a getnickname reply was not the contact's nickname")
                strace.send_signal(signal.SIGINT)
                strace.wait(TIMEOUT)
            with open(table) as lines:
                sys.stdout.write(lines.read())
            calls = total_calls(table)
            print("ratio syscalls/getnickname %d requests/getnickname %d %.2f" % (calls, REQUESTS, calls / REQUESTS))
        finally:
            if host.poll() is None:
                host.stdin.write("quit\n")
                host.stdin.close()
                host.wait(TIMEOUT)


if __name__ == "__main__":
    main()
