# Connections to a receive port from the address of a sender, as a process
# without privileges beside the sender could make them: one new silent
# connection every EVERY seconds, so that one always comes just after the
# sender was handed its token and before the sender connects.
#
#   address_squatter.py HOST PORT SOURCE SECONDS EVERY MAXOPEN
#       for SECONDS, opens a connection from SOURCE every EVERY seconds,
#       keeping at most MAXOPEN open (its own oldest closed first); then
#       prints one JSON line: {"opened": connections made, "closed": those
#       the server closed, "longest": seconds the longest lived of those
#       lived, "open_longest": seconds the oldest still open at the end had
#       lived (null when none), "over_idle": lives of those the server
#       closed after more than 15 s}.
import json
import selectors
import socket
import sys
import time


def main(host, port, source, seconds, every, maxopen):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sel = selectors.DefaultSelector()
    conns = []  # (socket, opened)
    opened = closed = 0
    longest = 0.0
    over = []
    end = time.monotonic() + seconds
    next_open = time.monotonic()
    while time.monotonic() < end:
        now = time.monotonic()
        if now >= next_open:
            next_open = now + every
            if len(conns) >= maxopen:
                s, _ = conns.pop(0)
                sel.unregister(s)
                s.close()
            s = socket.socket(family)
            s.setblocking(False)
            try:
                s.bind((source, 0))
                s.connect_ex((host, port))
            except OSError:
                s.close()
                continue
            opened += 1
            conns.append((s, now))
            sel.register(s, selectors.EVENT_READ, now)
        for key, _ in sel.select(timeout=max(0.0, min(next_open, end) - time.monotonic())):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if data:
                continue
            lived = time.monotonic() - key.data
            closed += 1
            longest = max(longest, lived)
            if lived > 15:
                over.append(round(lived, 1))
            sel.unregister(s)
            s.close()
            conns = [c for c in conns if c[0] is not s]
    now = time.monotonic()
    open_longest = round(now - conns[0][1], 1) if conns else None
    print(json.dumps({"opened": opened, "closed": closed, "longest": round(longest, 1),
                      "open_longest": open_longest, "over_idle": over}), flush=True)


a = sys.argv[1:]
main(a[0], int(a[1]), a[2], float(a[3]), float(a[4]), int(a[5]))
