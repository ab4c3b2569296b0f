# Connections that are held open and say nothing, for the flood tests.
#
#   hold_connections.py tarpit PORT
#       accepts every connection on PORT and never answers (a download that
#       never comes).
#   hold_connections.py idle HOST PORT COUNT SECONDS
#       opens COUNT connections to HOST:PORT, sends nothing, and prints one
#       JSON line once the server closed all of them or SECONDS passed:
#       {"opened": n, "closed": n, "last_close": seconds after the start}.
#   hold_connections.py keepalive HOST PORT COUNT SECONDS SOURCE...
#       from each SOURCE address opens COUNT TLS connections to HOST:PORT,
#       sends one request for the probe on each and reads its answer, prints
#       {"opened": n, "answered": n} and holds them open, saying nothing
#       more, for SECONDS.
import json
import select
import socket
import ssl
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


def answered(conn):
    """Reads one HTTP answer whole; whether it came."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return False
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(4096)
        if not chunk:
            return False
        body += chunk
    return True


def keepalive(host, port, count, seconds, sources):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    request = ("GET /webapi/query.cgi HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode()
    held, opened = [], 0
    for source in sources:
        for _ in range(count):
            s = socket.socket()
            s.settimeout(5)
            try:
                s.bind((source, 0))
                s.connect((host, port))
                opened += 1
                conn = context.wrap_socket(s)
                conn.sendall(request)
                if answered(conn):
                    held.append(conn)
            except OSError:
                s.close()
    print(json.dumps({"opened": opened, "answered": len(held)}))
    sys.stdout.flush()
    time.sleep(seconds)


if sys.argv[1] == "tarpit":
    tarpit(int(sys.argv[2]))
elif sys.argv[1] == "keepalive":
    keepalive(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), sys.argv[6:])
else:
    idle(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]))
