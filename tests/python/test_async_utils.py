import asyncio
import threading

import pytest

import sorvane.utils
from sorvane.utils import run_async_in_sync
from sorvane.utils.async_utils import run_async_in_sync as from_module


async def _report(value):
    await asyncio.sleep(0)
    return value, asyncio.get_running_loop(), threading.get_ident()


def test_package_exports_only_the_runner():
    assert sorvane.utils.__all__ == ["run_async_in_sync"]
    assert run_async_in_sync is from_module


def test_from_plain_code_runs_in_the_calling_thread_and_leaves_no_loop():
    value, loop, thread = run_async_in_sync(_report(41))
    assert value == 41 and thread == threading.get_ident()
    assert loop.is_closed()
    with pytest.raises(RuntimeError):
        asyncio.get_running_loop()


def test_the_hosts_current_loop_is_left_as_it_was():
    own = asyncio.new_event_loop()
    asyncio.set_event_loop(own)
    try:
        run_async_in_sync(_report(1))
        assert asyncio.get_event_loop() is own
    finally:
        asyncio.set_event_loop(None)
        own.close()


def test_inside_a_running_loop_the_coroutine_runs_on_another_thread():
    def blocking_step():
        return run_async_in_sync(_report("inner"))

    async def host():
        outer = asyncio.get_running_loop()
        value, loop, thread = blocking_step()
        return value, loop is outer, thread, threading.get_ident()

    value, same_loop, inner_thread, host_thread = asyncio.run(host())
    assert value == "inner" and not same_loop and inner_thread != host_thread


def test_two_calls_never_share_a_loop():
    first = run_async_in_sync(_report(1))[1]
    second = run_async_in_sync(_report(2))[1]
    assert first is not second and first.is_closed() and second.is_closed()

    async def host():
        return run_async_in_sync(_report(1))[1], run_async_in_sync(_report(2))[1]

    first, second = asyncio.run(host())
    assert first is not second


def test_errors_pass_unchanged_on_both_paths():
    class Custom(Exception):
        pass

    class Stop(BaseException):
        pass

    for error in (Custom("x"), KeyError("k"), Stop()):
        async def failing():
            await asyncio.sleep(0)
            raise error

        with pytest.raises(type(error)) as raised:
            run_async_in_sync(failing())
        assert raised.value is error

        async def host():
            run_async_in_sync(failing())

        with pytest.raises(type(error)) as raised:
            asyncio.run(host())
        assert raised.value is error


def test_tasks_left_running_are_cancelled_when_the_loop_closes():
    started = []

    async def leaves_a_task():
        task = asyncio.get_running_loop().create_task(asyncio.sleep(3600))
        started.append(task)
        await asyncio.sleep(0)
        return "done"

    assert run_async_in_sync(leaves_a_task()) == "done"
    assert started[0].cancelled()
