"""Apps for the VantuSrv plug-in, through libvantuapp's C interface.

    with vantu.App("1234_weather") as app:
        info = app.getinfo()
        app.set(units="metric")
        for message in app.notifications():
            ...

    async with vantu.AsyncApp("1234_weather") as app:
        info = await app.getinfo()

One App or AsyncApp per process (the IPC layer under it is one per process).
An App may be used by any number of threads at once, an AsyncApp by its
event loop's thread.
"""

from ._app import App
from ._async_app import AsyncApp
from ._errors import *  # noqa: F401,F403 (one class per result, listed in NAMES)
from ._errors import NAMES as _ERROR_NAMES
from ._native import library_path

__version__ = "0.2.0"
__all__ = ["App", "AsyncApp", "library_path", "__version__"] + _ERROR_NAMES
