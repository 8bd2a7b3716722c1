"""task.cgi as a whole process: ctlagent on the simulated machine, curl as
the browser, xmllint and xsltproc reading the pages, and the tasks file
read on its own by the tests' record reader."""

import html
import os
import re
import subprocess
import unittest
import urllib.parse

import zemtest
from test_array_commands import Console

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine", "tasks", "task_file_reader.py")
PARAMETER_ERROR = ("error", "Parameter error.")
DATE_ERROR = ("error", "Date or time format error! (2000<year<2031)")
ADD_FAILED = ("error", "Failed to new a task schedule.")
DELETE_FAILED = ("error", "Failed to delete the task schedule.")
MIRROR, DATA = "arr_1000001", "arr_1000002"

# A verify of the mirror every 2 weeks on Monday from 2026-01-05 02:30:00.
VERIFY = dict(tasktype="verify", radio_arrid=MIRROR, taskname="verify mirror", occurstype="recurring",
              every="2", everytype="Week(s)", weekday="Monday", monthday="1", from_year="2026", from_month="1",
              from_day="5", every_hour="2", every_minute="30", every_second="0", enddate="noenddate")
ONCE = dict(tasktype="verify", radio_arrid=MIRROR, taskname="once", occurstype="onetime", start_year="2026",
            start_month="12", start_day="31", start_hour="0", start_minute="0", start_second="0")
REBUILD = dict(tasktype="rebuild", radio_arrid=DATA, taskname="rebuild data", start_year="2026", start_month="3",
               start_day="1", start_hour="23", start_minute="5", start_second="9")
HEALTH = dict(tasktype="dkw", taskname="health", occurstype2="daily", weekday="Friday", monthday="31",
              start_hour="1", start_minute="2", start_second="3")


class TaskConsole(Console):
    def task(self, fields=None, sid=None, **more):
        """task.cgi's answer to the form (a dict of fields or the form text)."""
        if isinstance(fields, dict) or fields is None:
            data = dict(fields or {}, **more)
            if "func" not in data and data:
                data["func"] = "AddTask"
            form = urllib.parse.urlencode(data)
        else:
            form = fields
        return self.request("/0/task.cgi", (form + "&" if form else "") + "userid=" + (sid or self.sid))

    def stored(self):
        """The tasks file's used records as (created, flags, name, target
        text), and its size; free slots as None."""
        out = subprocess.run(["/usr/bin/python3", READER, self.agent.data_file("zemtask.dat")],
                             capture_output=True, text=True)
        if out.returncode == 2:
            return [], 0
        lines = out.stdout.splitlines()
        slots = []
        for line in lines[:-1]:
            slot, created, modified, flags, target, run_state, identity, name, text = line.split("\t")
            slots.append(None if created == "0" else (int(created), int(flags), name, text))
        return slots, int(lines[-1].split()[1])


def listed(page):
    """The page's tasks as (id, name, description), in order."""
    count = int(page.xpath("count(//tasks/task)"))
    return [tuple(page.xpath("string(//tasks/task[%d]/%s)" % (i + 1, what)) for what in ("@id", "name", "description"))
            for i in range(count)]


def changed(base, **fields):
    return dict(base, **fields)


def without(base, name):
    return {k: v for k, v in base.items() if k != name}


