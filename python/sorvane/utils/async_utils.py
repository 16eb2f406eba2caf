"""Runs a coroutine to completion from blocking code."""

import asyncio
import concurrent.futures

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


def run_async_in_sync(coro):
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
