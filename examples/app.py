#!/usr/bin/env python3
"""A small app in Python: who is signed in, a contact's nickname, a value kept
in the app's configuration, and the host's notifications as they come.

Run it beside a running vantu-host, with the vantu package on the path:

    PYTHONPATH=python examples/app.py
"""

import sys

import vantu


def main():
    with vantu.App("1234_example") as app:
        info = app.getinfo()
        print("signed in: %s (%s)" % (info["nickname"], info["uin"]))
        print("contact 10002: %s" % app.nickname(10002))
        runs = int(app.get("runs") or 0) + 1
        app.set(runs=runs)
        print("this example ran %d times against this store" % runs)
        print("listening for 10 s (vantu-host: notify 1234_example <message>)")
        for message in app.notifications(timeout=10):
            print("notification: %s" % message.decode("utf-8", "replace"))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except vantu.Error as error:
        sys.exit("example: %s" % error)
