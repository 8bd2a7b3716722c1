"""A real browser creates a mirror: headless chromium logs in through the
rendered form, opens the array page, follows "Create Array", picks the two
free disks of the default machine, RAID 1, a name and the largest capacity,
and sends the form rendered from createarray.xsl. The answer shows the
success text and the new array, and the simulated machine holds it. A
legacy disk, which is wiped before it joins, is marked, and the form asks
first."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cdp  # noqa: E402
import zemtest  # noqa: E402

PASSWORD = "Browser-Create-3"
FREE = ("disk_10001", "disk_10002")  # the default machine's free disks


class BrowserCreateArray(unittest.TestCase):
    @cdp.needs_chromium
    def test_create_a_mirror_through_the_rendered_form(self):
        with cdp.console(self, PASSWORD) as (agent, browser):
            self.assertTrue(browser.log_in(agent.port, "RAID", PASSWORD),
                            browser.evaluate("document.documentElement.outerHTML"))

            # The navigation's array page, then its "Create Array" link.
            self.assertTrue(browser.open_array_page(), browser.evaluate("document.documentElement.outerHTML"))
            self.assertEqual(browser.evaluate("document.getElementById('create').textContent"), "Create Array")
            self.assertEqual(browser.evaluate("document.querySelectorAll('#arrays tr.array').length"), 2)
            browser.evaluate("document.getElementById('create').click(); true")
            self.assertTrue(browser.wait_for("!!document.querySelector('form#createarray')"),
                            browser.evaluate("document.documentElement.outerHTML"))

            # The form offers the driver's types and the candidate disks.
            types = browser.evaluate("Array.from(document.getElementById('arraytype').options).map(o => o.value)")
            self.assertIn("RAID 1", types)
            for disk in FREE:
                self.assertTrue(browser.evaluate("!!document.getElementById('check_%s')" % disk), disk)
            browser.evaluate("var t = document.getElementById('arraytype'); t.value = 'RAID 1';"
                             "t.dispatchEvent(new Event('change')); true")
            # A mirror has no block size: the script hides and disables it.
            self.assertTrue(browser.wait_for("document.getElementById('blocksize').disabled"))
            browser.evaluate("document.getElementById('arrayname').value = 'Browser1';"
                             "document.getElementById('capacity').value = 'Maximum';"
                             "document.getElementById('check_%s').checked = true;"
                             "document.getElementById('check_%s').checked = true; true" % FREE)
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "create_array_form.png"))
            browser.evaluate("document.getElementById('submit').click(); true")

            info = browser.wait_for("(document.querySelector('.messages li.info') || {}).textContent")
            self.assertTrue(info, browser.evaluate("document.documentElement.outerHTML"))
            self.assertRegex(info, r"^RAID 1 Array 'Browser1' has been created successfully \(Disk 1:.*; Disk 2:.*\)\.$")
            names = browser.evaluate("Array.from(document.querySelectorAll('#arrays tr.array td.name'))"
                                     ".map(td => td.textContent)")
            self.assertIn("Browser1", names)
            self.assertTrue(browser.evaluate("location.pathname").endswith("/arrman.cgi"))
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "create_array_answer.png"))

            # The answer's address is the list's GET form: a reload shows the
            # list again and creates nothing more.
            self.assertIn("userid=", browser.evaluate("location.search"))
            browser.evaluate("document.body.setAttribute('data-old', '1'); true")
            browser.page("Page.reload")
            self.assertTrue(browser.wait_for("!!document.getElementById('arrman') &&"
                                             " !document.body.hasAttribute('data-old')"),
                            browser.evaluate("document.documentElement.outerHTML"))
            self.assertEqual(browser.evaluate("document.querySelectorAll('#arrays tr.array').length"), 3)
            self.assertEqual(browser.evaluate("document.querySelectorAll('.messages li').length"), 0)

            shown = agent.zemsim("show").stdout
            lines = [line for line in shown.splitlines() if 'name="Browser1"' in line]
            self.assertEqual(len(lines), 1, shown)
            self.assertIn("RAID1", lines[0])
            self.assertIn("members=10001,10002", lines[0])
            created = agent.journal_calls("zem_create_array_v3")
            self.assertEqual(len(created), 1, created)
            self.assertIn(" count=2 ", created[0])
            self.assertEqual(agent.stop(), 0)

    @cdp.needs_chromium
    def test_a_legacy_disk_is_initialized_only_once_the_user_agreed(self):
        def machine(m):
            m["rate"] = 0
            # 10002 carries an old layout: the list shows it as a single disk.
            zemtest.Agent.our_port(m)["disks"][1]["legacy"] = True

        html = "document.documentElement.outerHTML"
        with cdp.console(self, PASSWORD, machine) as (agent, browser):
            self.assertTrue(browser.log_in(agent.port, "RAID", PASSWORD), browser.evaluate(html))
            self.assertTrue(browser.open_array_page(), browser.evaluate(html))
            browser.evaluate("document.getElementById('create').click(); true")
            self.assertTrue(browser.wait_for("!!document.querySelector('form#createarray')"), browser.evaluate(html))
            self.assertIn("its data will be lost",
                          browser.evaluate("document.getElementById('check_disk_10002').closest('tr').textContent"))
            self.assertNotIn("will be lost",
                             browser.evaluate("document.getElementById('check_disk_10001').closest('tr').textContent"))
            browser.evaluate("var t = document.getElementById('arraytype'); t.value = 'RAID 1';"
                             "t.dispatchEvent(new Event('change'));"
                             "document.getElementById('arrayname').value = 'Wiped';"
                             "document.getElementById('check_disk_10001').checked = true;"
                             "document.getElementById('check_disk_10002').checked = true; true")
            for accept in (False, True):
                kind, question = browser.answer_confirm("document.getElementById('submit')", accept, mark=True)
                self.assertEqual(kind, "confirm")
                self.assertIn("1 chosen disk(s) will be initialized", question)
                if not accept:
                    self.assertTrue(browser.evaluate("document.body.hasAttribute('data-old')"))
                    self.assertEqual(agent.journal_calls("zem_init_disks"), [])
                    self.assertEqual(agent.journal_calls("zem_create_array_v3"), [])
            info = browser.wait_for("!document.body.hasAttribute('data-old') &&"
                                    " (document.querySelector('.messages li.info') || {}).textContent")
            self.assertRegex(info or browser.evaluate(html), r"^RAID 1 Array 'Wiped' has been created successfully")
            self.assertEqual(agent.journal_calls("zem_init_disks"), ["zem_init_disks 1 0x10002"])
            self.assertEqual(len(agent.journal_calls("zem_create_array_v3")), 1)
            self.assertEqual(agent.stop(), 0)


if __name__ == "__main__":
    zemtest.main()
