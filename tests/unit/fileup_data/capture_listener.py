# Accepts one HTTP request on 127.0.0.1:<port>, answers 200 and writes the
# request body to <file> (and the request head to <file>.head).
# Usage: capture_listener.py <file> <port>
import socket, sys
out = sys.argv[1]; port = int(sys.argv[2])
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port)); s.listen(1)
c, _ = s.accept()
data = b""
while b"\r\n\r\n" not in data:
    data += c.recv(65536)
head, body = data.split(b"\r\n\r\n", 1)
length = 0
for line in head.split(b"\r\n"):
    if line.lower().startswith(b"content-length:"):
        length = int(line.split(b":")[1])
while len(body) < length:
    body += c.recv(65536)
c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
c.close()
open(out + ".head", "wb").write(head)
open(out, "wb").write(body)