class Descriptions(unittest.TestCase):
    def test_each_schedule_form_and_its_sentence(self):
        console = TaskConsole(self)
        weekly = 'Verify array "Mirror" every %s at 2:30:0 from 2026-1-5.'
        cases = [
            # form, the page's sentence
            (VERIFY, weekly % "2 weeks on Monday"),
            (REBUILD, 'Rebuild array "Data" on 2026-3-1 at 23:5:9.'),
            (ONCE, 'Verify array "Mirror" on 2026-12-31 at 0:0:0.'),
            (changed(ONCE, start_year="2031"), 'Verify array "Mirror" on 2031-12-31 at 0:0:0.'),
            (changed(VERIFY, every="1", everytype="Day(s)"), weekly % "day"),
            (changed(VERIFY, every="3", everytype="Day(s)"), weekly % "3 days"),
            (changed(VERIFY, every="1", weekday="Saturday"), weekly % "week on Saturday"),
            # The day names compare exactly: no match is Sunday.
            (changed(VERIFY, every="1", weekday="monday"), weekly % "week on Sunday"),
            (changed(VERIFY, every="1", everytype="Month(s)", monthday="31", enddate="enddate", to_year="2031",
                     to_month="12", to_day="31"),
             'Verify array "Mirror" every month on 31 at 2:30:0 from 2026-1-5 to 2031-12-31.'),
            (changed(VERIFY, every="6", everytype="Month(s)", monthday="15"), weekly % "6 months on 15"),
            (HEALTH, "Check all disks every day at 1:2:3"),
            (changed(HEALTH, taskname="weekly check", occurstype2="weekly"),
             "Check all disks every week on Friday at 1:2:3"),
            (changed(HEALTH, taskname="biweekly check", occurstype2="biweekly", weekday="Tuesday"),
             "Check all disks every 2 weeks on Tuesday at 1:2:3"),
            (changed(HEALTH, taskname="monthly check", occurstype2="monthly"),
             "Check all disks every month on 31 at 1:2:3"),
            # Stored without schedule: never due, and no sentence.
            (changed(HEALTH, taskname="no schedule", occurstype2="hourly"), ""),
        ]
        for form, sentence in cases:
            with self.subTest(form["taskname"], sentence=sentence):
                before = listed(console.task())
                page = console.task(form)
                self.assertEqual(page.messages(), [])
                self.assertEqual(page.xpath("string(/zem_morvane_page/@title)"), "Task Management")
                added = listed(page)[len(before):]
                self.assertEqual([(name, text) for _, name, text in added], [(form["taskname"], sentence)])
                self.assertIn(form["taskname"], page.render())
        slots, size = console.stored()
        self.assertEqual([s[2] for s in slots], [form["taskname"] for form, _ in cases])
        self.assertEqual(size, 253 * len(cases))

    def test_form_errors_store_nothing(self):
        console = TaskConsole(self)
        self.assertEqual(console.task(HEALTH).messages(), [])
        cases = [
            (changed(ONCE, start_year="2032"), DATE_ERROR),
            (changed(ONCE, start_year="1999"), DATE_ERROR),
            (changed(ONCE, start_month="13"), DATE_ERROR),
            (changed(ONCE, start_hour="24"), DATE_ERROR),
            (changed(ONCE, start_second="60"), DATE_ERROR),
            (changed(REBUILD, start_year="2032"), DATE_ERROR),
            (changed(VERIFY, from_year="2032"), PARAMETER_ERROR),
            (changed(VERIFY, everytype="Month(s)", monthday="0"), PARAMETER_ERROR),
            (changed(VERIFY, everytype="Month(s)", monthday="32"), PARAMETER_ERROR),
            (changed(VERIFY, every="0"), PARAMETER_ERROR),
            (changed(VERIFY, every="99999999999"), PARAMETER_ERROR),
            (changed(VERIFY, enddate="enddate", to_month="0"), PARAMETER_ERROR),
            (without(VERIFY, "enddate"), PARAMETER_ERROR),
            (without(VERIFY, "occurstype"), PARAMETER_ERROR),
            (without(VERIFY, "radio_arrid"), PARAMETER_ERROR),
            (without(VERIFY, "taskname"), PARAMETER_ERROR),
            (without(VERIFY, "tasktype"), PARAMETER_ERROR),
            (changed(VERIFY, radio_arrid="arr_ffffffff"), PARAMETER_ERROR),
            (changed(VERIFY, radio_arrid="arr_99"), PARAMETER_ERROR),
            (changed(VERIFY, radio_arrid="disk_10001"), PARAMETER_ERROR),
            (changed(HEALTH, taskname="other", occurstype2="monthly", monthday="32"), PARAMETER_ERROR),
            (without(changed(HEALTH, taskname="other", occurstype2="weekly"), "weekday"), PARAMETER_ERROR),
            (without(HEALTH, "occurstype2"), PARAMETER_ERROR),
            (changed(HEALTH, taskname="other", start_hour="25"), DATE_ERROR),
            # A character the page would drop: the shown id would not name
            # the stored task.
            (changed(HEALTH, taskname="bad\x01name"), PARAMETER_ERROR),
            (changed(HEALTH, taskname="tab\tname"), PARAMETER_ERROR),
            (changed(VERIFY, taskname="line\nbreak"), PARAMETER_ERROR),
            # The model refuses a check without a name, and one whose name
            # begins with a stored one's.
            (changed(HEALTH, taskname=""), ADD_FAILED),
            (changed(HEALTH, taskname="health and more"), ADD_FAILED),
        ]
        before = console.stored()
        for form, message in cases:
            with self.subTest(form=form):
                page = console.task(form)
                self.assertEqual(page.messages(), [message])
                self.assertIn(html.escape(message[1], quote=False), page.render())
                self.assertEqual(len(listed(page)), 1)
        self.assertEqual(console.stored(), before)

    def test_without_the_tasks_right_the_array_page_answers(self):
        console = TaskConsole(self)
        viewer = console.add_user("viewer", 0x0FFFFFFF)
        tasker = console.add_user("tasker", 0x10000000)
        for fields in (None, HEALTH, {"func": "DeleteTask", "check_0": "health,1"}):
            with self.subTest(fields=fields):
                page = console.task(fields, sid=viewer)
                self.assertEqual(page.xpath("string(/zem_morvane_page/@title)"), "Array Management")
                self.assertEqual(page.messages(), [("error", "Insufficient privilege!")])
                self.assertIn("Insufficient privilege!", page.render())
        self.assertEqual(console.stored(), ([], 0))
        page = console.task(HEALTH, sid=tasker)
        self.assertEqual((page.messages(), [t[1] for t in listed(page)]), ([], ["health"]))


