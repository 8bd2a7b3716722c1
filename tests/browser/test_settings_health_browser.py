"""The settings and disk-health pages in a real browser (Debian's headless
chromium), logged in through the rendered form, each change made through
its own form: the audible alarm off (a spin-down time that is no byte of
minutes refused, nothing changed), a mail server, the user's password
(then a log-out and a log-in with it), the temperature threshold, and an
ATA disk's S.M.A.R.T. switched off. Screenshots stay in the build tree."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cdp  # noqa: E402
import zemtest  # noqa: E402

PASSWORD = "Browser-Pass-6"
NEW_PASSWORD = "Browser-Next-7"


def html(browser):
    return browser.evaluate("document.documentElement.outerHTML")


class SettingsAndHealth(unittest.TestCase):
    @cdp.needs_chromium
    def test_changes_through_the_rendered_forms(self):
        with cdp.console(self, PASSWORD) as (agent, browser):
            self.assertTrue(browser.log_in(agent.port, "RAID", PASSWORD), html(browser))

            def fill(fields):
                browser.evaluate("".join("document.getElementById(%r).value=%r;" % kv for kv in fields.items())
                                 + "true")

            def submit(button, done):
                browser.evaluate("document.getElementById(%r).click(); true" % button)
                self.assertTrue(browser.wait_for(done), html(browser))

            # Settings: the alarm off.
            browser.evaluate("document.querySelector('nav a[href^=\"setting.cgi\"]').click(); true")
            self.assertTrue(browser.wait_for("!!document.getElementById('setsys')"), html(browser))
            fill({"alarm": "1"})
            submit("setsys", "document.readyState == 'complete' && !!document.getElementById('alarm') && "
                             "document.getElementById('alarm').value == '1' && "
                             "document.querySelector('#alarm option[selected]').value == '1'")
            self.assertIn("alarm=muted", agent.show_line("controller 0 "))

            # A spin-down time that is no number of minutes the byte holds
            # changes nothing, the alarm given with it neither.
            for minutes in ("-3", "300", "x"):
                fill({"alarm": "0", "MAID": minutes})
                submit("setsys", "!!document.querySelector('.messages li.error')")
                self.assertEqual(browser.evaluate("document.querySelector('.messages li.error').textContent"),
                                 "Parameter error.")
                controller = agent.show_line("controller 0 ")
                self.assertIn('alarm=muted', controller)
                self.assertIn('"Spindown Idle Disk (minutes)"=0', controller)
                self.assertEqual(browser.evaluate("document.getElementById('MAID').value"), "0")

            # A mail server.
            fill({"smtpadd": "mail.example.test", "fromadd": "raid@example.test", "smtpport": "2525",
                  "lognamedd": "mailer", "passdd": "Mail-Secret-1"})
            submit("savesmtp", "!!document.getElementById('smtpadd') && "
                               "document.getElementById('smtpadd').getAttribute('value') == 'mail.example.test'")
            self.assertEqual(browser.evaluate("document.getElementById('smtpport').value"), "2525")
            with open(agent.data_file("zemmailset.dat"), "rb") as f:
                data = f.read()
            self.assertTrue(data.startswith(b"mail.example.test\0"))
            self.assertNotIn(b"Mail-Secret-1", data)
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "settings_page.png"))

            # The password, then out and in again with it.
            fill({"password": NEW_PASSWORD, "confirm": NEW_PASSWORD})
            submit("changepassword", "!!document.querySelector('.messages li.info') && "
                                     "document.querySelector('.messages li.info').textContent")
            self.assertEqual(browser.evaluate("document.querySelector('.messages li.info').textContent"),
                             "Password has been changed.")
            browser.evaluate("document.querySelector('nav a.logout').click(); true")
            self.assertTrue(browser.wait_for("!!document.querySelector('form#login input[name=pwd]')"))
            self.assertTrue(browser.log_in(agent.port, "RAID", NEW_PASSWORD), html(browser))

            # Disk health: the threshold.
            browser.evaluate("document.querySelector('nav a[href^=\"dkw.cgi\"]').click(); true")
            self.assertTrue(browser.wait_for("!!document.getElementById('setthreshold')"), html(browser))
            fill({"temhold": "120"})
            submit("setthreshold", "!!document.getElementById('temhold') && "
                                   "document.getElementById('temhold').getAttribute('value') == '120'")
            self.assertEqual(agent.drvsvr()["Hddtempthreshold"]["Value"], "120")

            # An ATA disk's S.M.A.R.T. off.
            enable = "document.querySelector('#disk_10001 td.enable')"
            self.assertEqual(browser.evaluate("%s.textContent" % enable), "Enabled")
            browser.evaluate("document.querySelector('#disk_10001 form.EnableSmart input[type=submit]')"
                             ".click(); true")
            self.assertTrue(browser.wait_for("!!%s && %s.textContent == 'Disabled'" % (enable, enable)),
                            html(browser))
            self.assertTrue(re.search(r" smart=off ", agent.show_line("disk 10001 ")))
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "disk_health_page.png"))
            self.assertEqual(agent.stop(), 0)


if __name__ == "__main__":
    zemtest.main()
