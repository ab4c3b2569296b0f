# Connections that are held open and say nothing, for the flood tests.
#
#   hold_connections.py tarpit PORT
#       accepts every connection on PORT and never answers (a download that
#       never comes).
#   hold_connections.py idle HOST PORT COUNT SECONDS
#       opens COUNT connections to HOST:PORT, sends nothing, and prints one
#       JSON line once the server closed all of them or SECONDS passed:
#       {"opened": n, "closed": n, "last_close": seconds after the start}.
#   hold_connections.py flood [--tls] [--probe] [--length L] [--ahead A]
#                             [--every E] HOST PORT COUNT SECONDS SOURCE...
#       from each SOURCE address keeps COUNT connections to HOST:PORT open
#       for SECONDS, each opened again once the server closed it. Each sends
#       the whole head of a POST of an L-byte body, A bytes of the body at
#       once and then one more every E seconds, never the last one; with
#       --probe it asks for the probe instead, reads the answer and then
#       holds the connection saying nothing. Prints one JSON line:
#       {"opened": connections made, "refused": those the server ended
#        before a request went out, "cut": those it closed later,
#        "answers": {"<status>": n}, "answer_wait": the longest seconds
#        from a head to its answer, "oldest": the longest any connection
#        lived, "held": the most held at once}.
import argparse
import json
import select
import selectors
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


class Flood:
    def __init__(self, args):
        self.args = args
        self.context = None
        if args.tls:
            self.context = ssl.create_default_context()
            self.context.check_hostname = False
            self.context.verify_mode = ssl.CERT_NONE
        host = args.host
        if args.probe:
            self.head = ("GET /webapi/query.cgi HTTP/1.1\r\nHost: %s\r\n\r\n" % host).encode()
        else:
            self.head = ("POST /webapi/entry.cgi HTTP/1.1\r\nHost: %s\r\n"
                         "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                         % (host, args.length)).encode()
        self.selector = selectors.DefaultSelector()
        self.held = {}  # socket -> its state
        self.stats = {"opened": 0, "refused": 0, "cut": 0, "answers": {},
                      "answer_wait": 0.0, "oldest": 0.0, "held": 0}

    def open(self, source):
        s = socket.socket()
        s.settimeout(5)
        try:
            s.bind((source, 0))
            s.connect((self.args.host, self.args.port))
        except OSError:
            s.close()
            return
        self.stats["opened"] += 1
        now = time.monotonic()
        try:
            if self.context is not None:
                s = self.context.wrap_socket(s)
            s.sendall(self.head)
            sent = min(self.args.ahead, max(0, self.args.length - 1))
            if sent and not self.args.probe:
                s.sendall(b"x" * sent)
        except OSError:
            self.stats["refused"] += 1
            s.close()
            return
        self.held[s] = {"source": source, "opened": now, "asked": time.monotonic(),
                        "sent": sent if not self.args.probe else 0,
                        "next": time.monotonic() + self.args.every, "answered": False}
        self.selector.register(s, selectors.EVENT_READ)
        self.stats["held"] = max(self.stats["held"], len(self.held))

    def end(self, s, cut):
        state = self.held.pop(s)
        self.selector.unregister(s)
        s.close()
        life = time.monotonic() - state["opened"]
        self.stats["oldest"] = max(self.stats["oldest"], life)
        if cut:
            self.stats["cut"] += 1

    def read(self, s):
        state = self.held[s]
        try:
            data = s.recv(65536)
        except (ssl.SSLWantReadError, socket.timeout):
            return
        except OSError:
            data = b""
        if not data:
            self.end(s, True)
            return
        if not state["answered"] and data.startswith(b"HTTP/1."):
            status = data.split(b" ", 2)[1].decode()
            answers = self.stats["answers"]
            answers[status] = answers.get(status, 0) + 1
            wait = time.monotonic() - state["asked"]
            self.stats["answer_wait"] = max(self.stats["answer_wait"], wait)
            state["answered"] = True
            if not self.args.probe:
                # The request is over for the server; a new one takes its place.
                self.end(s, False)

    def trickle(self, now):
        for s, state in list(self.held.items()):
            if self.args.probe or now < state["next"] or state["sent"] >= self.args.length - 1:
                continue
            state["next"] = now + self.args.every
            try:
                s.sendall(b"x")
                state["sent"] += 1
            except OSError:
                self.end(s, True)

    def run(self):
        start = time.monotonic()
        # Openings per address and round are bounded, so that a server that
        # closes every newcomer is not hammered.
        per_round = max(1, self.args.count // 4)
        while time.monotonic() - start < self.args.seconds:
            for source in self.args.sources:
                have = sum(1 for st in self.held.values() if st["source"] == source)
                for _ in range(min(per_round, self.args.count - have)):
                    self.open(source)
            for key, _ in self.selector.select(0.25):
                if key.fileobj in self.held:
                    self.read(key.fileobj)
            self.trickle(time.monotonic())
        now = time.monotonic()
        for state in self.held.values():
            self.stats["oldest"] = max(self.stats["oldest"], now - state["opened"])
        for key in ("answer_wait", "oldest"):
            self.stats[key] = round(self.stats[key], 1)
        print(json.dumps(self.stats))
        sys.stdout.flush()


def flood(argv):
    parser = argparse.ArgumentParser(prog="hold_connections.py flood")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--probe", action="store_true")
    parser.add_argument("--length", type=int, default=900000)
    parser.add_argument("--ahead", type=int, default=0)
    parser.add_argument("--every", type=float, default=3.0)
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("count", type=int)
    parser.add_argument("seconds", type=float)
    parser.add_argument("sources", nargs="+")
    Flood(parser.parse_args(argv)).run()


if sys.argv[1] == "tarpit":
    tarpit(int(sys.argv[2]))
elif sys.argv[1] == "flood":
    flood(sys.argv[2:])
else:
    idle(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]))
