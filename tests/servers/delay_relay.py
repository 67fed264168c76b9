#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 in front of another local server that delays
every byte by a fixed time in each direction, as a long network path does:
a round trip through it costs twice the delay, while the bytes still flow at
the speed of the machine.

Usage: delay_relay.py TARGET_PORT PORT_FILE DELAY_MS
"""
import collections
import socket
import sys
import threading
import time

import tcp_server


def delayed_pipe(src, dst, delay):
    """Copies src to dst, each piece sent `delay` seconds after it arrived."""
    queue = collections.deque()
    cv = threading.Condition()
    ended = []

    def reader():
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                with cv:
                    queue.append((time.monotonic() + delay, data))
                    cv.notify()
        except OSError:
            pass
        with cv:
            ended.append(True)
            cv.notify()

    threading.Thread(target=reader, daemon=True).start()
    try:
        while True:
            with cv:
                while not queue and not ended:
                    cv.wait()
                if not queue:
                    break
                due, data = queue.popleft()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            dst.sendall(data)
    except OSError:
        pass
    try:
        dst.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def relay(client, target_port, delay):
    try:
        upstream = socket.create_connection(("127.0.0.1", target_port), timeout=30)
        upstream.settimeout(None)
    except OSError:
        client.close()
        return
    for s in (client, upstream):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    there = threading.Thread(target=delayed_pipe, args=(client, upstream, delay), daemon=True)
    there.start()
    delayed_pipe(upstream, client, delay)
    there.join(60)
    for s in (client, upstream):
        s.close()


def main():
    target_port, port_file, delay_ms = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    tcp_server.serve(port_file, relay, target_port, delay_ms / 1000.0)


if __name__ == "__main__":
    main()
