"""Commands whose answer the browser must not send again, and controls that
destroy data, in a real browser (Debian's headless chromium): a firmware
image uploaded through the device page's form (a file upload carries its
fields in its address) is written once however often the answer is
reloaded, and the array list's Initialize asks first, naming the array;
declined, nothing reaches the controller."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cdp  # noqa: E402
import console  # noqa: E402
import zemtest  # noqa: E402
from test_array_commands import CHANGING_CALLS  # noqa: E402

HTML = "document.documentElement.outerHTML"
ROW = "document.getElementById('arr_1000002')"


def machine(m):
    m["rate"] = 0
    # The RAID 5 waits for its initialisation, which the list offers.
    next(a for a in zemtest.Agent.our_port(m)["arrays"] if a["id"] == 0x1000002)["initPending"] = True


class CommandAnswers(unittest.TestCase):
    @cdp.needs_chromium
    def test_reload_repeats_no_upload_and_initialize_asks_first(self):
        with cdp.console(self, console.PASSWORD, machine) as (agent, browser):
            self.assertTrue(browser.log_in(agent.port, "RAID", console.PASSWORD), browser.evaluate(HTML))

            def confirmed(selector, accept):
                """Clicks the control and answers its question; the question."""
                kind, question = browser.answer_confirm("document.querySelector(%r)" % selector, accept, mark=True)
                self.assertEqual(kind, "confirm")
                return question

            def reloaded():
                browser.evaluate("document.body.setAttribute('data-old', '1'); true")
                browser.page("Page.reload")
                self.assertTrue(browser.wait_for("!document.body.hasAttribute('data-old') &&"
                                                 " !!document.querySelector('main')"), browser.evaluate(HTML))

            # 1. The image written through the upload form, then the answer
            # reloaded twice: the flash is written once.
            firmware = os.path.join(agent.dir, "firmware.img")
            with open(firmware, "wb") as f:
                f.write(b"ZEMFWIMG" + bytes(range(256)) * 16)
            browser.evaluate("document.querySelector('nav a[href^=\"devman.cgi\"]').click(); true")
            self.assertTrue(browser.wait_for("!!document.querySelector('form.UpgradeFirmware')"),
                            browser.evaluate(HTML))
            node = browser.page("Runtime.evaluate",
                                expression="document.querySelector('form.UpgradeFirmware input[type=file]')")
            browser.page("DOM.setFileInputFiles", files=[firmware], objectId=node["result"]["objectId"])
            question = confirmed("form.UpgradeFirmware input[type=submit]", True)
            self.assertIn("firmware", question)
            self.assertIn("lost", question)
            self.assertTrue(browser.wait_for("!document.body.hasAttribute('data-old') &&"
                                             " !!document.querySelector('.messages li')", 30), browser.evaluate(HTML))
            self.assertEqual(browser.evaluate("document.querySelector('.messages li').textContent"),
                             "Firmware has been updated. It will take effect after reboot.")
            self.assertEqual(len(agent.journal_calls("zem_load_flash")), 1)
            self.assertNotIn("func=", browser.evaluate("location.search"))
            for _ in range(2):
                reloaded()
                self.assertTrue(browser.evaluate("!!document.querySelector('form.UpgradeFirmware')"))
                self.assertEqual(browser.evaluate("document.querySelectorAll('.messages li').length"), 0)
            self.assertEqual(len(agent.journal_calls("zem_load_flash")), 1)

            # 2. Initialize names the array and, declined, sends nothing.
            shown = agent.zemsim("show").stdout
            self.assertTrue(browser.open_array_page() and browser.evaluate("!!%s" % ROW), browser.evaluate(HTML))
            before = len(agent.journal())
            question = confirmed("#arr_1000002 form[data-op=Initialize] input[type=submit]", False)
            self.assertIn("Data", question)
            self.assertIn("lost", question)
            self.assertTrue(browser.evaluate("document.body.hasAttribute('data-old')"))
            self.assertEqual([l for l in agent.journal()[before:] if l.startswith(CHANGING_CALLS)], [])
            self.assertEqual(agent.zemsim("show").stdout, shown)
            self.assertEqual(agent.stop(), 0)


if __name__ == "__main__":
    zemtest.main()
