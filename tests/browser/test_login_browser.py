"""A real browser logs in to the console: headless chromium opens the
server's root, fills the login form rendered from login.xsl, and lands on
the page rendered from global.xsl. The screenshot stays in the build tree."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cdp  # noqa: E402
import zemtest  # noqa: E402

PASSWORD = "Browser-Pass-7"


class BrowserLogin(unittest.TestCase):
    @cdp.needs_chromium
    def test_login_through_the_rendered_form(self):
        with cdp.console(self, PASSWORD) as (agent, browser):
            base = "http://127.0.0.1:%d" % agent.port

            browser.navigate(base + "/")
            self.assertTrue(browser.wait_for("!!document.querySelector('form#login input[name=pwd]')"),
                            browser.evaluate("document.documentElement.outerHTML"))
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "login_form.png"))
            self.assertEqual(browser.evaluate("document.querySelector('form#login').method"), "post")

            # A wrong password comes back with the message on the form.
            browser.evaluate("document.getElementById('user').value='RAID';"
                             "document.getElementById('pwd').value='nope';"
                             "document.getElementById('submit').click(); true")
            self.assertTrue(browser.wait_for("!!document.querySelector('.messages li.error')"))

            browser.evaluate("document.getElementById('user').value='RAID';"
                             "document.getElementById('pwd').value=%r;"
                             "document.getElementById('submit').click(); true" % PASSWORD)
            landed = browser.wait_for("document.getElementById('landing') && location.href")
            self.assertTrue(landed, browser.evaluate("location.href + document.documentElement.outerHTML"))
            self.assertRegex(landed, r"/0/global\.cgi\?userid=RAID_[0-9a-f]{32}$")
            sid = landed.split("userid=")[1]
            self.assertEqual(browser.evaluate("document.getElementById('account').textContent"), "RAID")
            hrefs = browser.evaluate("Array.from(document.querySelectorAll('a')).map(a => a.href)")
            self.assertGreaterEqual(len(hrefs), 10)
            for href in hrefs:
                self.assertIn("userid=" + sid, href)
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "landing_page.png"))

            # Logging out through the navigation ends the session.
            browser.evaluate("document.querySelector('a.logout').click(); true")
            self.assertTrue(browser.wait_for("!!document.querySelector('form#login')"))
            self.assertEqual(agent.stop(), 0)


if __name__ == "__main__":
    zemtest.main()
