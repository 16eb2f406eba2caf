"""Runs a coroutine to completion from blocking code."""

import asyncio
import concurrent.futures
import inspect
from typing import Any, Awaitable

__all__ = ["run_async_in_sync"]


def _cancel_pending(loop):
    pending = asyncio.all_tasks(loop)
    if not pending:
        return
    for task in pending:
        task.cancel()
    loop.run_until_complete(asyncio.gather(*pending, return_exceptions=True))


def _run_on_new_loop(coro):
    # A loop of our own that is never made the thread's current loop, so a loop the host has
    # set for this thread stays as it was.
    loop = asyncio.new_event_loop()
    try:
        return loop.run_until_complete(coro)
    finally:
        try:
            _cancel_pending(loop)
            loop.run_until_complete(loop.shutdown_asyncgens())
            loop.run_until_complete(loop.shutdown_default_executor())
        finally:
            loop.close()


def run_async_in_sync(coro: Awaitable[Any]) -> Any:
    """Runs ``coro`` to completion and returns its result, blocking the calling thread.

    In a thread that is running an event loop the coroutine runs on a new loop in a worker
    thread of its own while the caller waits; its errors reach the caller unchanged.
    """
    try:
        asyncio.get_running_loop()
    except RuntimeError:
        return _run_on_new_loop(coro)
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        return pool.submit(_run_on_new_loop, coro).result()


class _LoopThread:
    """A new event loop running in a thread of its own, for native code that calls a host's
    coroutines from several threads during one call: ``call`` runs one coroutine function on
    the loop and blocks the calling thread until it is done (``submit`` only schedules it); ``close`` cancels what is left,
    stops the loop and joins the thread."""

    def __init__(self):
        import threading

        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, name="sorvane-coroutines", daemon=True)
        self._thread.start()

    def submit(self, function, *args, **kwargs):
        """Schedules one call of ``function`` on the loop and returns its concurrent future at
        once; calls submitted one after another begin on the loop in that order."""

        async def run():
            result = function(*args, **kwargs)
            # A plain method that returns its result at once is served as well.
            return await result if inspect.isawaitable(result) else result

        return asyncio.run_coroutine_threadsafe(run(), self._loop)

    def call(self, function, *args, **kwargs):
        return self.submit(function, *args, **kwargs).result()

    def close(self):
        if self._loop.is_closed():
            return
        loop = self._loop

        async def finish():
            # Runs on the loop's own thread: the caller may be running a loop of its own.
            pending = [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]
            for task in pending:
                task.cancel()
            await asyncio.gather(*pending, return_exceptions=True)
            await loop.shutdown_asyncgens()
            await loop.shutdown_default_executor()

        try:
            asyncio.run_coroutine_threadsafe(finish(), loop).result()
        finally:
            loop.call_soon_threadsafe(loop.stop)
            self._thread.join()
            loop.close()
