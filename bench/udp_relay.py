#!/usr/bin/python3
"""A UDP path between voice agents and their server, as Wi-Fi makes it.

Every datagram is held DELAY ms plus a random 0 ... JITTER ms, each way, and
LOSS percent of them are lost; each client gets a port of its own towards
the server, so the server sees the clients apart. Listens on 127.0.0.1 only,
writes its port to PORT_FILE, and ends by itself after SECONDS.

  udp_relay.py SERVER_PORT PORT_FILE DELAY JITTER LOSS SECONDS [SEED]
"""
import heapq
import random
import select
import socket
import sys
import time


def main():
    server_port, port_file = int(sys.argv[1]), sys.argv[2]
    delay, jitter, loss = float(sys.argv[3]) / 1000, float(sys.argv[4]) / 1000, float(sys.argv[5]) / 100
    end = time.monotonic() + float(sys.argv[6])
    rng = random.Random(int(sys.argv[7]) if len(sys.argv) > 7 else 1)
    server = ("127.0.0.1", server_port)
    front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    front.bind(("127.0.0.1", 0))
    with open(port_file, "w") as f:
        f.write(f"{front.getsockname()[1]}\n")
    backs = {}  # client address -> its socket towards the server
    clients = {}  # that socket -> the client address
    due = []  # (when, order, socket, datagram, address)
    order = 0
    counts = {"up": 0, "down": 0, "lost": 0}
    while time.monotonic() < end:
        now = time.monotonic()
        while due and due[0][0] <= now:
            _, _, sock, data, to = heapq.heappop(due)
            sock.sendto(data, to)
        wait = min(due[0][0] - now, 0.05) if due else 0.05
        ready, _, _ = select.select([front] + list(clients), [], [], max(wait, 0))
        for sock in ready:
            data, addr = sock.recvfrom(65536)
            if sock is front:
                back = backs.get(addr)
                if back is None:
                    back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    back.bind(("127.0.0.1", 0))
                    backs[addr], clients[back] = back, addr
                out, to, way = back, server, "up"
            else:
                out, to, way = front, clients[sock], "down"
            if rng.random() < loss:
                counts["lost"] += 1
                continue
            counts[way] += 1
            order += 1
            heapq.heappush(due, (time.monotonic() + delay + rng.uniform(0, jitter), order, out, data, to))
    print(f"relay: {counts['up']} up, {counts['down']} down, {counts['lost']} lost", file=sys.stderr)


main()
