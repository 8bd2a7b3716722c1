"""zemsvr over two simulated controllers: it starts one ctlagent per
controller on the ports DrvSvr.ini gives, answers the service pipe (query,
stop, start) and stops every instance in order on SIGTERM.

The programs run from a private copy of the program folder, so this test
has a DrvSvr.ini of its own."""

import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

import zemtest

BIN = os.environ["ZEM_BIN_DIR"]
TEST_BIN = os.environ.get("ZEM_TEST_BIN_DIR", os.path.join(os.path.dirname(BIN), "tests", "bin"))
PIPE_NAME = "\\\\.\\pipe\\zemsvrpipe"
START, STOP, QUERY = 256, 257, 258


def escaped(name):
    keep = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-")
    return "".join(c if c in keep else "%%%02x" % ord(c) for c in name)


def send(windows, request):
    """One connection to the service pipe of the Windows folder: the
    request, then the reply."""
    path = os.path.join(windows, "run", "pipe", escaped(PIPE_NAME))
    folder = os.open(os.path.dirname(path), os.O_PATH | os.O_DIRECTORY)
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(90)
            s.connect("/proc/self/fd/%d/%s" % (folder, os.path.basename(path)))
            s.sendall(request)
            reply = b""
            while len(reply) < 61:
                chunk = s.recv(61 - len(reply))
                if not chunk:
                    break
                reply += chunk
    finally:
        os.close(folder)
    return reply


def request(command, name):
    return struct.pack("<IIIB3xII36sB", 61, 15, 15, 1, command, 0, name.encode(), 0)


class ZemsvrSystem(unittest.TestCase):
    def setUp(self):
        base = TEST_BIN if os.access(TEST_BIN, os.W_OK) else None
        self.root = tempfile.mkdtemp(prefix="zemsvr-", dir=base)
        self.bin = os.path.join(self.root, "bin")
        self.windows = os.path.join(self.root, "windows")
        os.makedirs(self.windows)
        zemtest.private_programs(self.bin)
        self.env = dict(os.environ)
        self.env["ZEM_WINDOWS_DIR"] = self.windows
        self.env["ZEM_HARDWARE"] = os.path.join(self.windows, "machine.json")
        subprocess.run([os.path.join(TEST_BIN, "zem_seed_machine"), self.env["ZEM_HARDWARE"], "2"], check=True)
        self.ports = zemtest.free_ports(4)
        with open(os.path.join(self.bin, "DrvSvr.ini"), "w", newline="\r\n") as f:
            f.write("[zemraid]\nStart Server=1\nSystem Port=%d\nEvent Port=%d\n" % (self.ports[0], self.ports[1]))
            f.write("[zemraid2]\nStart Server=1\nSystem Port=%d\nEvent Port=%d\n" % (self.ports[2], self.ports[3]))
            f.write("[Connection Options]\nRemote Access=0\n")
        self.log = open(os.path.join(self.root, "zemsvr.err"), "w+")
        self.proc = None

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def service_log(self):
        self.log.flush()
        with open(self.log.name) as f:
            return f.read()

    def send(self, request):
        return send(self.windows, request)

    def exchange(self, command, name):
        message = request(command, name)
        self.assertEqual(len(message), 61)
        reply = self.send(message)
        self.assertEqual(len(reply), 61)
        self.assertEqual(struct.unpack_from("<I", reply)[0], 61)
        self.assertEqual(reply[24:24 + len(name)], name.encode())
        return reply[60] != 0

    def ended(self, name):
        return re.findall(r"instance %s \(pid \d+\) ended with exit code (-?\d+)" % re.escape(name),
                          self.service_log())

    def test_instances_follow_the_pipe(self):
        self.proc = subprocess.Popen([os.path.join(self.bin, "zemsvr")], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=self.log)
        zemtest.wait_for(lambda: zemtest.can_connect(self.ports[0]) and zemtest.can_connect(self.ports[2]), 30,
                         "both consoles")
        self.assertTrue(self.exchange(QUERY, "zemraid"))
        self.assertTrue(self.exchange(QUERY, "zemraid2"))
        self.assertFalse(self.exchange(QUERY, "nosuch"))
        self.assertFalse(self.exchange(START, "nosuch"))

        self.assertTrue(self.exchange(STOP, "zemraid2"))
        self.assertEqual(self.ended("zemraid2"), ["0"], self.service_log())
        self.assertFalse(zemtest.can_connect(self.ports[2]))
        self.assertFalse(self.exchange(QUERY, "zemraid2"))
        self.assertTrue(self.exchange(QUERY, "zemraid"))

        self.assertTrue(self.exchange(START, "zemraid2"))
        zemtest.wait_for(lambda: zemtest.can_connect(self.ports[2]), 30, "the restarted console")
        self.assertTrue(self.exchange(QUERY, "zemraid2"))
        # Asking to start a running instance starts no second one.
        self.assertTrue(self.exchange(START, "zemraid2"))
        self.assertEqual(len(re.findall(r"started instance zemraid2 ", self.service_log())), 2)

        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(90), 0)
        log = self.service_log()
        self.assertEqual(self.ended("zemraid"), ["0"], log)
        self.assertEqual(self.ended("zemraid2"), ["0", "0"], log)
        # In the order of starting: zemraid first, then the restarted zemraid2.
        self.assertLess(log.rindex("instance zemraid (pid"), log.rindex("instance zemraid2 (pid"))
        self.assertFalse(zemtest.can_connect(self.ports[0]))

    def test_unserved_controller_is_not_started(self):
        with open(os.path.join(self.bin, "DrvSvr.ini"), "w", newline="\r\n") as f:
            f.write("[zemraid]\nStart Server=0\nSystem Port=%d\nEvent Port=%d\n" % (self.ports[0], self.ports[1]))
            f.write("[zemraid2]\nStart Server=1\nSystem Port=%d\nEvent Port=%d\n" % (self.ports[2], self.ports[3]))
            f.write("[Connection Options]\nRemote Access=0\n")
        self.proc = subprocess.Popen([os.path.join(self.bin, "zemsvr")], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=self.log)
        zemtest.wait_for(lambda: zemtest.can_connect(self.ports[2]), 30, "the served console")
        self.assertFalse(self.exchange(QUERY, "zemraid"))
        self.assertFalse(zemtest.can_connect(self.ports[0]))
        # A second service in the same Windows folder does not take the pipe over.
        second = subprocess.run([os.path.join(self.bin, "zemsvr")], env=self.env, capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 1)
        self.assertTrue(self.exchange(QUERY, "zemraid2"))
        # A request of another size gets no reply; an unknown command is not done.
        short = struct.pack("<IIIB3xII35s", 60, 15, 15, 1, QUERY, 0, b"zemraid2")
        self.assertEqual(self.send(short), b"")
        self.assertFalse(self.exchange(300, "zemraid2"))
        self.assertTrue(self.exchange(QUERY, "zemraid2"))
        self.proc.send_signal(signal.SIGINT)
        self.assertEqual(self.proc.wait(90), 0)
        self.assertEqual(self.ended("zemraid2"), ["0"], self.service_log())


if __name__ == "__main__":
    unittest.main(verbosity=2)
