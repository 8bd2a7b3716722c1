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
# The socket gets its name only once it listens: the test waits for the
# name, and a connection between bind and listen would be refused.
name = os.path.basename(path)
try:
    os.unlink(name + ".new", dir_fd=folder)
except FileNotFoundError:
    pass
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind("/proc/self/fd/%d/%s.new" % (folder, name))
server.listen(4)
os.rename(name + ".new", name, src_dir_fd=folder, dst_dir_fd=folder)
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
