"""A client of the IPC wire protocol, written from docs/protocol.md alone.

It takes an endpoint name through its lock file, finds the host, sends
requests on the host's channel 1 and reads their responses, and listens on
its own channel 33 for notifications. Standard library only; Linux sockets.
"""

import fcntl
import os
import re
import select
import socket
import struct
import time

HELLO, MESSAGE, RESPONSE = 1, 2, 3
VERSION = 1
HEADER = struct.Struct("=BBxxiiI")  # machine byte order, 16 bytes
MAX_PAYLOAD = 1 << 20
FLOCK = "hhqqi4x"  # struct flock on Linux: type, whence, start, len, pid
REQUEST_CHANNEL, NOTIFY_CHANNEL = 1, 33
NAME = re.compile(r"[A-Za-z0-9_.-]{1,37}\Z")


def endpoint_directory():
    if os.environ.get("VANTU_IPC_DIR"):
        return os.environ["VANTU_IPC_DIR"]
    if os.environ.get("XDG_RUNTIME_DIR"):
        return os.path.join(os.environ["XDG_RUNTIME_DIR"], "vantu")
    return "/tmp/vantu-%d" % os.geteuid()


def frame(kind, request_id, responds_to, payload):
    return HEADER.pack(kind, VERSION, request_id, responds_to, len(payload)) + payload


class HostGone(Exception):
    """The connection to the host closed before the response came."""


class FrameReader:
    """Splits a stream connection's bytes into frames, checking each header."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def read(self, deadline):
        """(kind, request id, responds to, payload), or None at the deadline."""
        while True:
            if len(self.buffer) >= HEADER.size:
                kind, version, request_id, responds_to, length = HEADER.unpack_from(self.buffer)
                if version != VERSION or kind not in (HELLO, MESSAGE, RESPONSE) or length > MAX_PAYLOAD:
                    raise ValueError("malformed frame header %r" % self.buffer[:HEADER.size])
                if len(self.buffer) >= HEADER.size + length:
                    payload = self.buffer[HEADER.size:HEADER.size + length]
                    self.buffer = self.buffer[HEADER.size + length:]
                    return kind, request_id, responds_to, payload
            # Past the deadline this still takes what has already arrived.
            left = max(deadline - time.monotonic(), 0)
            if not select.select([self.sock], [], [], left)[0]:
                return None
            chunk = self.sock.recv(65536)
            if not chunk:
                raise HostGone()
            self.buffer += chunk


def peer_pid(sock):
    pid, uid, _gid = struct.unpack("3i", sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))
    return pid, uid


def read_pid(path):
    try:
        with open(path, "rb") as f:
            text = f.read(16)
    except OSError:
        return 0
    return int(text) if text.isdigit() else 0


def held_now(path):
    """True when a live process holds a write lock on the lock file."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        probe = struct.pack(FLOCK, fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
        result = fcntl.fcntl(fd, fcntl.F_OFD_GETLK, probe)
        return struct.unpack(FLOCK, result)[0] != fcntl.F_UNLCK
    finally:
        os.close(fd)


def find_hosts(directory):
    """The Vantu_<pid> names whose lock is held by that very pid."""
    hosts = []
    for file in sorted(os.listdir(directory)):
        match = re.fullmatch(r"(Vantu_([1-9][0-9]*))\.lock", file)
        path = os.path.join(directory, file)
        if match and held_now(path) and read_pid(path) == int(match.group(2)):
            hosts.append(match.group(1))
    return hosts


class WireClient:
    """One endpoint: its name, a channel-33 listener and a connection per host."""

    def __init__(self, name, directory=None):
        if not NAME.match(name) or name in (".", ".."):
            raise ValueError("not an endpoint name: %r" % name)
        self.name = name
        self.directory = directory or endpoint_directory()
        os.makedirs(self.directory, mode=0o700, exist_ok=True)
        self.lock_path = os.path.join(self.directory, name + ".lock")
        self.lock = os.open(self.lock_path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        lock = struct.pack(FLOCK, fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
        fcntl.fcntl(self.lock, fcntl.F_OFD_SETLK, lock)  # raises when the name is held
        os.ftruncate(self.lock, 0)
        os.pwrite(self.lock, str(os.getpid()).encode(), 0)
        self.notify_path = self.socket_path(name, NOTIFY_CHANNEL)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if os.path.exists(self.notify_path):
            os.unlink(self.notify_path)  # we hold the name: it was a dead holder's
        self.listener.bind(self.notify_path)
        self.listener.listen(8)
        self.notify_readers = []
        self.connections = {}
        self.next_id = 1

    def socket_path(self, name, channel):
        return os.path.join(self.directory, "%s.%d.sock" % (name, channel))

    def connect(self, host):
        """A connection to the host's channel 1, checked and greeted."""
        if host in self.connections:
            return self.connections[host]
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(self.socket_path(host, REQUEST_CHANNEL))
        pid, uid = peer_pid(sock)
        lock = os.path.join(self.directory, host + ".lock")
        if uid != os.geteuid() or not held_now(lock) or read_pid(lock) != pid:
            sock.close()
            raise PermissionError("%s is not held by the process that listens for it" % host)
        sock.sendall(frame(HELLO, 0, 0, self.name.encode()))
        self.connections[host] = FrameReader(sock)
        return self.connections[host]

    def send(self, host, payload):
        connection = self.connect(host)
        request_id = self.next_id
        self.next_id = self.next_id % 0x7FFFFFFF + 1
        connection.sock.sendall(frame(MESSAGE, request_id, 0, payload))
        return request_id

    def await_response(self, host, request_id, timeout):
        """The response payload, or None when none came in time."""
        connection = self.connections[host]
        deadline = time.monotonic() + timeout
        while True:
            got = connection.read(deadline)
            if got is None:
                return None
            kind, _id, responds_to, payload = got
            if kind == RESPONSE and responds_to == request_id:
                return payload

    def request(self, host, payload, timeout=10.0):
        return self.await_response(host, self.send(host, payload), timeout)

    def notification(self, timeout):
        """(sender, payload) of the next notification, or None."""
        deadline = time.monotonic() + timeout
        while True:
            for reader in list(self.notify_readers):
                try:
                    got = reader.read(time.monotonic())
                except HostGone:
                    self.notify_readers.remove(reader)
                    continue
                if got is not None and got[0] == MESSAGE:
                    return reader.peer, got[3]
            left = deadline - time.monotonic()
            sockets = [self.listener] + [r.sock for r in self.notify_readers]
            ready = select.select(sockets, [], [], max(left, 0))[0] if left > 0 else []
            if not ready:
                return None
            if self.listener in ready:
                self._accept_notifier(deadline)

    def _accept_notifier(self, deadline):
        sock, _ = self.listener.accept()
        pid, uid = peer_pid(sock)
        reader = FrameReader(sock)
        hello = reader.read(deadline) if uid == os.geteuid() else None
        if hello is None or hello[0] != HELLO or not NAME.match(hello[3].decode("ascii", "replace")):
            sock.close()
            return
        peer = hello[3].decode("ascii")
        if read_pid(os.path.join(self.directory, peer + ".lock")) != pid:
            sock.close()
            return
        reader.peer = peer
        self.notify_readers.append(reader)

    def close(self):
        for connection in self.connections.values():
            connection.sock.close()
        for reader in self.notify_readers:
            reader.sock.close()
        self.listener.close()
        os.unlink(self.notify_path)
        os.unlink(self.lock_path)
        os.close(self.lock)
