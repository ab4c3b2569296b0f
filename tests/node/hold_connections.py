# Connections that are held open and say nothing, for the flood tests.
#
#   hold_connections.py tarpit PORT
#       accepts every connection on PORT and never answers (a download that
#       never comes).
#   hold_connections.py idle HOST PORT COUNT SECONDS [READY]
#       opens COUNT connections to HOST:PORT, one after another, sends
#       nothing, writes "opened" to the file READY (when given) once the last
#       is open, and prints one JSON line once the server closed all of them
#       or SECONDS passed:
#       {"opened": n, "closed": n, "last_close": seconds after the start}.
#   hold_connections.py calls HOST PORT COUNT SESSION BODY READY SOURCE
#       from SOURCE opens COUNT connections to HOST:PORT over https, one
#       after another, and on each asks one call: a POST of BODY to
#       /webapi/entry.cgi with the session SESSION. Writes "sent" to the file
#       READY once every request went out whole and the server's end has
#       acknowledged all of it. Then waits for answers until SIGTERM, when it
#       prints one JSON line and ends, its connections closing with it as a
#       caller's that has gone: {"sent": requests sent, "answers":
#       {"<status>": n}, "cut": those the server closed unanswered}.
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
#   hold_connections.py pipeline [--tls] [--path P] [--once]
#                                HOST PORT COUNT SECONDS SOURCE...
#       from each SOURCE address keeps COUNT connections to HOST:PORT open
#       for SECONDS with a small receive buffer, each sending pipelined
#       "GET P" (default /webapi/query.cgi) far ahead and reading nothing,
#       opened again once the server closed it; with --once each asks once
#       and then only waits. Prints one JSON line: {"opened", "cut",
#       "oldest", "held"} as flood does.
#   hold_connections.py logins [--ready READY] HOST PORT SECONDS ACCOUNT SOURCE...
#       from each SOURCE address, over https, logs in again and again with a
#       wrong password, as ACCOUNT ("*": a new random name each time), each
#       right after the answer before. Writes "refused" to the file READY
#       (when given) once every SOURCE had six logins refused (400): each
#       has failed then (an address's first login is checked) and used up
#       the five failures a server lets pass free. Ends after SECONDS or on
#       SIGTERM, and prints one JSON line: {"tries": n, "answers":
#       {"<error code>": n}}.
import argparse
import fcntl
import random
import threading
import json
import os
import select
import selectors
import signal
import socket
import ssl
import struct
import sys
import termios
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


def tls_context():
    # The server's certificate is its own self-signed one.
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def tls_request(context, source, host, port, request):
    # A connection from `source` over https that sent `request` whole.
    s = socket.socket()
    s.settimeout(30)
    s.bind((source, 0))
    s.connect((host, port))
    s = context.wrap_socket(s)
    s.sendall(request)
    return s


def receive(s):
    # What came on the socket: b"" once the other end closed it, None when
    # nothing came yet.
    try:
        return s.recv(65536)
    except (ssl.SSLWantReadError, socket.timeout):
        return None
    except OSError:
        return b""


def count_status(answers, data):
    status = data.split(b" ", 2)[1].decode()
    answers[status] = answers.get(status, 0) + 1


def tell(path, text):
    with open(path + ".part", "w") as f:
        f.write(text + "\n")
    os.rename(path + ".part", path)


def idle(host, port, count, seconds, ready=None):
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
    if ready:
        tell(ready, "opened")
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
            self.context = tls_context()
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
        data = receive(s)
        if data is None:
            return
        if not data:
            self.end(s, True)
            return
        if not state["answered"] and data.startswith(b"HTTP/1."):
            count_status(self.stats["answers"], data)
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


