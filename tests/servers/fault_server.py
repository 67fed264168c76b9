#!/usr/bin/env python3
"""A scriptable HTTPS server for the download fault cases, on 127.0.0.1 only.

Routes:
  /ok                      200 "hello"
  /r301 -> /r302 -> /ok    a 301 then a 302 (https, same server)
  /r3a -> /r3b -> /r3c -> /ok   three redirects
  /to-http                 302 to http://localhost:PORT/ok
  /status/N                status N with a short body (none for 204)
  /bytes/N?declare=0|1     N bytes, with or without a Content-Length
  /declare/N               declares N bytes, sends 10, then waits
  /stall-headers           reads the request and never answers (30 s)
  /stall-body              declares 1000 bytes, sends 100, then waits (30 s)
  /drip-headers            sends the status line, then one byte of a header
                           every 200 ms, never ending the headers (30 s)
  /drip-body               declares 100000 bytes, sends one every 200 ms (30 s)
  /requests                how many requests this server has seen so far
  /files/MODE/TARGET/HASH  the published file HASH from FILES_DIR; when HASH is
                           TARGET it is served with the fault MODE:
                             flip        same size, first byte changed
                             extra10     10 more bytes, no Content-Length
                             declare+1   declares one byte more than it has
                             drop-half   declares the size, sends half, closes
                             cut-half    no Content-Length, sends half, closes
                             droponce-ID the first request sends half and
                                         closes, later ones are served whole
                                         or, for "Range: bytes=N-", from N on
                             norange-ID  as droponce-ID, but later requests
                                         ignore Range and get the whole file
                             busyonce-ID the first request gets 429 with
                                         "Retry-After: 1", later ones the file
                           any other file (or MODE ok) is served as it is, with
                           ranges

Usage: fault_server.py CERT KEY PORT_FILE [FILES_DIR]
It writes its port to PORT_FILE and serves until killed. Beside it, a plain
TCP listener accepts connections and never says a word (no TLS handshake
either); its port goes to PORT_FILE.silent.
"""
import http.server
import os
import re
import socketserver
import ssl
import sys
import threading
import time
from urllib.parse import urlparse, parse_qs

import tcp_server

seen = 0
files_dir = None
dropped = set()  # (mode, target) pairs whose one drop has happened
seen_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", headers=None, declare=True):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if declare:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if body:
            self.wfile.write(body)

    def redirect(self, status, location):
        self.send(status, b"moved", {"Location": location})

    def do_GET(self):
        global seen
        with seen_lock:
            if not self.path.startswith("/requests"):
                seen += 1
        url = urlparse(self.path)
        path, query = url.path, parse_qs(url.query)
        port = self.server.server_address[1]
        if path == "/ok":
            self.send(200, b"hello")
        elif path == "/r301":
            self.redirect(301, f"https://localhost:{port}/r302")
        elif path == "/r302":
            self.redirect(302, "/ok")
        elif path == "/r3a":
            self.redirect(301, "/r3b")
        elif path == "/r3b":
            self.redirect(302, "/r3c")
        elif path == "/r3c":
            self.redirect(302, "/ok")
        elif path == "/to-http":
            self.redirect(302, f"http://localhost:{port}/ok")
        elif path.startswith("/status/"):
            code = int(path.split("/")[2])
            self.send(code, b"" if code == 204 else b"status body")
        elif path.startswith("/bytes/"):
            n = int(path.split("/")[2])
            self.send(200, b"x" * n, declare=query.get("declare", ["1"])[0] == "1")
        elif path.startswith("/declare/"):
            n = int(path.split("/")[2])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.write(b"y" * 10)
            self.wfile.flush()
            time.sleep(30)
        elif path == "/stall-headers":
            time.sleep(30)
        elif path == "/stall-body":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"z" * 100)
            self.wfile.flush()
            time.sleep(30)
        elif path == "/drip-headers":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Drip: ")
            self.drip()
        elif path == "/drip-body":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.drip()
        elif path.startswith("/files/"):
            self.serve_file(path)
        elif path == "/requests":
            with seen_lock:
                body = str(seen).encode()
            self.send(200, body)
        else:
            self.send(404, b"not found")


    def send_ranged(self, body, honor=True):
        """The whole body, or with "Range: bytes=N-" (and honor) the rest from N."""
        m = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
        if not honor or not m or int(m.group(1)) >= len(body):
            self.send(200, body)
            return
        first = int(m.group(1))
        self.send(206, body[first:], {"Content-Range": f"bytes {first}-{len(body) - 1}/{len(body)}"})

    def drip(self):
        """One byte every 200 ms for 30 s: each wait is short, their sum is not."""
        for _ in range(150):
            try:
                self.wfile.write(b"d")
                self.wfile.flush()
            except OSError:
                return
            time.sleep(0.2)
        self.close_connection = True

    def serve_file(self, path):
        parts = path.split("/")
        if len(parts) != 5 or not re.fullmatch(r"[0-9a-f]{64}", parts[4]) or not files_dir:
            self.send(404, b"not found")
            return
        mode, target, name = parts[2], parts[3], parts[4]
        try:
            with open(os.path.join(files_dir, name), "rb") as f:
                body = f.read()
        except OSError:
            self.send(404, b"not found")
            return
        once = mode.startswith(("droponce-", "norange-", "busyonce-"))
        if once:
            # Only a request for the target counts as its first.
            first = False
            if name == target:
                with seen_lock:
                    first = (mode, target) not in dropped
                    dropped.add((mode, target))
            if name == target and first and mode.startswith("busyonce-"):
                self.send(429, b"slow down", {"Retry-After": "1"})
                return
            if name == target and first:
                mode = "drop-half"
            else:
                self.send_ranged(body, honor=not mode.startswith("norange-"))
                return
        if mode == "ok" or name != target:
            self.send_ranged(body)
        elif mode == "flip" and body:
            self.send(200, bytes([body[0] ^ 0x01]) + body[1:])
        elif mode == "extra10":
            self.send(200, body + b"!" * 10, declare=False)
        elif mode == "declare+1":
            self.send_response(200)
            self.send_header("Content-Length", str(len(body) + 1))
            self.send_header("Connection", "close")
            self.close_connection = True
            self.end_headers()
            self.wfile.write(body)
        elif mode in ("drop-half", "cut-half"):
            self.send_response(200)
            if mode == "drop-half":
                self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.close_connection = True
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
        else:
            self.send(400, b"unknown fault")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def hold(conn):
    """Holds a connection open without a word (no TLS either) for 30 s."""
    time.sleep(30)
    conn.close()


def main():
    global files_dir
    cert, key, port_file = sys.argv[1:4]
    files_dir = sys.argv[4] if len(sys.argv) > 4 else None
    threading.Thread(target=tcp_server.serve, args=(port_file + ".silent", hold), daemon=True).start()
    server = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    tcp_server.write_port(port_file, server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
