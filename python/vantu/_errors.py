"""One exception class for each result of libvantuapp's C interface."""

from . import _native


class Error(Exception):
    """A call into libvantuapp failed: result is its vantu_result number, the
    text the library's one-line message (the cause and, where there is one,
    the fix)."""

    def __init__(self, result, message=None):
        self.result = result
        super().__init__(message or _native.lib.vantu_result_text(result).decode())


class NoReply(Error):
    """A method that always answers sent nothing back within the timeout."""


class NoAnswer(NoReply):
    """The plug-in is known not to answer this request, so it was not sent;
    the message is the reason (as `vantu-app explain` gives it)."""


class NotTaken(Error):
    """The host did not take the request. Its own causes are the classes
    below it; NotTaken itself stands for any other."""


class HostGone(Error):
    """The host went away while the app waited for its reply."""


class NoHost(Error):
    """No host was named, and none or several are running."""


class HostNotRunning(NotTaken):
    """The host named (at open, or through VANTU_HOST) or found is not live."""


class NoHostBound(NotTaken):
    """The app was opened with host "", to listen only, and cannot send."""


class IpcFailed(Error):
    """The IPC layer could not start under the name, this process has an app
    open already, or a channel could not be opened."""


class InvalidArgument(Error):
    """The library refused an argument."""


class NoResources(Error):
    """Memory or another system resource ran out inside the library."""


class Refused(Error):
    """The host refused the app's connection, and the request with it."""


class RefusedFull(Refused):
    """Every place on the host's channel is taken and no app holds more than
    its share."""


class RefusedShare(Refused):
    """This process holds as many connections to the host as one process may."""


class Closed(Error, ValueError):
    """The app was closed or shut down, before the call or while it waited.
    A ValueError too, as a call on a closed file is."""


class Cancelled(Error):
    """The request was cancelled while its reply was awaited."""


class TooLarge(NotTaken):
    """The request is larger than the host takes."""


class BadReply(Error):
    """A typed call's reply is not what its request gets, so it cannot be
    read: not JSON, or JSON of another shape."""


_CLASSES = {
    _native.TIMEOUT: NoReply, _native.NOT_TAKEN: NotTaken, _native.HOST_GONE: HostGone, _native.NO_HOST: NoHost,
    _native.IPC_FAILED: IpcFailed, _native.INVALID_ARGUMENT: InvalidArgument, _native.NO_RESOURCES: NoResources,
    _native.REFUSED_FULL: RefusedFull, _native.REFUSED_SHARE: RefusedShare, _native.CLOSED: Closed,
    _native.CANCELLED: Cancelled, _native.NO_ANSWER: NoAnswer, _native.TOO_LARGE: TooLarge,
    _native.HOST_NOT_RUNNING: HostNotRunning, _native.NO_HOST_BOUND: NoHostBound, _native.BAD_REPLY: BadReply,
}

NAMES = ["Error"] + sorted(error.__name__ for error in set(_CLASSES.values()) | {Refused})
__all__ = NAMES


def for_result(result, message=None):
    """The exception for a failed call's result, with the message the library
    gave this thread for it unless one is given."""
    return _CLASSES.get(result, Error)(result, _native.last_error(result) if message is None else message)
