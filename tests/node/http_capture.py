# A plain TCP listener standing in for an http host: every byte that reaches
# it is appended to the capture file, and each request is answered with a
# success envelope.  Usage: http_capture.py PORT CAPTURE_FILE
import socket
import sys

port, capture = int(sys.argv[1]), sys.argv[2]
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("0.0.0.0", port))
server.listen(16)
while True:
    conn, _ = server.accept()
    conn.settimeout(3)
    data = b""
    try:
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
            head, sep, body = data.partition(b"\r\n\r\n")
            if not sep:
                continue
            length = 0
            for line in head.split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            if len(body) >= length:
                break
        answer = b'{"success":true}'
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                     b"Content-Length: " + str(len(answer)).encode() +
                     b"\r\nConnection: close\r\n\r\n" + answer)
    except OSError:
        pass
    with open(capture, "ab") as out:
        out.write(data + b"\n--\n")
    conn.close()
