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
ARTIFACTS = os.environ.get("ZEM_ARTIFACT_DIR") or os.path.join(zemtest.BIN_DIR, "..", "tests", "artifacts")


class BrowserLogin(unittest.TestCase):
    @unittest.skipUnless(os.access(cdp.CHROMIUM, os.X_OK), "chromium is not installed")
    def test_login_through_the_rendered_form(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        with zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": PASSWORD}) as agent, cdp.Browser() as browser:
            agent.start()
            self.assertTrue(agent.wait_listening())
            base = "http://127.0.0.1:%d" % agent.port

            browser.navigate(base + "/")
            self.assertTrue(browser.wait_for("!!document.querySelector('form#login input[name=pwd]')"),
                            browser.evaluate("document.documentElement.outerHTML"))
            browser.screenshot(os.path.join(ARTIFACTS, "login_form.png"))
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
            browser.screenshot(os.path.join(ARTIFACTS, "landing_page.png"))

            # Logging out through the navigation ends the session.
            browser.evaluate("document.querySelector('a.logout').click(); true")
            self.assertTrue(browser.wait_for("!!document.querySelector('form#login')"))
            self.assertEqual(agent.stop(), 0)


if __name__ == "__main__":
    zemtest.main()