class RoundTrips(unittest.TestCase):
    def round_trip(self, version, key):
        """Adds a verify and a disk check whose name holds a comma, finds
        them on the page, deletes them by the ids it shows."""
        console = TaskConsole(self, lambda m: zemtest.Agent.our_port(m).update(version=version))
        health = changed(HEALTH, taskname="disks, every night")
        for form in (VERIFY, health):
            self.assertEqual(console.task(form).messages(), [])
        page = console.task()
        self.assertEqual(page.stylesheet(), "task.xsl" if version >= 0x2000000 else "old_task.xsl")
        slots, _ = console.stored()
        tasks = listed(page)
        self.assertEqual([t[1] for t in tasks], ["verify mirror", "disks, every night"])
        for (task_id, name, _), (created, _, stored, _) in zip(tasks, slots):
            self.assertEqual(task_id, "%s,%x" % (key(name), created))

        # The rendered page offers each task's box with its id.
        rendered = page.render()
        boxes = re.findall(r'<input type="checkbox" name="(check_\d+)" value="([^"]+)"', rendered)
        self.assertEqual([value for _, value in boxes], [t[0] for t in tasks])
        self.assertIn('name="func" value="DeleteTask"', rendered)
        self.assertIn(tasks[0][2], rendered)

        page = console.task({"func": "DeleteTask", boxes[1][0]: boxes[1][1]})
        self.assertEqual((page.messages(), [t[1] for t in listed(page)]), ([], ["verify mirror"]))
        # A value without a comma, and one that names the free slot now in
        # the file, delete nothing.
        for value in ("disks", ",0", "," + tasks[1][0].rsplit(",", 1)[1]):
            with self.subTest(value=value):
                page = console.task({"func": "DeleteTask", "check_0": value})
                self.assertEqual(page.messages(), [DELETE_FAILED])
        self.assertEqual(console.stored()[0][1], None)
        page = console.task({"func": "DeleteTask", boxes[0][0]: boxes[0][1]})
        self.assertEqual((page.messages(), listed(page)), ([], []))
        self.assertEqual(console.stored(), ([None, None], 2 * 253))

    def test_level_3_names_a_task_by_its_identity(self):
        self.round_trip(0x2000001, lambda name: "Mirror" if name == "verify mirror" else name)

    def test_level_1_names_a_task_by_the_block_code(self):
        alphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"

        def encoded(name):
            identity = ("Mirror" if name == "verify mirror" else name).encode().ljust(60, b"\0")
            return "".join(alphabet[b >> 2] + alphabet[b & 3] for b in identity)
        self.round_trip(0x1010001, encoded)

    def test_the_first_failed_delete_stops(self):
        console = TaskConsole(self)
        console.task(VERIFY)
        console.task(HEALTH)
        (verify, _, _), (health, _, _) = listed(console.task())
        page = console.task({"func": "DeleteTask", "check_0": "Mirror,1", "check_1": health})
        self.assertEqual(page.messages(), [DELETE_FAILED])
        self.assertEqual([t[0] for t in listed(page)], [verify, health])
        # In the order of the names: check_0 is deleted, then check_1 fails.
        page = console.task({"func": "DeleteTask", "check_0": verify, "check_1": "health,1"})
        self.assertEqual(page.messages(), [DELETE_FAILED])
        self.assertEqual([t[0] for t in listed(page)], [health])


if __name__ == "__main__":
    zemtest.main()
