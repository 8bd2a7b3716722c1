"""zemsvr as a detached service reports its pending states with a check
point that grows by one per instance and a wait hint for one step."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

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

    def test_pending_states_carry_check_points_and_hints(self):
        started = subprocess.run([os.path.join(self.bin, "zemsvr"), "--daemon"], env=self.env, timeout=60)
        self.assertEqual(started.returncode, 0)
        seen = self.watch(lambda r: r and r[1] == RUNNING, 30)
        pending = [r for r in seen if r[1] == START_PENDING]
        self.assertTrue(all(r[3] == 10000 for r in pending), seen)
        self.assertEqual([r[2] for r in pending], sorted(r[2] for r in pending))
        self.assertTrue(all(0 <= r[2] <= 2 for r in pending), seen)

        os.kill(seen[-1][0], signal.SIGTERM)
        seen = self.watch(lambda r: r is None, 90)
        stopping = [r for r in seen if r and r[1] == STOP_PENDING]
        self.assertTrue(stopping, seen)
        self.assertTrue(all(r[3] == 65000 for r in stopping), seen)
        points = [r[2] for r in stopping]
        self.assertEqual(points, sorted(points))
        self.assertLessEqual(max(points), 2)


if __name__ == "__main__":
    zemtest.main()
