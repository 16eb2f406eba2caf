"""The coroutines native operations hand out, so that native services offer the same awaitable
operations as Python ones. The extension calls these; callers await what they return."""

import asyncio


async def native_call(function):
    """Runs a blocking native call in a worker thread."""
    return await asyncio.to_thread(function)


async def chained(start, finish):
    """Awaits `start()` (another object's coroutine, on the caller's loop) and returns
    `finish(its result)`."""
    return finish(await start())


async def bounded_gather(function, arguments, limit):
    """Awaits `function(*args)` for every tuple of `arguments`, at most `limit` at once, and
    returns the results in the order of `arguments`; the first failure cancels the rest."""
    semaphore = asyncio.Semaphore(limit)
    failed = False

    async def run(args):
        nonlocal failed
        async with semaphore:
            # A call that gets its turn after another has failed does not begin: the failure
            # ends the run before the waiting calls are cancelled.
            if failed:
                raise asyncio.CancelledError()
            try:
                return await function(*args)
            except BaseException:
                failed = True
                raise

    tasks = [asyncio.ensure_future(run(args)) for args in arguments]
    try:
        return list(await asyncio.gather(*tasks))
    except BaseException:
        for task in tasks:
            task.cancel()
        raise
