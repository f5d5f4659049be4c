"""A TCP proxy on loopback that delays every byte by a fixed time in each
direction, as a network with that one-way latency would, without limiting
the rate: what arrives is sent on `delay` seconds after it arrived, in
order. For the benchmarks and tests that measure how many round trips a
conversation costs.

As a module: DelayProxy(listen_host, target, delay) as a context manager;
`port` is where it listens. As a program:

    python3 delay_proxy.py LISTEN_HOST TARGET_HOST TARGET_PORT DELAY_SECONDS

prints the port it listens on, then serves until its standard input ends.
"""

import collections
import socket
import sys
import threading
import time

CHUNK = 65536


class _Direction:
    """Bytes read from one socket, written to the other `delay` seconds
    after each piece arrived."""

    def __init__(self, source, sink, delay):
        self.source = source
        self.sink = sink
        self.delay = delay
        self.queue = collections.deque()  # (due time, bytes); None ends it
        self.ready = threading.Condition()
        self.threads = [threading.Thread(target=self._read, daemon=True),
                        threading.Thread(target=self._write, daemon=True)]
        for t in self.threads:
            t.start()

    def _read(self):
        try:
            while True:
                data = self.source.recv(CHUNK)
                if not data:
                    break
                with self.ready:
                    self.queue.append((time.monotonic() + self.delay, data))
                    self.ready.notify()
        except OSError:
            pass
        with self.ready:
            self.queue.append((time.monotonic() + self.delay, None))
            self.ready.notify()

    def _write(self):
        while True:
            with self.ready:
                self.ready.wait_for(lambda: self.queue)
                due, data = self.queue.popleft()
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            try:
                if data is None:
                    self.sink.shutdown(socket.SHUT_WR)
                    return
                self.sink.sendall(data)
            except OSError:
                return

    def join(self):
        for t in self.threads:
            t.join()


class DelayProxy:
    def __init__(self, listen_host, target, delay):
        self.target = target
        self.delay = delay
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((listen_host, 0))
        self._listener.listen(8)
        self.host, self.port = self._listener.getsockname()
        self._thread = threading.Thread(target=self._accept, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        self._thread.join(5)

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._relay, args=(client,), daemon=True).start()

    def _relay(self, client):
        try:
            server = socket.create_connection(self.target, timeout=10)
        except OSError:
            client.close()
            return
        server.settimeout(None)
        for s in (client, server):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        up = _Direction(client, server, self.delay)
        down = _Direction(server, client, self.delay)
        up.join()
        down.join()
        client.close()
        server.close()


def main(argv):
    listen_host, target_host, target_port, delay = argv[1:5]
    with DelayProxy(listen_host, (target_host, int(target_port)), float(delay)) as proxy:
        print(proxy.port, flush=True)
        sys.stdin.read()


if __name__ == "__main__":
    main(sys.argv)
