"""A throw-away PostgreSQL server for tests: initdb into a temporary folder, pg_ctl on a free
loopback port (as "nobody" when run as root, since the server refuses root), stopped and
removed again on every path."""

import contextlib
import glob
import os
import shutil
import socket
import subprocess
import tempfile


def _bin_dir():
    for candidate in sorted(glob.glob("/usr/lib/postgresql/*/bin"), reverse=True):
        if os.path.exists(os.path.join(candidate, "pg_ctl")):
            return candidate
    raise RuntimeError("PostgreSQL server binaries not found (Debian package postgresql)")


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@contextlib.contextmanager
def postgres_server():
    """Yields the port of a running server (user "postgres", trust authentication)."""
    bin_dir = _bin_dir()
    folder = tempfile.mkdtemp(prefix="sorvane-pg-")
    prefix = ["runuser", "-u", "nobody", "--"] if os.geteuid() == 0 else []
    data = os.path.join(folder, "data")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    try:
        if prefix:
            os.chown(folder, *(int(x) for x in subprocess.check_output(["sh", "-c", "id -u nobody; id -g nobody"]).split()))
        port = _free_port()
        subprocess.run(prefix + [f"{bin_dir}/initdb", "-D", data, "-U", "postgres", "--auth=trust", "-E", "UTF8",
                                 "--no-sync"], check=True, **quiet)
        subprocess.run(prefix + [f"{bin_dir}/pg_ctl", "-D", data, "-w", "-l", os.path.join(folder, "log"), "-o",
                                 f"-p {port} -k {folder} -c listen_addresses=127.0.0.1 -c fsync=off", "start"],
                       check=True, **quiet)
        yield port
    finally:
        if os.path.exists(os.path.join(data, "postmaster.pid")):
            subprocess.run(prefix + [f"{bin_dir}/pg_ctl", "-D", data, "-m", "immediate", "stop"], **quiet)
        shutil.rmtree(folder, ignore_errors=True)
