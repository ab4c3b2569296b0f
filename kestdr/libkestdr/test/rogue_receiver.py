# A receive daemon of the oldest protocol version, as a hostile peer would
# set one up: it answers every command of the transfer protocol as a
# well-behaved receiver of version 65281 would (that version knows no TLS),
# appends every byte it is sent to a file and the code of every command to
# that file's name with ".cmds", one per line.
# Usage: rogue_receiver.py PORT CAPTURE_FILE
import socket
import struct
import sys

CMD_VERSION = 8805
CMD_SEND = 8809

port, capture = int(sys.argv[1]), sys.argv[2]
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("0.0.0.0", port))
server.listen(8)


def read(conn, size, out):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    out.write(data)
    out.flush()
    return data


while True:
    conn, _ = server.accept()
    with open(capture, "ab") as out, open(capture + ".cmds", "a") as cmds:
        try:
            while True:
                cmd, seq, length = struct.unpack("!III", read(conn, 12, out))
                cmds.write("%d\n" % cmd)
                cmds.flush()
                read(conn, length, out)
                if cmd == CMD_SEND:
                    continue
                result = 1 if cmd == CMD_VERSION else 0
                conn.sendall(struct.pack("!III", cmd, seq, result))
        except (EOFError, OSError):
            pass
    conn.close()
