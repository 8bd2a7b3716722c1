"""A real browser grows an array, gives a degraded one a disk and keeps a
scheduled verify, each through the rendered forms: headless chromium logs
in, chooses the OCE/ORLM type on the array list, fills the destination
form, adds a disk from the add-disk form, and adds and deletes a weekly
verify on the task page. After each step the simulated machine (or the
tasks file) and the page agree on what happened."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cdp  # noqa: E402
import zemtest  # noqa: E402

PASSWORD = "Browser-Grow-7"
DATA_ROW = "document.getElementById('arr_1000002')"
READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine", "tasks", "task_file_reader.py")
PAGE = "document.documentElement.outerHTML"


def still(machine):
    """Background work stands still, and the spare is a free disk: a
    failed member waits for a disk to be added."""
    machine["rate"] = 0
    port = zemtest.Agent.our_port(machine)
    next(d for d in port["disks"] if d["id"] == 0x10005)["spare"] = False


def shown(agent, kind, ident):
    match = re.search(r"^%s %s .*$" % (kind, ident), agent.zemsim("show").stdout, re.M)
    return match.group(0) if match else ""


class BrowserGrowAndTasks(unittest.TestCase):
    def answered(self, browser, kind="info"):
        """The text of the new page's message of that kind."""
        text = browser.wait_for("!document.body.hasAttribute('data-old') &&"
                                " (document.querySelector('.messages li.%s') || {}).textContent" % kind)
        self.assertTrue(text, browser.evaluate(PAGE))
        return text

    def click(self, browser, selector):
        """Clicks the control; the page it leaves is marked, so the next
        page can be told from it."""
        browser.evaluate("document.body.setAttribute('data-old', '1');"
                         "document.querySelector(%r).click(); true" % selector)

    def log_in(self, agent, browser):
        self.assertTrue(browser.log_in(agent.port, "RAID", PASSWORD), browser.evaluate(PAGE))
        self.assertTrue(browser.open_array_page(), browser.evaluate(PAGE))

    @cdp.needs_chromium
    def test_oce_orlm_of_data_to_raid_5_with_a_free_disk(self):
        with cdp.console(self, PASSWORD, still) as (agent, browser):
            self.log_in(agent, browser)
            browser.evaluate("%s.querySelector('form[data-op=ShowTransform] select[name=targettype]').value ="
                             " 'RAID 5'; true" % DATA_ROW)
            self.click(browser, "#arr_1000002 form[data-op=ShowTransform] input[type=submit]")
            self.assertTrue(browser.wait_for("!!document.querySelector('form#createtransform')"), browser.evaluate(PAGE))
            self.assertEqual(browser.evaluate("document.getElementById('arraytype').value"), "RAID 5")
            checked = browser.evaluate("Array.from(document.querySelectorAll('#candidates input:checked'))"
                                       ".map(b => b.value)")
            self.assertEqual(checked, ["disk_10006", "disk_10007", "disk_10008"])
            browser.evaluate("document.getElementById('check_disk_10001').checked = true; true")
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "transform_form.png"))
            self.click(browser, "#submit")
            text = self.answered(browser)
            self.assertTrue(browser.evaluate("!!document.getElementById('arrman')"))
            # The destination grows from the source with the added disk.
            destination = [line for line in agent.zemsim("show").stdout.splitlines()
                           if line.startswith("array ") and "1000002" not in line.split()[1] and "Mirror" not in line]
            self.assertEqual(len(destination), 1, agent.zemsim("show").stdout)
            self.assertRegex(destination[0], r"members=\w+,\w+,\w+,\w+ ")
            self.assertIn("10001", destination[0])
            self.assertRegex(destination[0], r"(?i)expand|transform|migrat")
            self.assertRegex(text, r"^OCE/ORLM destination RAID 5 Array '[^']+' has been created successfully"
                                   r" \(Disk 1:[^;]+(; Disk \d:[^;]+){3}\)\.$")
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "transform_answer.png"))
            self.assertEqual(agent.stop(), 0)

    @cdp.needs_chromium
    def test_add_disk_to_data_after_a_member_failed(self):
        with cdp.console(self, PASSWORD, still) as (agent, browser):
            result = agent.zemsim("fail", "10007")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.log_in(agent, browser)
            self.assertTrue(browser.evaluate("!!%s.querySelector('form[data-op=AddDiskToArray]')" % DATA_ROW),
                            browser.evaluate(PAGE))
            self.click(browser, "#arr_1000002 form[data-op=AddDiskToArray] input[type=submit]")
            self.assertTrue(browser.wait_for("!!document.querySelector('form#adddisk')"), browser.evaluate(PAGE))
            browser.evaluate("document.getElementById('targetid_disk_10005').checked = true; true")
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "add_disk_form.png"))
            self.click(browser, "#submit")
            text = self.answered(browser)
            self.assertRegex(text, r"^Disk '.*' \(Location: .*\) has been added to array 'Data' successfully\.$")
            self.assertRegex(shown(agent, "disk", "10005"), r" member .* arrays=1000002$")
            self.assertIn("rebuilding", shown(agent, "array", "1000002"))
            self.assertEqual(agent.stop(), 0)

    @cdp.needs_chromium
    def test_a_weekly_verify_of_mirror_added_and_deleted(self):
        with cdp.console(self, PASSWORD, still) as (agent, browser):
            self.log_in(agent, browser)
            browser.evaluate("document.querySelector('nav a[href^=\"task.cgi\"]').click(); true")
            self.assertTrue(browser.wait_for("!!document.querySelector('form#verify')"), browser.evaluate(PAGE))
            browser.evaluate("document.getElementById('verify_arr_1000001').checked = true;"
                             "document.getElementById('verify_taskname').value = 'weekly mirror';"
                             "document.getElementById('verify_recurring').checked = true;"
                             "document.getElementById('verify_everytype').value = 'Week(s)';"
                             "document.getElementById('verify_weekday').value = 'Wednesday'; true")
            self.click(browser, "#verify_add")
            sentence = browser.wait_for("!document.body.hasAttribute('data-old') &&"
                                        " (document.querySelector('#tasks tr.task td.description') || {}).textContent")
            self.assertRegex(sentence or browser.evaluate(PAGE),
                             r'^Verify array "Mirror" every week on Wednesday at \d+:\d+:0 from \d+-\d+-\d+\.$')
            self.assertEqual(browser.evaluate("document.querySelectorAll('.messages li').length"), 0)
            stored = self.stored(agent)
            self.assertEqual([line[7] for line in stored], ["weekly mirror"])
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "task_added.png"))

            # The delete asks first; once accepted the task leaves the page
            # and the file.
            browser.evaluate("document.querySelector('#tasks input[type=checkbox]').checked = true; true")
            kind, _ = browser.answer_confirm("document.getElementById('delete')", True, mark=True)
            self.assertEqual(kind, "confirm")
            self.assertTrue(browser.wait_for("!document.body.hasAttribute('data-old') &&"
                                             " !!document.getElementById('tasklist')"), browser.evaluate(PAGE))
            self.assertEqual(browser.evaluate("document.querySelectorAll('#tasks tr.task').length"), 0)
            self.assertEqual(browser.evaluate("document.querySelectorAll('.messages li').length"), 0)
            self.assertEqual(self.stored(agent), [])
            self.assertEqual(agent.stop(), 0)

    def stored(self, agent):
        """The tasks file's used records, as the reader prints them."""
        out = subprocess.run(["/usr/bin/python3", READER, agent.data_file("zemtask.dat")],
                             capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        return [line.split("\t") for line in out.stdout.splitlines()[:-1] if line.split("\t")[1] != "0"]


if __name__ == "__main__":
    zemtest.main()
