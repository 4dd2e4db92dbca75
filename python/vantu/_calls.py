"""The typed calls as their URL and what turns their reply into a value, so
that App and AsyncApp send and read alike.

Nothing here sends: a call is checked and built before anything goes out, so
what the URL cannot carry never reaches the host."""

import json
import re

from . import _errors, _native

URL_PREFIX = "app://vantu/python/"

# Why the URL cannot carry a character: the plug-in decodes nothing.
_UNCARRIED = {
    "&": "which would split the request's parameters",
    "=": "which would end the name there",
    "\0": "and the plug-in reads the request only up to its first NUL",
}
_GETINFO_MEMBERS = ("key", "longnickname", "nickname", "uin")
_STORED = {b'{"succeed":true}': True, b'{"succeed":false}': False}
# A \u0000 escape that no backslash of the text's own escapes.
_ESCAPED_NUL = re.compile(r"(?<!\\)(?:\\\\)*\\u0000")


class Call:
    """One typed request: its method, its URL and decode, which turns the
    reply's bytes into the call's value (None for a method that never
    answers)."""

    def __init__(self, method, query="", decode=None):
        self.method = method
        self.url = (URL_PREFIX + method + ".fun" + query).encode()
        self.decode = decode

    def value(self, reply, timeout):
        """The call's value from its reply's bytes; None: none came."""
        if reply is None:
            raise _errors.NoReply(_native.TIMEOUT, "no reply to %s within %s s" % (self.method, timeout))
        return self.decode(reply)


def _check_text(text, what, forbidden):
    if not isinstance(text, str):
        raise TypeError("%s must be text, not %s" % (what, type(text).__name__))
    for character in forbidden + "\0":
        if character in text:
            raise ValueError("%s %r holds %r, %s" % (what, text, character, _UNCARRIED[character]))
    return text


def _uin(uin):
    """A user number as the URL carries it: an int, or its decimal text as
    getinfo gives it (1 to 10 ASCII digits)."""
    if isinstance(uin, str) and re.fullmatch("[0-9]{1,10}", uin) and int(uin) <= 0xFFFFFFFF:
        return uin
    if not isinstance(uin, bool) and isinstance(uin, int) and 0 <= uin <= 0xFFFFFFFF:
        return str(uin)
    raise ValueError("a user number is an integer from 0 to 4294967295, or its decimal digits as text, not %r"
                     % (uin,))


def _text(reply):
    return reply[:-1].decode("utf-8", "replace") if reply.endswith(b"\0") else reply.decode("utf-8", "replace")


def _bad_reply(method, reply, why):
    return _errors.BadReply(_native.BAD_REPLY, "the reply to %s is not what it gets: %s (%d bytes: %r)"
                            % (method, why, len(reply), reply[:64]))


def getinfo():
    def decode(reply):
        try:
            info = json.loads(_text(reply))
        except (ValueError, RecursionError) as error:
            raise _bad_reply("getinfo", reply, "not JSON (%s)" % type(error).__name__) from None
        if not isinstance(info, dict) or not all(isinstance(info.get(key), str) for key in _GETINFO_MEMBERS):
            raise _bad_reply("getinfo", reply, "not an object with the text members " + ", ".join(_GETINFO_MEMBERS))
        return info
    return Call("getinfo", "", decode)


def nickname(uin):
    def decode(reply):
        if not reply.endswith(b"\0") or b"\0" in reply[:-1]:
            raise _bad_reply("getnickname", reply, "not a text that ends in its one NUL")
        return reply[:-1].decode("utf-8", "replace")
    return Call("getnickname", "?uin=" + _uin(uin), decode)


def open_chat(uin):
    return Call("open_chatwin", "?uin=" + _uin(uin))


def _stored_text(name, value):
    """The JSON text a field's value is stored as, so that every binding
    reads what another stored."""
    text = json.dumps(value, separators=(",", ":"), ensure_ascii=False, allow_nan=False)
    # json.dumps writes a NUL as \u0000, which the URL could carry; it is
    # refused all the same, as the bindings whose texts end at a NUL refuse it.
    if _ESCAPED_NUL.search(text):
        raise ValueError("the value of %r holds '\\0', %s" % (name, _UNCARRIED["\0"]))
    return _check_text(text, "the value of %r" % name, "&")


def set_fields(fields):
    pairs = [_check_text(name, "the field name", "=&") + "=" + _stored_text(name, value)
             for name, value in fields.items()]

    def decode(reply):
        if reply not in _STORED:
            raise _bad_reply("setappconfig", reply, 'neither {"succeed":true} nor {"succeed":false}')
        return _STORED[reply]
    return Call("setappconfig", "?" + "&".join(pairs) if pairs else "", decode)


def get_field(field):
    if not _check_text(field, "the field name", "&"):
        raise ValueError("the field name must not be empty")
    # The reply joins {"succeed":true," the name ": the stored text }.
    head = ('{"succeed":true,"' + field + '":').encode()

    def decode(reply):
        if reply == b'{"succeed":false}':
            return None
        if not (reply.startswith(head) and reply.endswith(b"}")):
            raise _bad_reply("getappconfig", reply, 'not the field %r nor {"succeed":false}' % field)
        try:
            return json.loads(reply[len(head):-1].decode("utf-8"))
        except (ValueError, RecursionError) as error:
            raise _bad_reply("getappconfig", reply, "the text stored for the field %r is not one JSON value (%s)"
                             % (field, type(error).__name__)) from None
    return Call("getappconfig", "?field=" + field, decode)
