# Connections that are held open and say nothing, for the flood tests.
#
#   hold_connections.py tarpit PORT
#       accepts every connection on PORT and never answers (a download that
#       never comes).
#   hold_connections.py idle HOST PORT COUNT SECONDS
#       opens COUNT connections to HOST:PORT, sends nothing, and prints one
#       JSON line once the server closed all of them or SECONDS passed:
#       {"opened": n, "closed": n, "last_close": seconds after the start}.
import json
import select
import socket
import sys
import time


def tarpit(port):
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("0.0.0.0", port))
    server.listen(128)
    held = []
    while True:
        conn, _ = server.accept()
        held.append(conn)


def idle(host, port, count, seconds):
    start = time.monotonic()
    open_ = []
    for _ in range(count):
        s = socket.socket()
        s.settimeout(5)
        try:
            s.connect((host, port))
            s.setblocking(False)
            open_.append(s)
        except OSError:
            s.close()
    opened, closed, last = len(open_), 0, 0.0
    while open_ and time.monotonic() - start < seconds:
        readable, _, _ = select.select(open_, [], [], 0.5)
        for s in readable:
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                open_.remove(s)
                s.close()
                closed += 1
                last = time.monotonic() - start
    print(json.dumps({"opened": opened, "closed": closed, "last_close": round(last, 1)}))
    sys.stdout.flush()


if sys.argv[1] == "tarpit":
    tarpit(int(sys.argv[2]))
else:
    idle(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]))
