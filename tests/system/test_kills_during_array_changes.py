"""ctlagent killed with SIGKILL while arrays are renamed, created and
deleted through the console: after every kill and start the tasks of the
renamed array are all there once, under the name the machine gives it; the
flash table lists no array twice; and no temporary file of a killed writer
is left behind."""

import os
import random
import re
import signal
import struct
import threading
import time
import unittest

import console
import zemtest
from test_scheduled_tasks import DAILY, DISK_HEALTH, ENABLED, RECORD, VERIFY, record

DATA = 0x1000002
FREE_DISKS = (0x10001, 0x10002)  # the default machine's two unused disks
MAGIC = 0x41525259
# Written by a killed writer under a name of its own, never taken over.
STRAY = re.compile(r"\.\d+\.new$")


def task(name, identity, flags, created):
    start = 0x0 if flags & DISK_HEALTH else (26 << 27 | 1 << 22 | 1 << 12)
    return record(name, identity, flags, start, created)


def stored_tasks(path):
    """(name, identity, id) of every used record of the tasks file."""
    with open(path, "rb") as f:
        data = f.read()
    assert len(data) % RECORD.size == 0, len(data)
    out = []
    for offset in range(0, len(data), RECORD.size):
        fields = RECORD.unpack_from(data, offset)
        if fields[2][:4] != b"\0\0\0\0":
            out.append((fields[1].split(b"\0")[0].decode(), fields[2].split(b"\0")[0].decode(), fields[7]))
    return out


def flash_names(machine):
    """The names of the records in the array configuration table of the
    first controller's flash, read from the simulated machine's state."""
    controller = zemtest.Agent.our_port(machine)["controllers"][0]
    kept = controller.get("flashPages", [])
    pages = {int(k): bytes.fromhex(v) for k, v in (kept.items() if isinstance(kept, dict) else kept)}
    start = controller.get("flashSize", 0x400000) - controller.get("flashWindowSize", 0x10000)

    def read(address, length):
        out = b""
        while length > 0:
            page, offset = address & ~0xFFF, address & 0xFFF
            n = min(4096 - offset, length)
            out += pages.get(page, b"\xff" * 4096)[offset:offset + n]
            address, length = address + n, length - n
        return out

    names = []
    for slot in range(16):
        record = read(start + slot * 2048, 2048)
        if struct.unpack_from("<I", record, 0)[0] != MAGIC:
            break
        names.append(record[25:25 + 96].split(b"\0")[0].decode())
    return names


class Changer:
    """Posts one console change after another from a thread of its own
    until stopped (or the agent is gone); counts the answers."""

    def __init__(self, agent, forms):
        self.agent = agent
        self.forms = forms
        self.answered = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        try:
            sid = console.Console(self.agent, start=False).sid
        except AssertionError:
            return  # the agent is gone
        while not self.stop.is_set():
            for form in self.forms(self):
                if self.stop.is_set():
                    return
                zemtest.curl(self.agent.port, "/0/arrman.cgi", form + "&userid=" + sid, max_time=10)
                self.answered += 1


class KillsDuringArrayChanges(unittest.TestCase):
    def setUp(self):
        self.agent = zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD})
        self.addCleanup(self.agent.close)
        self.agent.edit_hardware(lambda m: m.update(rate=0))

    def start(self):
        self.agent.start()
        self.assertTrue(self.agent.wait_listening(), self.agent.stderr())

    def kill_during(self, forms, check, rounds):
        """Starts the agent, lets a changer post forms and kills the agent at
        a moment that moves a little each round; checks after every start."""
        rng = random.Random()
        for n in range(rounds):
            with self.subTest(round=n):
                self.start()
                check()
                changer = Changer(self.agent, forms)
                changer.thread.start()
                self.assertTrue(zemtest.wait_until(lambda: changer.answered > 0, 20))
                time.sleep(rng.random() * 0.2)
                self.agent.signal(signal.SIGKILL)
                self.agent.wait()
                changer.stop.set()
                changer.thread.join(20)
                self.assertNotEqual(self.agent.proc.returncode, 0)
        self.start()
        check()
        self.assertEqual(self.agent.stop(), 0)

    def no_stray_files(self):
        self.assertEqual([n for n in os.listdir(self.agent.windows_dir) if STRAY.search(n)], [])

    def test_tasks_follow_their_array_through_kills_during_renames(self):
        self.agent.ensure_hardware()
        created = 0x6C000000
        with open(self.agent.data_file("zemtask.dat"), "wb") as f:
            for i in range(3):
                f.write(task("verify %d" % i, "Data", VERIFY | DAILY | ENABLED, created + i))
            f.write(task("health", "health", DISK_HEALTH | DAILY | ENABLED, created + 3))
        data = "func=Rename&devid=arr_%x&newname=" % DATA

        def forms(changer):
            return [data + "Other", data + "Data"]

        def check():
            name = zemtest.wait_until(lambda: re.search(r'^array %x .*name="([^"]*)"' % DATA,
                                                         self.agent.zemsim("show").stdout, re.M), 10).group(1)
            tasks = stored_tasks(self.agent.data_file("zemtask.dat"))
            self.assertEqual(sorted(tasks), sorted([("verify %d" % i, name, created + i) for i in range(3)] +
                                                   [("health", "health", created + 3)]))
            self.no_stray_files()

        self.kill_during(forms, check, 40)

    def test_the_flash_table_lists_each_array_once_through_kills_during_creates_and_deletes(self):
        self.agent.ensure_hardware()
        # A new name each time, so every create adds a record and, once
        # the table is full, moves the older ones down to make room.
        count = [0]

        def forms(changer):
            made = re.search(r'^array (\w+) .*name="K\d+"', self.agent.zemsim("show").stdout, re.M)
            if made:
                return ["func=Delete&devid=arr_" + made.group(1)]
            count[0] += 1
            return ["func=CreateArray&arraytype=RAID%%201&arrayname=K%d&capacity=Maximum"
                    "&check_0=disk_%x&check_1=disk_%x" % ((count[0],) + FREE_DISKS)]

        def check():
            names = flash_names(self.agent.load_hardware())
            self.assertEqual(len(names), len(set(names)), names)
            self.no_stray_files()

        self.kill_during(forms, check, 35)
        # The table filled, so records also moved.
        self.assertEqual(len(flash_names(self.agent.load_hardware())), 16)


if __name__ == "__main__":
    zemtest.main()
