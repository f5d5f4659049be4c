"""A small scripted TCP server for whole-program tests.

It listens on one loopback address (IPv4, or ::1), accepts connections one after another
and, for each, records every byte the client sends until the client closes
its end. After the first line end of a request arrives it plays its script:
byte strings are sent, threading.Event objects are waited on (so a test can
hold the reply back until it has seen what it wants), then it closes its
sending side, which ends the document for the client. A RESET step instead
aborts the connection (a TCP reset), which cuts the document short.

With scripts=[...] each connection plays its own script, in order (the
last one again for any further connection), for a conversation that
spans connections (a login asked for, then sent).

Given an ssl.SSLContext (tls=...), it speaks TLS: each connection begins
with the handshake, and a connection whose handshake fails (the client
refused the certificate) is recorded as no bytes at all.
"""

import fcntl
import socket
import struct
import termios
import threading
import time

# A safety net only: no test outcome depends on these time-outs.
SAFETY_TIMEOUT = 30.0

# A script step: abort the connection once what was sent has arrived.
RESET = object()


def reset_connection(conn):
    """Aborts the connection with a TCP reset, once the peer has acknowledged
    every byte sent: a reset throws away whatever is still unsent, so the
    peer gets all of it and then the reset."""
    deadline = time.monotonic() + SAFETY_TIMEOUT
    while time.monotonic() < deadline:
        unacknowledged = fcntl.ioctl(conn.fileno(), termios.TIOCOUTQ, b"\0" * 4)
        if struct.unpack("i", unacknowledged)[0] == 0:
            break
        time.sleep(0.005)
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


class ScriptedServer:
    def __init__(self, host, port=0, script=(), tls=None, scripts=None):
        self.host = host
        self.tls = tls
        self.scripts = [list(one) for one in scripts] if scripts else [list(script)]
        self.received = []  # the bytes of each connection, in order of arrival
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._stopping = False
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self._listener = socket.socket(family, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((host, port))
        self._listener.listen(4)
        self.port = self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def address(self, path=""):
        scheme = "https" if self.tls else "http"
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{scheme}://{host}:{self.port}{path}"

    def stop(self):
        self._stopping = True
        try:
            # Wakes the blocked accept.
            socket.create_connection((self.host, self.port), timeout=1).close()
        except OSError:
            pass
        self._thread.join(SAFETY_TIMEOUT)
        self._listener.close()

    def wait_for_connections(self, count, timeout=SAFETY_TIMEOUT):
        """Waits until `count` connections have been served to the end;
        returns the recorded bytes of all connections so far."""
        with self._changed:
            self._changed.wait_for(lambda: len(self.received) >= count, timeout)
            return list(self.received)

    def _serve(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            if self._stopping:
                conn.close()
                return
            if self.tls:
                try:
                    conn.settimeout(SAFETY_TIMEOUT)
                    conn = self.tls.wrap_socket(conn, server_side=True)
                except OSError:
                    conn.close()
                    with self._changed:
                        self.received.append(b"")
                        self._changed.notify_all()
                    continue
            with conn:
                data = self._converse(conn)
            with self._changed:
                self.received.append(data)
                self._changed.notify_all()

    def _converse(self, conn):
        # The script of this connection: one per connection served so far.
        script = self.scripts[min(len(self.received), len(self.scripts) - 1)]
        conn.settimeout(SAFETY_TIMEOUT)
        data = bytearray()
        try:
            while b"\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    return bytes(data)
                data += chunk
            for step in script:
                if step is RESET:
                    reset_connection(conn)
                    return bytes(data)
                if isinstance(step, threading.Event):
                    step.wait(SAFETY_TIMEOUT)
                else:
                    conn.sendall(step)
            if self.tls:
                # The close_notify, then the client's in answer: the session
                # ends as a TLS server ends it.
                conn.unwrap()
                return bytes(data)
            conn.shutdown(socket.SHUT_WR)
            # Whatever else the client sends before it closes is recorded too,
            # so a test sees every byte, not only the first line.
            while True:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
        return bytes(data)


def refused_address(host):
    """A socket bound on host but not listening: connecting to its port is
    refused. Keep the socket open while the port must stay refused."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind((host, 0))
    return sock, sock.getsockname()[1]


class SilentServer:
    """Accepts connections and holds them open, sending `first` (if any) and
    then nothing, until stopped."""

    def __init__(self, host, first=b""):
        self.first = first
        self.listener = socket.create_server((host, 0))
        self.port = self.listener.getsockname()[1]
        self.conns = []
        self.accepted = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.conns.append(conn)
            if self.first:
                conn.recv(4096)
                conn.sendall(self.first)
            self.accepted.set()

    def address(self, path="/"):
        host, port = self.listener.getsockname()
        return f"http://{host}:{port}{path}"

    def close(self):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        self.thread.join(SAFETY_TIMEOUT)
        for conn in self.conns:
            conn.close()
