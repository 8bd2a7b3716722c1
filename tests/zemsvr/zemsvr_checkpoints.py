"""zemsvr, detached or at a terminal, reports its pending states with a
check point that grows per instance, and while an instance is slow to stop,
within a short wait hint for one step."""

import fcntl
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import threading
import time
import unittest

import zemsvr_system
import zemtest

BIN = os.environ["ZEM_BIN_DIR"]
TEST_BIN = os.environ.get("ZEM_TEST_BIN_DIR", os.path.join(os.path.dirname(BIN), "tests", "bin"))
START_PENDING, STOP_PENDING, RUNNING = 2, 3, 4


class CheckPoints(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zemsvr-cp-")
        self.bin = zemtest.private_programs(os.path.join(self.root, "bin"))
        self.windows = os.path.join(self.root, "windows")
        os.makedirs(self.windows)
        self.env = dict(os.environ, ZEM_WINDOWS_DIR=self.windows,
                        ZEM_HARDWARE=os.path.join(self.windows, "machine.json"))
        subprocess.run([os.path.join(TEST_BIN, "zem_seed_machine"), self.env["ZEM_HARDWARE"], "2"], check=True)
        ports = [zemtest.free_port() for _ in range(2)]
        with open(os.path.join(self.bin, "DrvSvr.ini"), "w", newline="\r\n") as f:
            for name, port in zip(("zemraid", "zemraid2"), ports):
                f.write("[%s]\nStart Server=1\nSystem Port=%d\nEvent Port=%d\n" % (name, port, port + 1))
        self.pid_file = os.path.join(self.windows, "run", "zemsvr.pid")

    def tearDown(self):
        pid = self.read()
        if pid:
            try:
                os.kill(pid[0], signal.SIGTERM)
            except OSError:
                pass
            zemtest.wait_until(lambda: not os.path.exists(self.pid_file), 60)
        shutil.rmtree(self.root, ignore_errors=True)

    def read(self):
        try:
            with open(self.pid_file) as f:
                return [int(x) for x in f.read().split()]
        except (OSError, ValueError):
            return None

    def watch(self, until, seconds):
        seen = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            record = self.read()
            if record and (not seen or seen[-1] != record):
                seen.append(record)
            if until(record):
                return seen
            time.sleep(0.002)
        raise AssertionError("no end state; seen %r" % seen)

    def instances(self):
        return programs_named(os.path.join(self.bin, "ctlagent"))

    def check_start(self):
        seen = self.watch(lambda r: r and r[1] == RUNNING, 30)
        pending = [r for r in seen if r[1] == START_PENDING]
        self.assertTrue(all(r[3] == 10000 for r in pending), seen)
        self.assertEqual([r[2] for r in pending], sorted(r[2] for r in pending))
        self.assertTrue(all(0 <= r[2] <= 2 for r in pending), seen)
        return seen[-1][0]

    def check_stop(self, pid, held=None):
        """Stops the service; held, an instance kept from stopping for a
        while, must see the check point grow within the hint."""
        if held:
            os.kill(held, signal.SIGSTOP)
        os.kill(pid, signal.SIGTERM)
        if held:
            start = time.monotonic()
            seen = self.watch(lambda r: r and r[1] == STOP_PENDING and r[2] >= 2, 10)
            self.assertLess(time.monotonic() - start, 5)
            os.kill(held, signal.SIGCONT)
        else:
            seen = []
        seen += self.watch(lambda r: r is None, 90)
        stopping = [r for r in seen if r and r[1] == STOP_PENDING]
        self.assertTrue(stopping, seen)
        self.assertTrue(all(r[3] == 10000 for r in stopping), seen)
        points = [r[2] for r in stopping]
        self.assertEqual(points, sorted(points))
        return points

    def test_detached_service(self):
        started = subprocess.run([os.path.join(self.bin, "zemsvr"), "--daemon"], env=self.env, timeout=60)
        self.assertEqual(started.returncode, 0)
        self.assertLessEqual(max(self.check_stop(self.check_start())), 2)

    def test_service_at_a_terminal_with_an_instance_slow_to_stop(self):
        service = subprocess.Popen([os.path.join(self.bin, "zemsvr")], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            pid = self.check_start()
            self.assertEqual(pid, service.pid)
            instances = zemtest.wait_for(lambda: len(self.instances()) == 2 and self.instances(), 30,
                                         "both instances")
            self.check_stop(pid, held=instances[0])
            self.assertEqual(service.wait(30), 0)
            self.assertEqual(self.instances(), [])
        finally:
            if service.poll() is None:
                service.kill()
                service.wait()

    def test_stop_through_the_pipe_still_running_when_the_service_stops(self):
        service = subprocess.Popen([os.path.join(self.bin, "zemsvr")], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        held = None
        try:
            pid = self.check_start()
            held = zemtest.wait_for(lambda: self.instance_of("zemraid"), 30, "the zemraid instance")
            event = os.path.join(self.windows, "run", "event", "zem_terminate_ctlagent_%x" % held)
            zemtest.wait_for(lambda: os.path.exists(event), 30, "the instance's terminate event")
            os.kill(held, signal.SIGSTOP)
            replies = []
            asker = threading.Thread(target=lambda: replies.append(
                zemsvr_system.send(self.windows, zemsvr_system.request(zemsvr_system.STOP, "zemraid"))), daemon=True)
            asker.start()
            zemtest.wait_for(lambda: waiting_bytes(event) > 0, 10, "the pipe's stop at the instance")

            os.kill(pid, signal.SIGTERM)
            start = time.monotonic()
            seen = self.watch(lambda r: r and r[1] == STOP_PENDING and r[2] >= 3, 10)
            self.assertLess(time.monotonic() - start, 6, seen)
            self.assertTrue(all(r[3] == 10000 for r in seen if r[1] == STOP_PENDING), seen)
            os.kill(held, signal.SIGCONT)
            held = None
            self.watch(lambda r: r is None, 90)
            self.assertEqual(service.wait(30), 0)
            asker.join(30)
            self.assertEqual([r[60] if len(r) == 61 else r for r in replies], [1])
            self.assertEqual(self.instances(), [])
        finally:
            if held:
                os.kill(held, signal.SIGCONT)
            if service.poll() is None:
                service.kill()
                service.wait()

    def instance_of(self, name):
        for pid in self.instances():
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if f.read().split(b"\0")[-2] == name.encode():
                        return pid
            except (OSError, IndexError):
                pass
        return None


def waiting_bytes(fifo):
    """What was written to a FIFO and not yet read, without reading it."""
    fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]
    finally:
        os.close(fd)


def programs_named(path):
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == path:
                    pids.append(int(entry))
            except OSError:
                pass
    return sorted(pids)


if __name__ == "__main__":
    zemtest.main()
