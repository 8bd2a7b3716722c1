"""A real browser works on an existing array through the array list's own
forms: headless chromium logs in through the rendered form, renames the
default machine's RAID 5, starts its verify, stops it (a running task
leaves nothing else on offer) and deletes it, accepting the page's
confirmation; a mirror that lost its disks offers Recover, which asks
first too. After each step the simulated machine and the page agree on
what happened."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cdp  # noqa: E402
import zemtest  # noqa: E402

PASSWORD = "Browser-Arrays-5"
ROW = "document.getElementById('arr_1000002')"


def array_line(agent):
    """zemsim show's line of the RAID 5, or None once it is gone."""
    shown = agent.zemsim("show").stdout
    match = re.search(r"^array 1000002 .*$", shown, re.M)
    return match.group(0) if match else None


class BrowserArrayCommands(unittest.TestCase):
    @cdp.needs_chromium
    def test_rename_verify_and_delete_through_the_list(self):
        # A started verify keeps running.
        with cdp.console(self, PASSWORD, lambda m: m.update(rate=0)) as (agent, browser):
            self.assertTrue(browser.log_in(agent.port, "RAID", PASSWORD),
                            browser.evaluate("document.documentElement.outerHTML"))
            self.assertTrue(browser.open_array_page() and browser.evaluate("!!%s" % ROW),
                            browser.evaluate("document.documentElement.outerHTML"))

            def submit(op):
                """Sends the row's form of one operation; the new page's
                marker tells the answer from the page before it."""
                browser.evaluate("document.body.setAttribute('data-old', '1');"
                                 "%s.querySelector('form[data-op=%s] input[type=submit]').click(); true" % (ROW, op))

            def answered():
                self.assertTrue(browser.wait_for("!!document.getElementById('arrman') &&"
                                                 " !document.body.hasAttribute('data-old')"),
                                browser.evaluate("document.documentElement.outerHTML"))
                self.assertEqual(browser.evaluate("document.querySelectorAll('.messages li.error').length"), 0,
                                 browser.evaluate("document.querySelector('.messages') && "
                                                  "document.querySelector('.messages').textContent"))

            # 1. Rename: the new name in the machine and in the list.
            browser.evaluate("%s.querySelector('form[data-op=Rename] input[name=newname]').value = 'Ledger'; true"
                             % ROW)
            submit("Rename")
            answered()
            self.assertIn('name="Ledger"', array_line(agent))
            self.assertEqual(browser.evaluate("%s.querySelector('td.name').textContent" % ROW), "Ledger")

            # 2. Verify: the machine runs it and the list shows it.
            submit("Verify")
            answered()
            self.assertIn("verifying", array_line(agent))
            state = browser.evaluate("%s.querySelector('td.state').textContent" % ROW)
            self.assertRegex(state, r"(?i)verif")
            self.assertTrue(browser.evaluate("!!%s.querySelector('form[data-op=Stop]')" % ROW))
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "array_verify.png"))

            # 3. A running task leaves only Stop on offer: the verify ends.
            self.assertFalse(browser.evaluate("!!%s.querySelector('form[data-op=Delete]')" % ROW))
            submit("Stop")
            answered()
            self.assertIn(" normal ", array_line(agent))
            self.assertEqual(browser.evaluate("%s.querySelector('td.state').textContent" % ROW), "Normal")

            # 4. Delete asks first; once accepted the array is gone.
            kind, question = browser.answer_confirm(
                "%s.querySelector('form[data-op=Delete] input[type=submit]')" % ROW, True, mark=True)
            self.assertEqual(kind, "confirm")
            self.assertIn("Ledger", question)
            answered()
            self.assertIsNone(array_line(agent))
            self.assertFalse(browser.evaluate("!!%s" % ROW))
            self.assertEqual(agent.journal_calls("zem_delete_array"), ["zem_delete_array 0x1000002 0"])
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "array_deleted.png"))

            # 5. The mirror loses both disks and offers Recover, which
            # deletes it before making it again: the link asks first.
            # Declined, the page stays; accepted, the answer comes (no disk
            # is left to read the configuration from, so nothing changes).
            for disk in ("10003", "10004"):
                self.assertEqual(agent.zemsim("fail", disk).returncode, 0)
            link = "document.querySelector('#arr_1000001 a[data-op=Recover]')"
            self.assertTrue(zemtest.wait_until(lambda: browser.open_array_page() and
                                               browser.evaluate("!!%s" % link), 20),
                            browser.evaluate("document.documentElement.outerHTML"))
            for accept in (False, True):
                kind, question = browser.answer_confirm(link, accept, mark=True)
                self.assertEqual(kind, "confirm")
                self.assertIn("Mirror", question)
                if not accept:
                    self.assertTrue(browser.evaluate("document.body.hasAttribute('data-old') &&"
                                                     " !location.search.includes('Recover')"))
            self.assertTrue(browser.wait_for("!!document.getElementById('arrman') &&"
                                             " !document.body.hasAttribute('data-old')"),
                            browser.evaluate("document.documentElement.outerHTML"))
            self.assertEqual(browser.evaluate("document.querySelector('.messages li.error').textContent"),
                             "Parameter error.")
            self.assertRegex(agent.zemsim("show").stdout, r"(?m)^array 1000001 disabled ")
            self.assertEqual(agent.journal_calls("zem_delete_array"), ["zem_delete_array 0x1000002 0"])
            self.assertEqual(agent.stop(), 0)


if __name__ == "__main__":
    zemtest.main()
