#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A flood against an HTTP server, for bench/sync_flood.sh.

    sync_flood_clients.py HOST PORT KIND COUNT [SOURCE] [reconnect]

KIND "idle": COUNT connections that send nothing. KIND "stalled": COUNT connections that
send a request head announcing a 1 MiB body, 1 KiB of it, and then nothing. Whenever the
server closes one, its lifetime is noted; with "reconnect", a new one takes its place at
once, as a persistent attacker would. SOURCE is the local address the flood comes from (another loopback
address stands for another host on the network). Prints "READY" once all are open, keeps the flood up until standard
input closes, then prints
    DROPPED n median_s max_s    (connections the server closed, and their lifetimes)
    OPEN n                      (connections still open at the end)
"""
import os
import select
import socket
import statistics
import sys
import time

STALLED = (b"POST /newnotes?ref=00000001 HTTP/1.1\r\nHost: flood\r\nContent-Length: 1048576\r\n\r\n"
           + b"n" * 1024)


def open_one(host, port, kind, source):
    try:
        s = socket.create_connection((host, port), timeout=5, source_address=(source, 0) if source else None)
        if kind == "stalled":
            s.sendall(STALLED)
        s.setblocking(False)
        return s
    except OSError:
        return None


def main():
    host, port, kind, count = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    source = sys.argv[5] if len(sys.argv) > 5 and sys.argv[5] else None
    reconnect = len(sys.argv) > 6 and sys.argv[6] == "reconnect"
    opened = {}
    for _ in range(count):
        s = open_one(host, port, kind, source)
        if s:
            opened[s] = time.monotonic()
    print("READY", flush=True)
    lifetimes = []
    while True:
        readable, _, _ = select.select([sys.stdin] + list(opened), [], [], 0.5)
        if sys.stdin in readable and not os.read(sys.stdin.fileno(), 1024):
            break
        for s in readable:
            if s is sys.stdin:
                continue
            try:
                data = s.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if data:
                continue  # an answer (408, say): the close follows
            lifetimes.append(time.monotonic() - opened.pop(s))
            s.close()
            if reconnect:
                fresh = open_one(host, port, kind, source)
                if fresh:
                    opened[fresh] = time.monotonic()
    if lifetimes:
        print("DROPPED %d %.2f %.2f" % (len(lifetimes), statistics.median(lifetimes), max(lifetimes)))
    else:
        print("DROPPED 0 0 0")
    print("OPEN %d" % len(opened))


if __name__ == "__main__":
    main()
