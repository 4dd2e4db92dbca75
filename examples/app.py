#!/usr/bin/env python3
"""A small app in Python on asyncio: it asks who is signed in, then for
several nicknames at once while it waits for a notification, keeps a value in
the app's configuration, and shows the reason of a call that fails.

    app.py [SECONDS]    how long to wait for a notification, 5 by default

Run it beside a running vantu-host with the vantu package on the path
(PYTHONPATH=python examples/app.py in the source tree). The host is the one
live vantu-host, or the one VANTU_HOST names. Send the notification with
`notify 1234_pyexample TEXT` on the host's input.
"""

import asyncio
import sys

import vantu


async def first_notification(app, seconds):
    async for message in app.notifications(timeout=seconds):
        return "notification: " + message.decode("utf-8", "replace")
    return "no notification came"


async def main(seconds):
    # A call that fails says why: here the host named is not running.
    try:
        vantu.AsyncApp("1234_pyexample", host="Vantu_999999")
    except vantu.HostNotRunning as error:
        print("refused as expected: %s" % error)

    async with vantu.AsyncApp("1234_pyexample") as app:
        user = await app.getinfo()
        print("signed in: %s (%s)" % (user["nickname"], user["uin"]))
        print("waiting %d s for a notification to 1234_pyexample" % seconds, flush=True)
        # The loop waits for the notification while the nicknames are asked
        # for at once; none waits for another's reply.
        listening = asyncio.ensure_future(first_notification(app, seconds))
        uins = [user["uin"], 10002, 10003]
        for uin, nickname in zip(uins, await asyncio.gather(*(app.nickname(uin) for uin in uins))):
            print("%s: %s" % (uin, nickname))
        print(await listening)
        runs = (await app.get("runs") or 0) + 1
        await app.set(runs=runs)
        print("this example ran %d times against this store" % runs)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(asyncio.run(main(int(sys.argv[1]) if len(sys.argv) > 1 else 5)))
    except vantu.Error as error:
        sys.exit("app.py: %s" % error)
