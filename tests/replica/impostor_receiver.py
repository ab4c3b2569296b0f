# A receive daemon that speaks TLS with a certificate of its own, as anyone
# on the path between two units could set one up: it answers every command of
# the transfer protocol as a well-behaved receiver of the newest version
# would, starts TLS when asked, and appends the code of every command it is
# sent to CAPTURE, one per line.
# Usage: impostor_receiver.py PORT CERT KEY CAPTURE
import socket
import ssl
import struct
import sys

CMD_COUNT = 8802
CMD_SSL = 8804
CMD_VERSION = 8805
CMD_SEND = 8809
SSL_ON = b"4352"
VERSION = 65283

port, cert, key, capture = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("0.0.0.0", port))
server.listen(8)


def serve(conn, cmds):
    stream = conn.makefile("rb")
    while True:
        header = stream.read(12)
        if len(header) < 12:
            return
        cmd, seq, length = struct.unpack("!III", header)
        cmds.write("%d\n" % cmd)
        cmds.flush()
        payload = stream.read(length)
        if cmd == CMD_SEND:
            continue
        result = VERSION if cmd == CMD_VERSION else 0
        answered_seq = 0 if cmd == CMD_COUNT else seq
        conn.sendall(struct.pack("!III", cmd, answered_seq, result))
        if cmd == CMD_SSL and payload.startswith(SSL_ON):
            conn = context.wrap_socket(conn, server_side=True)
            stream = conn.makefile("rb")


while True:
    conn, _ = server.accept()
    with open(capture, "a") as cmds:
        try:
            serve(conn, cmds)
        except (OSError, ssl.SSLError):
            pass
    conn.close()
