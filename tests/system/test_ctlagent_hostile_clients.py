"""ctlagent against clients that hold connections without finishing a
request, a client that never reads its answer, and an upload larger than
the upload buffer: the console keeps answering everybody else, and the poll
thread keeps logging device events."""

import os
import re
import select
import socket
import threading
import time
import unittest

import zemtest

PASSWORD = "Hostile-Pass-7"


def exchange(port, request, timeout=5.0):
    """Sends the request on a new connection and reads the whole answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        raw = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return raw
            raw += chunk


def get(port, path, timeout=5.0):
    return exchange(port, ("GET %s HTTP/1.0\r\n\r\n" % path).encode(), timeout)


def post(port, path, body, content_type="application/x-www-form-urlencoded", timeout=5.0):
    head = "POST %s HTTP/1.0\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (path, content_type, len(body))
    return exchange(port, head.encode() + body, timeout)


def session_id(answer):
    match = re.search(rb"<session_id>([^<]*)</session_id>", answer)
    return match.group(1).decode() if match else ""


def login(port, timeout=5.0):
    answer = post(port, "/0/login.cgi", ("func=Auth&user=RAID&pwd=" + PASSWORD).encode(), timeout=timeout)
    assert b"<login>yes</login>" in answer, answer[:400]
    return session_id(answer)


class Pipeliners:
    """Clients that pipeline many keep-alive requests on a tiny receive
    buffer, never read a byte and open a new connection whenever the server
    closes one; one thread drives them all."""

    def __init__(self, port, count, requests):
        self.port = port
        self.count = count
        self.payload = b"GET /0/common.xsl HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n" * requests
        self.stop = threading.Event()
        self.reopened = 0
        self.thread = threading.Thread(target=self.run, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()

    def open(self):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", self.port))
        except BlockingIOError:
            pass
        return s

    def run(self):
        poller = select.poll()
        live = {}  # descriptor: [socket, bytes sent]
        try:
            for _ in range(self.count):
                s = self.open()
                live[s.fileno()] = [s, 0]
                poller.register(s, select.POLLOUT | select.POLLRDHUP)
            while not self.stop.is_set():
                for fd, events in poller.poll(100):
                    s, sent = live[fd]
                    if events & (select.POLLRDHUP | select.POLLHUP | select.POLLERR):
                        poller.unregister(fd)
                        del live[fd]
                        s.close()
                        s = self.open()
                        live[s.fileno()] = [s, 0]
                        poller.register(s, select.POLLOUT | select.POLLRDHUP)
                        self.reopened += 1
                        continue
                    try:
                        sent += s.send(self.payload[sent:sent + 65536])
                    except BlockingIOError:
                        pass
                    except OSError:
                        continue
                    live[fd][1] = sent
                    if sent >= len(self.payload):
                        poller.modify(s, select.POLLRDHUP)
        finally:
            for s, _ in live.values():
                s.close()


class HostileClients(unittest.TestCase):
    def setUp(self):
        self.agent = zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": PASSWORD})
        self.sockets = []

    def tearDown(self):
        for s in self.sockets:
            s.close()
        if self.agent.proc and self.agent.proc.poll() is None:
            self.agent.stop()
        self.agent.close()

    def start(self):
        self.agent.start()
        self.assertTrue(self.agent.wait_listening(), self.agent.stdout())

    def timed(self, what, call, limit):
        start = time.monotonic()
        result = call()
        elapsed = time.monotonic() - start
        self.assertLess(elapsed, limit, what)
        return result

    def test_idle_and_slow_connections_keep_nobody_out(self):
        self.start()
        for _ in range(64):
            self.sockets.append(socket.create_connection(("127.0.0.1", self.agent.port), timeout=5))
        slow = []
        for _ in range(64):
            s = socket.create_connection(("127.0.0.1", self.agent.port), timeout=5)
            s.sendall(b"G")
            slow.append(s)
        self.sockets += slow
        stop = threading.Event()

        def dribble():
            # One more header byte on every slow connection each 5 seconds.
            while not stop.wait(5):
                for s in slow:
                    try:
                        s.sendall(b"E")
                    except OSError:
                        pass

        feeder = threading.Thread(target=dribble, daemon=True)
        feeder.start()
        try:
            sid = self.timed("login", lambda: login(self.agent.port, timeout=2), 1.0)
            for page in ("global.cgi", "arrman.cgi", "event.cgi"):
                answer = self.timed(page, lambda: get(self.agent.port, "/0/%s?userid=%s" % (page, sid), 2), 1.0)
                self.assertTrue(answer.startswith(b"HTTP/1.0 200 OK"), answer[:200])
                self.assertIn(b"<login>yes</login>", answer)
        finally:
            stop.set()
            feeder.join()
        self.assertEqual(self.agent.stop(), 0)

    def test_pipelining_clients_that_never_read_keep_nobody_out(self):
        self.start()
        with Pipeliners(self.agent.port, 256, 2000) as flood:
            # The table fills with answers nobody reads, and the flood goes on
            # long enough to reopen every slot many times over.
            self.assertTrue(zemtest.wait_until(lambda: flood.reopened > 1000, 30), self.agent.stdout()[-2000:])
            sid = self.timed("login", lambda: login(self.agent.port, timeout=2), 1.0)
            for page in ("global.cgi", "arrman.cgi", "event.cgi"):
                answer = self.timed(page, lambda: get(self.agent.port, "/0/%s?userid=%s" % (page, sid), 2), 1.0)
                self.assertTrue(answer.startswith(b"HTTP/1.0 200 OK"), answer[:200])
                self.assertIn(b"<login>yes</login>", answer)
        # A handful of console lines for the whole storm.
        self.assertLess(self.agent.stdout().count("Too many connections"), 10)
        self.assertEqual(self.agent.stop(), 0)

    def test_a_reader_that_never_reads_delays_nobody(self):
        self.agent.ensure_hardware()
        self.start()
        sid = login(self.agent.port)

        def event_lines():
            return [l for l in self.agent.event_log() if "SMART test result: FAILED" in l]

        # A device event reaches the log while nothing stalls.
        self.assertEqual(self.agent.zemsim("event", 22, "10001").returncode, 0)
        self.assertTrue(zemtest.wait_until(lambda: len(event_lines()) == 1, 15), self.agent.event_log())

        # A page of about a megabyte (the session block repeats the id it was
        # asked with) for a client with a tiny receive buffer that never reads.
        stuck = socket.socket()
        stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stuck.connect(("127.0.0.1", self.agent.port))
        self.sockets.append(stuck)
        body = b"userid=" + b"x" * 1000000
        stuck.sendall(b"POST /0/arrman.cgi HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                      b"Content-Length: %d\r\n\r\n" % len(body) + body)

        def answer_started():
            try:
                return stuck.recv(16, socket.MSG_PEEK | socket.MSG_DONTWAIT).startswith(b"HTTP/1.0")
            except BlockingIOError:
                return False

        self.assertTrue(zemtest.wait_until(answer_started, 10))

        answer = self.timed("another client's page", lambda: get(self.agent.port, "/0/global.cgi?userid=" + sid, 2),
                            1.0)
        self.assertIn(b"<login>yes</login>", answer)
        start = time.monotonic()
        self.assertEqual(self.agent.zemsim("event", 22, "10002").returncode, 0)
        self.assertTrue(zemtest.wait_until(lambda: len(event_lines()) == 2, 3.0 - (time.monotonic() - start)),
                        self.agent.event_log())
        self.assertEqual(self.agent.stop(), 0)

    def test_an_upload_beyond_the_buffer_is_answered(self):
        self.start()
        sid = login(self.agent.port)
        boundary = "----zemupload"
        content = bytes(range(256)) * (2 * 1024 * 1024 // 256)
        body = ("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fw.bin\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n" % boundary).encode() + content + \
            ("\r\n--%s--\r\n" % boundary).encode()
        answer = post(self.agent.port, "/0/devman.cgi?func=UpgradeFirmware&ControlId=ctl_0&userid=" + sid, body,
                      "multipart/form-data; boundary=" + boundary, timeout=20)
        self.assertTrue(answer.startswith(b"HTTP/1.0 200 OK"), answer[:200])
        self.assertIn(b"<login>yes</login>", answer)
        self.assertFalse([n for n in os.listdir(self.agent.windows_dir) if n.startswith("zembios.bin")])
        # The connection table is not left worse off: the next request is answered too.
        self.assertIn(b"<login>yes</login>", get(self.agent.port, "/0/global.cgi?userid=" + sid))
        self.assertEqual(self.agent.stop(), 0)


if __name__ == "__main__":
    zemtest.main()
