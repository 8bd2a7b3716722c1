"""The array configuration records of a running ctlagent: an array made
through the console's create form at level 3 is recorded in controller
flash at the next reload,
the record file holds the same table and is served as the ".rec" file, a
restart writes nothing, and a flash that cannot be read is never written."""

import os
import re
import struct
import unittest

import zemtest

PASSWORD = "Init-Pass-42"
MAGIC = 0x41525259
FREE_DISKS = (0x10001, 0x10002)  # the default machine's two unused disks
NAME = b"Records"


def flash_writes(lines):
    return [l for l in lines if l.split(" ", 1)[0] in ("zem_flash_write_buf", "zem_flash_write_buf_v2")]


def flash_reads(lines):
    return [l for l in lines if l.split(" ", 1)[0] == "zem_flash_read_buf"]


class ArrayRecords(unittest.TestCase):
    def setUp(self):
        self.agent = zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": PASSWORD})
        self.addCleanup(self.agent.close)
        # Background work stands still: the test decides when events come.
        self.agent.edit_hardware(lambda m: m.update(rate=0))

    def start(self, env=None):
        if env:
            self.agent.env.update(env)
        else:
            self.agent.env.pop("ZEM_FAIL", None)
        self.agent.start()
        self.assertTrue(self.agent.wait_listening(), self.agent.stderr())

    def record_file(self):
        with open(self.agent.data_file("zemrec.bin"), "rb") as f:
            return f.read()

    def session(self):
        out = zemtest.curl(self.agent.port, "/0/login.cgi", "func=Auth&user=RAID&pwd=" + PASSWORD)
        match = re.search(rb"<session_id>(RAID_[0-9a-f]{32})</session_id>", out)
        self.assertIsNotNone(match, out[:500])
        return match.group(1).decode()

    def post(self, path, data):
        return zemtest.curl(self.agent.port, path, data, max_time=20)

    def get(self, path):
        return zemtest.curl(self.agent.port, path)

    def reload_by_event(self):
        """A device event makes the agent reload its model; waits for the
        reload's reads of the flash table (a failing read is journaled too)."""
        def passed():
            return len([l for l in self.agent.event_log() if "SMART test result: PASSED!" in l])
        lines, reads = passed(), len(flash_reads(self.agent.journal()))
        done = self.agent.zemsim("event", 23, "0x%x" % FREE_DISKS[0])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(zemtest.wait_until(lambda: passed() > lines, 15), self.agent.event_log())
        self.assertTrue(zemtest.wait_until(lambda: len(flash_reads(self.agent.journal())) > reads, 15))
        # The reload runs under the web lock: a console request that gets an
        # answer comes after it.
        self.session()

    def test_records_follow_the_arrays_and_a_failed_read_writes_nothing(self):
        agent = self.agent
        self.start()

        # 1. A new array through the console's create form: the driver marks
        # it as recorded, and the reload of the create writes the table.
        sid = self.session()
        form = ("func=CreateArray&userid=%s&arraytype=RAID%%201&arrayname=%s&capacity=Maximum"
                "&check_0=disk_%x&check_1=disk_%x" % ((sid, NAME.decode()) + FREE_DISKS))
        answer = self.post("/0/arrman.cgi", form)
        self.assertIn(b"RAID 1 Array &apos;Records&apos; has been created successfully", answer, answer[-1500:])
        self.assertEqual(len(agent.journal_calls("zem_create_array_v3")), 1, agent.journal()[-20:])
        self.assertTrue(zemtest.wait_until(lambda: len(flash_writes(agent.journal())) >= 64, 20),
                        agent.journal()[-40:])
        writes = flash_writes(agent.journal())
        # The default controller is of series 3: the newer call, no marker.
        self.assertTrue(all(w.startswith("zem_flash_write_buf_v2 ") for w in writes), writes[:3])
        self.assertIn("flashrecords=1", agent.zemsim("show").stdout)

        # 2. The record file holds the table, and the console serves it.
        def recorded():
            data = self.record_file() if os.path.exists(agent.data_file("zemrec.bin")) else b""
            return len(data) == 32768 and data[25:25 + len(NAME) + 1] == NAME + b"\0" and data
        table = zemtest.wait_until(recorded, 15)
        self.assertTrue(table)
        self.assertEqual(struct.unpack_from("<II", table, 0), (MAGIC, 2048))
        self.assertEqual(table[20:22], bytes([2, 2]))
        self.assertEqual(table[2048:], bytes(32768 - 2048))
        served = self.get("/0/x.rec?userid=" + self.session())
        self.assertEqual(served, table)
        self.assertNotEqual(self.get("/0/x.rec"), table)  # not without a session

        # 3. After a restart the table is found as it is: no flash write.
        self.assertEqual(agent.stop(), 0, agent.stderr())
        restart = len(agent.journal())
        self.start()
        self.assertTrue(zemtest.wait_until(lambda: len(flash_reads(agent.journal()[restart:])) >= 66, 20))
        self.reload_by_event()
        self.assertEqual(flash_writes(agent.journal()[restart:]), [])
        self.assertEqual(self.record_file(), table)

        # 4. With every flash read failing a reload writes no flash and
        # leaves the record file as it was: not even rewritten.
        self.assertEqual(agent.stop(), 0, agent.stderr())
        before = os.stat(agent.data_file("zemrec.bin"))
        failing = len(agent.journal())
        self.start({"ZEM_FAIL": "zem_flash_read_buf=-1"})
        self.reload_by_event()
        self.assertEqual(flash_writes(agent.journal()[failing:]), [])
        after = os.stat(agent.data_file("zemrec.bin"))
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        self.assertEqual(self.record_file(), table)
        self.assertEqual(agent.stop(), 0, agent.stderr())


if __name__ == "__main__":
    zemtest.main()
