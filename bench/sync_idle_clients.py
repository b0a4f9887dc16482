#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Holds idle and slow clients open against an HTTP server, for bench/sync_vs_nginx.sh.

    sync_idle_clients.py HOST PORT IDLE SLOW [SOURCE]

Opens IDLE connections that send nothing and SLOW connections that send a request head
one byte every half second; prints "READY" once all are open, then keeps them until
standard input closes. With SOURCE, the connections come from that local address (another
host, as a server counts its connections). Prints how many of each were still open at the end.
"""
import os
import select
import socket
import sys
import time


def main():
    host, port, idle_count, slow_count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    source = (sys.argv[5], 0) if len(sys.argv) > 5 else None
    idle = [socket.create_connection((host, port), source_address=source) for _ in range(idle_count)]
    slow = [socket.create_connection((host, port), source_address=source) for _ in range(slow_count)]
    head = b"GET /heartbeat HTTP/1.1\r\nHost: bench\r\nX-Slow: " + b"a" * 4096 + b"\r\n\r\n"
    sent = 0
    print("READY", flush=True)
    while True:
        readable, _, _ = select.select([sys.stdin], [], [], 0.5)
        if readable and not os.read(sys.stdin.fileno(), 1024):
            break
        for s in slow:
            try:
                s.send(head[sent:sent + 1])
            except OSError:
                pass
        sent = min(sent + 1, len(head) - 1)
    still_idle = 0
    for s in idle:
        s.setblocking(False)
        try:
            still_idle += 1 if s.recv(1) != b"" else 0
        except BlockingIOError:
            still_idle += 1
        except OSError:
            pass
    print("OPEN idle=%d of %d" % (still_idle, idle_count), flush=True)


if __name__ == "__main__":
    main()
