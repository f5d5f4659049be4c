"""What the wrappers of real servers (nginx, vsftpd, gophernicus) share: a
free port on a loopback address, writing a file into the served tree, and
use as a context manager that starts the server and always stops it."""

import os
import socket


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


class ServerProcess:
    """A subclass gives start() and stop(); `with` runs one, then the other."""

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
