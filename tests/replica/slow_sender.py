# A sender slow to show its token, as one on a lossy wide-area link whose web
# API calls between its connect and its token take tens of seconds.
#
#   slow_sender.py [--speak] HOST PORT SOURCE COUNT WAIT [TOKEN]
#       opens COUNT connections from SOURCE to HOST:PORT, one after the
#       other, and holds each silent (with --speak: after VERSION) for WAIT
#       seconds from its opening; each then sends VERSION (unless sent) and
#       TOKEN (TOKEN, or a random one), and, when the token is taken, END.
#       Prints one JSON line: for each connection in order, {"closed_after":
#       seconds} when the server closed it before it spoke its token, else
#       {"token": the answer's result, "end": END's result}.
import json
import selectors
import socket
import struct
import sys
import time
import uuid

CMD_END, CMD_VERSION, CMD_TOKEN = 8811, 8805, 8806


def command(code, payload=b""):
    return struct.pack("!III", code, 0, len(payload)) + payload


def version():
    return command(CMD_VERSION, b"65283".ljust(1024, b"\0"))


def answer(s):
    """The result word of the next acknowledgement; None when the server closed."""
    data = b""
    while len(data) < 12:
        try:
            part = s.recv(12 - len(data))
        except OSError:
            return None
        if not part:
            return None
        data += part
    return struct.unpack("!III", data)[2]


def main(speak, host, port, source, count, wait, token):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sel = selectors.DefaultSelector()
    conns = []
    for _ in range(count):
        s = socket.socket(family)
        s.bind((source, 0))
        s.connect((host, port))
        if speak:
            s.sendall(version())
        conns.append({"sock": s, "opened": time.monotonic(), "result": None})
        sel.register(s, selectors.EVENT_READ, conns[-1])
        # Accepted one after the other.
        time.sleep(0.3)
    # Until each one's time: a close by the server is noted as it comes
    # (an answer to VERSION is read and kept waiting).
    pending = list(conns)
    versions = {id(c): 0 for c in conns}
    while pending:
        now = time.monotonic()
        due = [c for c in pending if now >= c["opened"] + wait]
        for c in due:
            pending.remove(c)
            sel.unregister(c["sock"])
            s = c["sock"]
            if not speak:
                s.sendall(version())
            if versions[id(c)] == 0 and answer(s) is None:
                c["result"] = {"closed_after": round(time.monotonic() - c["opened"], 1)}
                continue
            try:
                s.sendall(command(CMD_TOKEN, (token or str(uuid.uuid4())).encode() + b"\0"))
            except OSError:
                c["result"] = {"closed_after": round(time.monotonic() - c["opened"], 1)}
                continue
            took = answer(s)
            c["result"] = {"token": took}
            if took == 0:
                s.sendall(command(CMD_END))
                c["result"]["end"] = answer(s)
        if not pending:
            break
        timeout = max(0.0, min(c["opened"] + wait for c in pending) - time.monotonic())
        for key, _ in sel.select(timeout=min(timeout, 0.5)):
            c = key.data
            s = c["sock"]
            if speak and versions[id(c)] == 0:
                versions[id(c)] = 1
                if answer(s) is not None:
                    continue
            try:
                data = s.recv(1, socket.MSG_PEEK)
            except OSError:
                data = b""
            if not data:
                c["result"] = {"closed_after": round(time.monotonic() - c["opened"], 1)}
                pending.remove(c)
                sel.unregister(s)
    for c in conns:
        c["sock"].close()
    print(json.dumps([c["result"] for c in conns]), flush=True)


args = sys.argv[1:]
speak_first = bool(args) and args[0] == "--speak"
if speak_first:
    args.pop(0)
main(speak_first, args[0], int(args[1]), args[2], int(args[3]), float(args[4]),
     args[5] if len(args) > 5 else None)
