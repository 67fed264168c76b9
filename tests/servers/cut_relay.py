#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 in front of another local server, which can be
told to cut a connection once, for the dropped-connection tests.

While the file ARM_FILE exists and holds a number N, the relay counts the
bytes it passes from the server to the client; when N bytes have passed it
cuts that connection (both ways) and removes ARM_FILE. Without ARM_FILE it
passes everything.

Usage: cut_relay.py TARGET_PORT PORT_FILE ARM_FILE
"""
import os
import socket
import sys
import threading

import tcp_server

lock = threading.Lock()
state = {"budget": None}


def take(n, arm_file):
    """How many of n bytes may pass now; cuts when the budget is spent."""
    with lock:
        if state["budget"] is None and os.path.exists(arm_file):
            try:
                with open(arm_file) as f:
                    state["budget"] = int(f.read().strip())
            except (OSError, ValueError):
                return n
        if state["budget"] is None:
            return n
        allowed = min(n, state["budget"])
        state["budget"] -= allowed
        if state["budget"] == 0:
            state["budget"] = None
            try:
                os.remove(arm_file)
            except OSError:
                pass
            return -allowed - 1  # pass `allowed`, then cut
        return allowed


def relay(client, target_port, arm_file):
    try:
        upstream = socket.create_connection(("127.0.0.1", target_port), timeout=30)
    except OSError:
        client.close()
        return

    threading.Thread(target=tcp_server.pipe, args=(client, upstream, False), daemon=True).start()
    try:
        while True:
            data = upstream.recv(65536)
            if not data:
                break
            n = take(len(data), arm_file)
            if n < 0:
                client.sendall(data[: -n - 1])
                break
            client.sendall(data)
    except OSError:
        pass
    for s in (client, upstream):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        s.close()


def main():
    target_port, port_file, arm_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    tcp_server.serve(port_file, relay, target_port, arm_file)


if __name__ == "__main__":
    main()
