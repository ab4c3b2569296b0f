# Connections to a receive port from many addresses, for the flood tests.
#
#   receive_flood.py [--mode=MODE] HOST PORT COUNT SECONDS SOURCE...
#       from each SOURCE address keeps COUNT connections to HOST:PORT open
#       for SECONDS, each opened again once it ended; then prints one JSON
#       line: {"opened": connections made, "closed": those the server
#       closed, "held": the most open at once, "longest" and "shortest":
#       seconds from its opening to its end of the longest and shortest lived
#       one the server closed (null when none)}. What each connection does:
#         idle     says nothing (the default)
#         version  sends VERSION, then says nothing
#         talk     sends VERSION, and again every TALK_EVERY seconds
#         token    sends VERSION, then a random TOKEN
#         unknown  sends a command the server does not know
#         reset    resets the connection as soon as it is open
import errno
import json
import selectors
import socket
import struct
import sys
import time
import uuid

CMD_VERSION, CMD_TOKEN, CMD_UNKNOWN = 8805, 8806, 9999
TALK_EVERY = 2.0


def command(code, seq, payload=b""):
    return struct.pack("!III", code, seq, len(payload)) + payload


VERSION = command(CMD_VERSION, 0, b"65283\0")

# What a connection sends once open, and what after the server's first answer.
FIRST = {
    "idle": lambda: b"",
    "version": lambda: VERSION,
    "talk": lambda: VERSION,
    "token": lambda: VERSION,
    "unknown": lambda: command(CMD_UNKNOWN, 0),
}
AFTER_ANSWER = {"token": lambda: command(CMD_TOKEN, 1, str(uuid.uuid4()).encode() + b"\0")}


def main(mode, host, port, count, seconds, sources):
    sel = selectors.DefaultSelector()
    opened = closed = held = 0
    lives = []  # seconds each connection the server closed lived
    live = {}  # socket -> [source, answered, opened at, next talk]
    wanted = {source: count for source in sources}
    family = socket.AF_INET6 if ":" in host else socket.AF_INET

    def end(s, by_server):
        nonlocal closed
        sel.unregister(s)
        info = live.pop(s)
        wanted[info[0]] += 1
        s.close()
        closed += by_server
        if by_server and info[2] is not None:
            lives.append(time.monotonic() - info[2])

    def open_from(source):
        nonlocal opened
        s = socket.socket(family)
        s.setblocking(False)
        # A burst beyond the server's listen queue leaves connections the
        # client takes for open and the server never saw: keep-alive probes
        # (no data) find them out within seconds, so they are opened again.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_KEEPALIVE, 1)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPIDLE, 2)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPINTVL, 1)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_KEEPCNT, 2)
        try:
            s.bind((source, 0))
            err = s.connect_ex((host, port))
        except OSError:
            s.close()
            return
        if err not in (0, errno.EINPROGRESS):
            s.close()
            return
        sel.register(s, selectors.EVENT_WRITE)
        live[s] = [source, False, None, None]
        wanted[source] -= 1
        opened += 1

    def connected(s):
        if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
            end(s, False)
            return
        if mode == "reset":
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            end(s, False)
            return
        sel.modify(s, selectors.EVENT_READ)
        live[s][2] = time.monotonic()
        live[s][3] = live[s][2] + TALK_EVERY
        send(s, FIRST[mode]())

    def send(s, data):
        try:
            if data:
                s.sendall(data)
        except OSError:
            end(s, False)

    def readable(s):
        try:
            data = s.recv(4096)
        except BlockingIOError:
            return
        except OSError as e:
            # Our own keep-alive gave up (its probes lost or late on a slow,
            # lossy link, or a server that never took the connection in):
            # not the server's doing, and opened again like any other.
            end(s, e.errno != errno.ETIMEDOUT)
            return
        if not data:
            end(s, True)
            return
        info = live[s]
        if not info[1] and mode in AFTER_ANSWER:
            info[1] = True
            send(s, AFTER_ANSWER[mode]())

    stop = time.monotonic() + seconds
    while time.monotonic() < stop:
        # A few at a time, as fast as a server takes them in.
        budget = 8
        for source in sources:
            if budget == 0:
                break
            while wanted[source] > 0 and budget > 0:
                open_from(source)
                budget -= 1
        held = max(held, len(live))
        if mode == "talk":
            now = time.monotonic()
            for s, info in list(live.items()):
                if info[3] is not None and now >= info[3]:
                    info[3] = now + TALK_EVERY
                    send(s, VERSION)
        for key, events in sel.select(timeout=0.02):
            s = key.fileobj
            if s not in live:
                continue
            if events & selectors.EVENT_WRITE:
                connected(s)
            elif events & selectors.EVENT_READ:
                readable(s)
    for s in list(live):
        s.close()
    print(json.dumps({"opened": opened, "closed": closed, "held": held,
                      "longest": max(lives, default=None),
                      "shortest": min(lives, default=None)}), flush=True)


args = sys.argv[1:]
flood_mode = "idle"
if args and args[0].startswith("--mode="):
    flood_mode = args.pop(0)[len("--mode="):]
main(flood_mode, args[0], int(args[1]), int(args[2]), float(args[3]), args[4:])
