"""A stand-in service pipe for the pipe client's tests:
pipe_server.py SOCKET-PATH MODE RECORD-FILE, MODE one of reply61, reply60,
silent. It serves one connection, writes the request's bytes to
RECORD-FILE, and answers (or not) as MODE says."""

import os
import socket
import struct
import sys
import time

path, mode, record = sys.argv[1:4]
folder = os.open(os.path.dirname(path), os.O_PATH | os.O_DIRECTORY)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind("/proc/self/fd/%d/%s" % (folder, os.path.basename(path)))
server.listen(4)
server.settimeout(30)
conn, _ = server.accept()
request = b""
while len(request) < 61:
    chunk = conn.recv(61 - len(request))
    if not chunk:
        break
    request += chunk
with open(record + ".new", "wb") as f:
    f.write(request)
os.replace(record + ".new", record)
reply = bytearray(request.ljust(61, b"\0"))
reply[60] = 1
if mode == "reply61":
    conn.sendall(bytes(reply))
elif mode == "reply60":
    struct.pack_into("<I", reply, 0, 60)
    conn.sendall(bytes(reply))
else:
    time.sleep(10)
conn.close()
