"""Scheduled tasks as a whole process: a tasks file written here, with a
daily verify of "Data" at the current minute and a daily disk-health check
a moment later, makes ctlagent start the verify (state 4 on that array, and
its event line) and run the health check, which finds a disk zemsim made
unhealthy after start-up."""

import datetime
import struct
import time
import unittest

import zemtest

# The tasks file's record, as ctlagent keeps it: 253 bytes, little-endian.
RECORD = struct.Struct("<I64s60sIB64s32sIIIIII")
VERIFY, ENABLED, DAILY, DISK_HEALTH = 0x1, 0x4, 0x200, 0x8000
EVERY_HOURS, EVERY_MINUTES = 0x2000, 0x4000
NO_END = 0xFFFFFFFF
DATA_ARRAY = 0x1000002
ATA_MASTER = "Disk 'WDC WD2500JB-00GVA0-WD-WCAL72281054' (Location: Device_1_1_1)"


def packed(t, with_date=True):
    """The 32-bit local date-time word of a datetime; the time of day only
    (date fields zero) for a disk-health task's start."""
    word = t.second | t.minute << 6 | t.hour << 16
    if with_date:
        word |= t.month << 12 | t.day << 22 | (t.year - 2000) << 27
    return word


def record(name, identity, flags, start, created, count=0):
    return RECORD.pack(0, name.encode(), identity.encode(), flags, 0, b"", identity.encode()[:32],
                       created, created, start, NO_END, 1, count)


class ScheduledTasks(unittest.TestCase):
    def test_a_daily_verify_and_a_daily_health_check_run_at_their_time(self):
        # Far enough from the next minute that the health task's window
        # (one minute on) opens only after the disk has been changed.
        self.assertTrue(zemtest.wait_until(lambda: datetime.datetime.now().second < 40, timeout=30))
        now = datetime.datetime.now().replace(microsecond=0)
        health_at = now + datetime.timedelta(minutes=2)
        with zemtest.Agent() as agent:
            agent.ensure_hardware()
            created = packed(now - datetime.timedelta(days=3))
            with open(agent.data_file("zemtask.dat"), "wb") as f:
                f.write(record("verify data", "Data", VERIFY | DAILY | ENABLED,
                               packed(now.replace(second=0)), created))
                f.write(record("daily health", "daily health", DISK_HEALTH | DAILY | ENABLED,
                               packed(health_at.replace(second=0), with_date=False), created + 1))
            agent.start()
            self.assertTrue(agent.wait_listening(), agent.stderr())
            # The start-up scan is over once the console listens.
            result = agent.zemsim("set", "10001", "smart:5.current", "139")  # threshold 140
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertFalse(any(ATA_MASTER in line for line in agent.event_log()))

            starts = agent.wait_journal("zem_set_array_state", timeout=30)
            self.assertEqual(starts, ["zem_set_array_state 0x%x 4" % DATA_ARRAY])
            started = zemtest.wait_until(
                lambda: [l for l in agent.event_log() if l.endswith("\tScheduled task (verify data) started.")], 30)
            self.assertTrue(started, agent.event_log())
            self.assertEqual(started[0].split("\t")[2], "I")

            bad = " is  about to fail because of bad sector critical."
            health = zemtest.wait_until(
                lambda: [l for l in agent.event_log() if l.endswith(ATA_MASTER + bad)], timeout=200, interval=0.5)
            self.assertTrue(health, agent.event_log())
            self.assertEqual(len(health), 1)
            # Each task ran once within its window.
            self.assertEqual(len(agent.journal_calls("zem_set_array_state")), 1)
            self.assertEqual(agent.stop(), 0, agent.stderr())

    def test_a_huge_tasks_file_holds_no_device_event_back(self):
        now = datetime.datetime.now().replace(microsecond=0)
        # Daily verifies of "Data" at a time of day that is not now.
        at = packed((now + datetime.timedelta(hours=12)).replace(minute=0, second=0))
        created = packed(now - datetime.timedelta(days=3))
        with zemtest.Agent() as agent:
            agent.ensure_hardware()
            with open(agent.data_file("zemtask.dat"), "wb") as f:
                f.write(b"".join(record("verify %d" % i, "Data", VERIFY | DAILY | ENABLED, at, created + i)
                                 for i in range(12000)))
            agent.start()
            self.assertTrue(agent.wait_listening(), agent.stderr())
            # The first tick builds the list from the file once it has
            # taken the device events.
            self.assertTrue(agent.wait_journal("zem_get_event", 1, timeout=20))
            start = time.monotonic()
            self.assertEqual(agent.zemsim("event", 22, "10001").returncode, 0)
            line = zemtest.wait_until(lambda: [l for l in agent.event_log() if "SMART test result: FAILED" in l], 15)
            self.assertTrue(line, agent.event_log())
            self.assertLess(time.monotonic() - start, 4.0)
            said = zemtest.wait_until(lambda: agent.stdout().count("The tasks file holds 12000 tasks: "
                                                                   "only the first 1024 are scheduled."), 10)
            self.assertEqual(said, 1, agent.stdout()[-1000:])
            self.assertEqual(agent.stop(), 0, agent.stderr())

    def test_an_interval_task_without_a_usable_interval_starts_nothing(self):
        now = datetime.datetime.now().replace(microsecond=0)
        created = packed(now - datetime.timedelta(days=3))
        cases = [("every 0 minutes", EVERY_MINUTES, 0), ("every 0 hours", EVERY_HOURS, 0),
                 ("every 2^32-1 hours", EVERY_HOURS, 0xFFFFFFFF)]
        with zemtest.Agent() as agent:
            agent.ensure_hardware()
            with open(agent.data_file("zemtask.dat"), "wb") as f:
                for i, (name, unit, count) in enumerate(cases):
                    f.write(record(name, "Data", VERIFY | unit | ENABLED, packed(now), created + i, count))
            agent.start()
            self.assertTrue(agent.wait_listening(), agent.stderr())
            for name, _, _ in cases:
                line = "Scheduled task (%s) has no usable interval and is skipped." % name
                self.assertTrue(zemtest.wait_until(lambda: line in agent.stdout(), 10), agent.stdout()[-1000:])
            # Three more polls after the list was built: nothing started.
            polls = len(agent.journal_calls("zem_get_event"))
            self.assertTrue(agent.wait_journal("zem_get_event", polls + 3, timeout=20))
            self.assertEqual(agent.journal_calls("zem_set_array_state"), [])
            self.assertFalse([l for l in agent.event_log() if "Scheduled task" in l])
            for name, _, _ in cases:
                self.assertEqual(agent.stdout().count("Scheduled task (%s) has" % name), 1)
            self.assertEqual(agent.stop(), 0, agent.stderr())


if __name__ == "__main__":
    zemtest.main()
