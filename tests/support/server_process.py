"""What the wrappers of real servers (nginx, vsftpd, gophernicus, tinyproxy)
share: a free port on a loopback address, writing a file into the served
tree, waiting for a started server to listen, and use as a context manager
that starts the server and always stops it."""

import os
import socket
import time


def free_port(host):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def write_file(root, name, content, mode=None, dir_mode=0o777):
    """Writes content (text or bytes) to root/name, making the folders on the
    way; returns the path."""
    path = os.path.join(root, name.lstrip("/"))
    os.makedirs(os.path.dirname(path), mode=dir_mode, exist_ok=True)
    with open(path, "wb") as f:
        f.write(content.encode() if isinstance(content, str) else content)
    if mode is not None:
        os.chmod(path, mode)
    return path


def wait_listening(proc, host, port, name, timeout, log=lambda: ""):
    """Waits until the server process proc accepts connections on host:port;
    raises RuntimeError (with its standard error and `log()`) when it ends
    first, or when `timeout` seconds pass (the caller then stops it)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            err = proc.stderr.read().decode(errors="replace")
            raise RuntimeError(f"{name} did not start: {err}{log()}")
        try:
            socket.create_connection((host, port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.01)
    raise RuntimeError(f"{name} did not start listening in time")


class ServerProcess:
    """A subclass gives start() and stop(); `with` runs one, then the other."""

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