class Pipeline:
    def __init__(self, args):
        self.args = args
        self.context = None
        if args.tls:
            self.context = tls_context()
        self.batch = ("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n"
                      % (args.path, args.host)).encode() * (1 if args.once else 200)
        self.held = {}  # socket -> {"source", "opened"}
        self.stats = {"opened": 0, "cut": 0, "oldest": 0.0, "held": 0}

    def open(self, source):
        s = socket.socket()
        # What the caller reads nothing of stays in the server's buffers.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(5)
        try:
            s.bind((source, 0))
            s.connect((self.args.host, self.args.port))
            if self.context is not None:
                s = self.context.wrap_socket(s)
        except OSError:
            s.close()
            return
        self.stats["opened"] += 1
        s.settimeout(0.05)
        self.held[s] = {"source": source, "opened": time.monotonic(), "asked": False}
        self.stats["held"] = max(self.stats["held"], len(self.held))

    def end(self, s):
        state = self.held.pop(s)
        s.close()
        self.stats["cut"] += 1
        self.stats["oldest"] = max(self.stats["oldest"], time.monotonic() - state["opened"])

    def ask(self, s):
        # Sends what fits; a connection the server closed is ended. Nothing
        # is ever read but the news of the close.
        try:
            if not (self.args.once and self.held[s]["asked"]):
                s.send(self.batch)
                self.held[s]["asked"] = True
            else:
                # Blank lines, which a server skips between requests: what
                # it holds unread makes its close reach us as a reset.
                s.send(b"\r\n")
        except (socket.timeout, ssl.SSLWantWriteError, ssl.SSLWantReadError):
            pass
        except OSError:
            self.end(s)
            return
        readable, _, _ = select.select([s], [], [], 0)
        if readable:
            try:
                closed = s.recv(1, socket.MSG_PEEK) == b"" if self.context is None else False
            except (socket.timeout, ssl.SSLError):
                closed = False
            except OSError:
                closed = True
            if closed:
                self.end(s)

    def run(self):
        start = time.monotonic()
        while time.monotonic() - start < self.args.seconds:
            for source in self.args.sources:
                have = sum(1 for st in self.held.values() if st["source"] == source)
                for _ in range(min(max(1, self.args.count // 4), self.args.count - have)):
                    self.open(source)
            for s in list(self.held):
                self.ask(s)
            time.sleep(0.2)
        now = time.monotonic()
        for state in self.held.values():
            self.stats["oldest"] = max(self.stats["oldest"], now - state["opened"])
        self.stats["oldest"] = round(self.stats["oldest"], 1)
        print(json.dumps(self.stats))
        sys.stdout.flush()


def pipeline(argv):
    parser = argparse.ArgumentParser(prog="hold_connections.py pipeline")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--path", default="/webapi/query.cgi")
    parser.add_argument("--once", action="store_true")
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("count", type=int)
    parser.add_argument("seconds", type=float)
    parser.add_argument("sources", nargs="+")
    Pipeline(parser.parse_args(argv)).run()


def logins(argv):
    ready = None
    if argv[0] == "--ready":
        ready, argv = argv[1], argv[2:]
    host, port, seconds, account = argv[0], int(argv[1]), float(argv[2]), argv[3]
    context = tls_context()
    stats = {"tries": 0, "answers": {}}
    lock = threading.Lock()
    end = time.monotonic() + seconds
    refused = {}
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())

    def guess(source):
        while time.monotonic() < end and not stop.is_set():
            name = account if account != "*" else "u%08x" % random.getrandbits(32)
            body = json.dumps({"method": "login", "account": name,
                               "password": "wrong-%d" % random.getrandbits(32)}).encode()
            request = ("POST /webapi/auth.cgi HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n"
                       "Content-Length: %d\r\n\r\n" % (host, len(body))).encode() + body
            code = "none"
            try:
                s = tls_request(context, source, host, port, request)
                answer = b""
                while True:
                    data = s.recv(65536)
                    if not data:
                        break
                    answer += data
                s.close()
                head, _, text = answer.partition(b"\r\n\r\n")
                code = str(json.loads(text.decode()).get("error", {}).get("code", "ok"))
            except (OSError, ValueError):
                time.sleep(0.2)
            with lock:
                stats["tries"] += 1
                stats["answers"][code] = stats["answers"].get(code, 0) + 1
                if code == "400":
                    refused[source] = refused.get(source, 0) + 1
                    if ready and refused[source] == 6 and \
                            sum(n >= 6 for n in refused.values()) == len(argv) - 4:
                        tell(ready, "refused")

    threads = [threading.Thread(target=guess, args=(source,)) for source in argv[4:]]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(json.dumps(stats))
    sys.stdout.flush()


def unacknowledged(s):
    # The bytes sent on the socket that the other end has not acknowledged.
    return struct.unpack("i", fcntl.ioctl(s.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]


def calls(argv):
    host, port, count, session, body, ready, source = (
        argv[0], int(argv[1]), int(argv[2]), argv[3], argv[4].encode(), argv[5], argv[6])
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    context = tls_context()
    request = ("POST /webapi/entry.cgi HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n"
               "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n"
               % (host, session, len(body))).encode() + body
    stats = {"sent": 0, "answers": {}, "cut": 0}
    held = []
    try:
        for _ in range(count):
            held.append(tls_request(context, source, host, port, request))
            stats["sent"] += 1
        while any(unacknowledged(s) for s in held):
            time.sleep(0.05)
    except OSError as e:
        print(json.dumps({"error": str(e), "sent": stats["sent"]}))
        sys.stdout.flush()
        return
    tell(ready, "sent")
    answered = set()

    def read(timeout):
        try:
            readable, _, _ = select.select(held, [], [], timeout)
        except InterruptedError:
            return
        for s in readable:
            data = receive(s)
            if data is None:
                continue
            if not data:
                held.remove(s)
                if s not in answered:
                    stats["cut"] += 1
                s.close()
            elif s not in answered and data.startswith(b"HTTP/1."):
                answered.add(s)
                count_status(stats["answers"], data)

    for s in held:
        s.setblocking(False)
    while not stopping and held:
        read(0.2)
    while not stopping:
        time.sleep(0.2)
    read(0)
    print(json.dumps(stats))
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
elif sys.argv[1] == "pipeline":
    pipeline(sys.argv[2:])
elif sys.argv[1] == "logins":
    logins(sys.argv[2:])
elif sys.argv[1] == "calls":
    calls(sys.argv[2:])
else:
    idle(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]),
         sys.argv[6] if len(sys.argv) > 6 else None)
