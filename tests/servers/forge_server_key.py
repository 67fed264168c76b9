#!/usr/bin/env python3
"""Sends forged server-key messages to a voice agent as if from its server.

Usage: forge_server_key.py SERVER_PORT AGENT_PORT REAL_KEY_DER OTHER_KEY_DER ROUNDS

A raw socket (root) writes UDP datagrams on loopback whose source is the
server's own address and port, so the agent cannot tell them from the
server's by where they come from. One datagram a second, in turn: another
key with its own fingerprint, the server's fingerprint over another key,
and ten random bytes after the header. Loopback only, and it stops by
itself after ROUNDS datagrams.
"""
import hashlib
import os
import socket
import struct
import sys
import time

HEADER = b"PV01\x01\x02"  # magic, version 1, server key
MARK = b"KRV\x02"


def block(b):
    return struct.pack(">H", len(b)) + b


def forgeries(real, other):
    return [
        HEADER + hashlib.sha256(other).digest() + block(other) + MARK,
        HEADER + hashlib.sha256(real).digest() + block(other) + MARK,
        HEADER + os.urandom(10),
    ]


def main():
    server_port, agent_port = int(sys.argv[1]), int(sys.argv[2])
    real = open(sys.argv[3], "rb").read()
    other = open(sys.argv[4], "rb").read()
    rounds = int(sys.argv[5])
    kinds = forgeries(real, other)
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP)
    for n in range(rounds):
        payload = kinds[n % len(kinds)]
        # Source port, destination port, length, no checksum (allowed on IPv4).
        udp = struct.pack(">HHHH", server_port, agent_port, 8 + len(payload), 0) + payload
        raw.sendto(udp, ("127.0.0.1", 0))
        print(f"forged {len(payload)}-byte server key message {n + 1} sent", flush=True)
        time.sleep(1)


if __name__ == "__main__":
    main()
