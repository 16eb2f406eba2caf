"""The core's log lines follow the levels of Python's loggers as they change, on every thread.

The core remembers which levels a logger drops between level changes; these tests change the
levels in each way `logging` offers and check that the next line is kept or dropped as
`Logger.isEnabledFor` says at that moment.
"""

import logging
import subprocess
import sys
import textwrap
import threading

import pytest

from sorvane.loader.txt import TXTLoader

NAME = "TXTLoader"


@pytest.fixture
def text_file(tmp_path):
    path = tmp_path / "note.txt"
    path.write_text("hello")
    return str(path)


@pytest.fixture
def levels():
    """Puts every level and flag these tests touch back as it was."""
    logger, root = logging.getLogger(NAME), logging.getLogger()
    saved = logger.level, root.level, logger.disabled
    yield logger, root
    logging.disable(logging.NOTSET)
    logger.setLevel(saved[0])
    root.setLevel(saved[1])
    logger.disabled = saved[2]


def logged(text_file, caplog):
    """Whether one INFO line of the loader reached the handlers."""
    caplog.clear()
    TXTLoader().is_text_file(text_file)
    return any(r.name == NAME and r.getMessage().startswith("MIME type of") for r in caplog.records)


def set_logger(level):
    return lambda logger, root: logger.setLevel(level)


def set_root(level):
    def change(logger, root):
        logger.setLevel(logging.NOTSET)
        root.setLevel(level)
    return change


def disable(level):
    return lambda logger, root: logging.disable(level)


def set_disabled(flag):
    def change(logger, root):
        logger.disabled = flag
    return change


@pytest.mark.parametrize("steps", [
    # The logger's own level, down and up again.
    [(set_logger(logging.WARNING), False), (set_logger(logging.INFO), True), (set_logger(logging.ERROR), False)],
    # A level the logger inherits from its parent.
    [(set_root(logging.INFO), True), (set_root(logging.WARNING), False), (set_root(logging.DEBUG), True)],
    # logging.disable over a logger that would keep the line.
    [(set_logger(logging.DEBUG), True), (disable(logging.INFO), False), (disable(logging.NOTSET), True)],
    # The disabled flag, which configuration sets without touching any level.
    [(set_logger(logging.INFO), True), (set_disabled(True), False), (set_disabled(False), True)],
], ids=["logger level", "parent level", "logging.disable", "disabled flag"])
def test_each_line_follows_the_level_in_force(text_file, caplog, levels, steps):
    logger, root = levels
    for change, expected in steps:
        change(logger, root)
        assert logged(text_file, caplog) is expected
        # Asked again with nothing changed, the answer stands.
        assert logged(text_file, caplog) is expected


def test_a_thread_that_logged_before_sees_a_later_change(text_file, caplog, levels):
    logger, _ = levels
    logger.setLevel(logging.WARNING)
    results = []
    go_on = threading.Event()
    asked = threading.Event()

    def worker():
        results.append(logged(text_file, caplog))
        asked.set()
        go_on.wait(10)
        results.append(logged(text_file, caplog))

    thread = threading.Thread(target=worker)
    thread.start()
    assert asked.wait(10)
    logger.setLevel(logging.INFO)
    go_on.set()
    thread.join(10)
    assert results == [False, True]


def test_the_host_logging_module_is_left_as_it_was(tmp_path):
    path = tmp_path / "note.txt"
    path.write_text("hello")
    code = textwrap.dedent("""
        import logging, sys

        def snapshot():
            manager = logging.Logger.manager
            return {
                "manager": (manager, dict(vars(manager))),
                "manager class": (type(manager), dict(vars(type(manager)))),
                "Logger": dict(vars(logging.Logger)),
                "logging": dict(vars(logging)),
            }

        before = snapshot()
        from sorvane.loader.txt import TXTLoader
        logging.getLogger("TXTLoader").setLevel(logging.INFO)
        TXTLoader().is_text_file(sys.argv[1])
        logging.disable(logging.CRITICAL)
        TXTLoader().is_text_file(sys.argv[1])
        logging.disable(logging.NOTSET)
        after = snapshot()
        for part, was in before.items():
            now = after[part]
            if isinstance(was, tuple):
                assert now[0] is was[0], part
                was, now = was[1], now[1]
            assert was.keys() == now.keys(), (part, set(was) ^ set(now))
            changed = [key for key in was if now[key] is not was[key] and key != "disable"]
            assert not changed, (part, changed)
        print("same")
    """)
    result = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True)
    assert result.stdout.strip() == "same", result.stderr
