"""The device and event pages in a real browser (Debian's headless
chromium), on a machine without enclosure support: a disk's write cache
switched through its rendered form, a device event that shows up on the
event page without a manual reload, and the clear command through its
form, after which the next event still shows and stays logged.
Screenshots stay in the build tree."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cdp  # noqa: E402
import zemtest  # noqa: E402

PASSWORD = "Browser-Pass-8"


def features(agent, disk):
    line = next(l for l in agent.zemsim("show").stdout.splitlines() if l.startswith("disk %x " % disk))
    return int(re.search(r"features=(0x[0-9a-f]+)", line).group(1), 16)


class DevicesAndEvents(unittest.TestCase):
    @cdp.needs_chromium
    def test_write_cache_event_and_clear_through_the_pages(self):
        def change(m):
            port = zemtest.Agent.our_port(m)
            port["controllers"][0]["enclosureSupport"] = False
            port["disks"][0]["locationFlags"] = 0x10  # a numbered slot outside any enclosure

        with cdp.console(self, PASSWORD, change) as (agent, browser):
            self.assertTrue(browser.log_in(agent.port, "RAID", PASSWORD),
                            browser.evaluate("document.documentElement.outerHTML"))

            # Devices: the write cache of disk 10001, through its form.
            browser.evaluate("document.querySelector('nav a[href^=\"devman.cgi\"]').click(); true")
            state = "document.querySelector('#disk_10001 tr.ChangeWriteCache td.state')"
            self.assertEqual(browser.wait_for("%s && %s.textContent" % (state, state)), "Enabled",
                             browser.evaluate("document.documentElement.outerHTML"))
            before = features(agent, 0x10001)
            browser.evaluate("document.querySelector('#disk_10001 form.ChangeWriteCache input[type=submit]')"
                             ".click(); true")
            self.assertEqual(browser.wait_for("%s && %s.textContent == 'Disabled' && %s.textContent"
                                              % (state, state, state)), "Disabled",
                             browser.evaluate("document.documentElement.outerHTML"))
            self.assertEqual(before ^ features(agent, 0x10001), 0x08)
            self.assertTrue(browser.evaluate("document.getElementById('disk_10001').classList.contains('active')"))
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "devices_page.png"))

            # Events: a failing disk shows up without a reload by hand.
            browser.evaluate("document.querySelector('nav a[href^=\"event.cgi\"]').click(); true")
            self.assertTrue(browser.wait_for("!!document.getElementById('clearevents')"))
            rows = browser.evaluate("document.querySelectorAll('tr.event').length")
            self.assertEqual(agent.zemsim("fail", "10002").returncode, 0)
            self.assertTrue(browser.wait_for("document.querySelectorAll('tr.event').length > %d" % rows, 30),
                            browser.evaluate("document.documentElement.outerHTML"))
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "events_page.png"))
            self.assertTrue(agent.event_log())

            # Clear through the rendered form asks first: refused, the log
            # stays; accepted, an empty page and no log file.
            for accept in (False, True):
                kind, question = browser.answer_confirm("document.getElementById('clear')", accept)
                self.assertEqual(kind, "confirm")
                self.assertIn("event log", question)
                if not accept:
                    self.assertTrue(browser.evaluate("!!document.getElementById('eventlist')"))
                    self.assertTrue(agent.event_log())
            self.assertTrue(browser.wait_for("!!document.getElementById('noevents')"),
                            browser.evaluate("document.documentElement.outerHTML"))
            self.assertFalse(os.path.exists(agent.data_file("zem_zemraid.log")))

            # The next event brings the list back by GET: the clear is not
            # posted again, and the new event stays in the log.
            self.assertEqual(agent.zemsim("fail", "10003").returncode, 0)
            self.assertTrue(browser.wait_for("document.querySelectorAll('tr.event').length > 0", 30),
                            browser.evaluate("document.documentElement.outerHTML"))
            self.assertTrue(agent.event_log())
            self.assertEqual(agent.stop(), 0)


if __name__ == "__main__":
    zemtest.main()
