"""The page's client against a real host: replies, notifications, hang-ups."""

import time

import pytest

from wire_client import WireClient, find_hosts, HostGone

GETINFO_REPLY = (b'{"key":"3f9a1c7e5b2d4086a1e9c3b7d5f20e48","longnickname":"Ada Quill, at the front desk",'
                 b'"nickname":"Ada Quill","uin":"10001"}\0')


@pytest.fixture
def client(host):
    made = WireClient("5_wire", host.ipc_dir)
    yield made
    made.close()


def test_the_host_is_found_by_its_lock_file(host, client):
    assert find_hosts(client.directory) == [host.endpoint]


@pytest.mark.parametrize("url, reply", [
    (b"app://v/a/getinfo.fun", GETINFO_REPLY),
    (b"app://v/a/getnickname.fun?uin=10003", "Zoë Brandt\0".encode()),
    (b"app://v/a/setappconfig.fun?colour=blue", b'{"succeed":true}'),
])
def test_requests_get_their_exact_replies(host, client, url, reply):
    assert client.request(host.endpoint, url) == reply


def test_replies_name_the_request_they_answer(host, client):
    # Both requests are out before either reply is read.
    first = client.send(host.endpoint, b"app://v/a/getnickname.fun?uin=10002")
    second = client.send(host.endpoint, b"app://v/a/getnickname.fun?uin=10001")
    assert client.await_response(host.endpoint, second, 10.0) == b"Ada Quill\0"
    assert client.await_response(host.endpoint, first, 0.0) is None  # it came first, and was passed over


def test_values_are_kept_under_the_senders_app_number(host, client):
    assert client.request(host.endpoint, b"app://v/a/setappconfig.fun?mode=42") == b'{"succeed":true}'
    assert client.request(host.endpoint, b"app://x/y/getappconfig.fun?field=mode") == b'{"succeed":true,"mode":42}'


def test_a_notification_comes_over_the_hosts_own_connection(host, client):
    host.command("notify 5_wire build finished")
    sender, payload = client.notification(10.0)
    assert (sender, payload) == (host.endpoint, b"build finished")


def test_a_request_without_a_reply_gets_none(host, client):
    assert client.request(host.endpoint, b"app://v/a/open_chatwin.fun?uin=10002", timeout=0.5) is None
    assert host.wait_for_line("chat 10002") is not None


def test_the_connection_closes_when_the_host_goes_away(host, client):
    request_id = client.send(host.endpoint, b"app://v/a/open_chatwin.fun?uin=10002")
    assert host.wait_for_line("chat 10002") is not None
    host.kill()
    with pytest.raises(HostGone):
        client.await_response(host.endpoint, request_id, 30.0)


def test_a_malformed_header_ends_the_connection(host, client):
    connection = client.connect(host.endpoint)
    connection.sock.sendall(b"\x02\x02\0\0" + bytes(12))  # version 2
    with pytest.raises(HostGone):
        connection.read(time.monotonic() + 30.0)
