#!/usr/bin/env python3
"""A small HTTPS proxy (HTTP CONNECT tunnels) on 127.0.0.1 for the proxy tests.

It tunnels only to localhost and 127.0.0.1, and appends one line per tunnel,
"CONNECT host:port", to LOG_FILE.

Usage: connect_proxy.py PORT_FILE LOG_FILE
"""
import socket
import sys
import threading

import tcp_server

ALLOWED = ("localhost", "127.0.0.1")
log_lock = threading.Lock()


def handle(client, log_file):
    client.settimeout(30)
    try:
        head = b""
        while b"\r\n\r\n" not in head and len(head) < 65536:
            chunk = client.recv(4096)
            if not chunk:
                return
            head += chunk
        line = head.split(b"\r\n", 1)[0].decode("latin-1")
        parts = line.split()
        if len(parts) != 3 or parts[0] != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host, _, port = parts[1].rpartition(":")
        if host not in ALLOWED or not port.isdigit():
            client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        with log_lock, open(log_file, "a") as f:
            f.write(f"CONNECT {host}:{port}\n")
        upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=30)
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        client.settimeout(None)
        upstream.settimeout(None)
        rest = head.split(b"\r\n\r\n", 1)[1]
        if rest:
            upstream.sendall(rest)
        t = threading.Thread(target=tcp_server.pipe, args=(upstream, client), daemon=True)
        t.start()
        tcp_server.pipe(client, upstream)
        t.join(30)
        upstream.close()
    except OSError:
        pass
    finally:
        client.close()


def main():
    port_file, log_file = sys.argv[1:3]
    tcp_server.serve(port_file, handle, log_file)


if __name__ == "__main__":
    main()
