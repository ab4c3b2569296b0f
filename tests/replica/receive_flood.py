# Idle connections to a receive port from many addresses, for the flood tests.
#
#   receive_flood.py HOST PORT COUNT SECONDS SOURCE...
#       from each SOURCE address keeps COUNT connections to HOST:PORT open
#       for SECONDS, saying nothing, each opened again once the server
#       closed it; then prints one JSON line: {"opened": connections made,
#       "closed": those the server closed, "held": the most open at once}.
import errno
import json
import selectors
import socket
import sys
import time


def main(host, port, count, seconds, sources):
    sel = selectors.DefaultSelector()
    opened = closed = held = 0
    live = {}  # socket -> source
    wanted = {source: count for source in sources}

    def open_from(source):
        nonlocal opened
        s = socket.socket()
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
        sel.register(s, selectors.EVENT_READ)
        live[s] = source
        wanted[source] -= 1
        opened += 1

    end = time.monotonic() + seconds
    while time.monotonic() < end:
        # A few at a time, as fast as a server takes them in.
        budget = 8
        for source in sources:
            if budget == 0:
                break
            if wanted[source] > 0:
                open_from(source)
                budget -= 1
        held = max(held, len(live))
        for key, _ in sel.select(timeout=0.02):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if data:
                continue
            sel.unregister(s)
            wanted[live.pop(s)] += 1
            s.close()
            closed += 1
    for s in list(live):
        s.close()
    print(json.dumps({"opened": opened, "closed": closed, "held": held}), flush=True)


main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5:])
