"""Every page of the navigation in a real browser, as the server renders
it: headless chromium logs in and follows each link of the navigation in
turn; each page shows with its own link marked, no stylesheet is left to the
browser (no XSLT deprecation warning), and nothing covers the title bar or
the links. With ZEM_RENDER=browser the same checks see the browser's own
rendering and its warning over the page."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cdp  # noqa: E402
import zemtest  # noqa: E402

PASSWORD = "Browser-Pages-5"

# The navigation's links, in its order; a page that lands is one more row.
NAVIGATION = ["Overview", "Arrays", "Devices", "Spare Pool", "Recover", "Disk Health", "Enclosures", "Events", "Tasks", "Settings"]


def follow(browser, label):
    """Clicks the navigation link; true once its page shows it as current."""
    browser.evaluate("Array.from(document.querySelectorAll('nav a')).find(a => a.textContent == %r).click(); true"
                     % label)
    return bool(browser.wait_for("(document.querySelector('nav a.current') || {}).textContent == %r" % label))


class BrowserEveryPage(unittest.TestCase):
    @cdp.needs_chromium
    def test_every_page_is_rendered_by_the_server(self):
        # The enclosure page draws its gauges into the web root: a copy.
        with cdp.console(self, PASSWORD, own_webroot=True) as (agent, browser):
            self.assertTrue(browser.log_in(agent.port, "RAID", PASSWORD),
                            browser.evaluate("document.documentElement.outerHTML"))
            for label in NAVIGATION:
                with self.subTest(page=label):
                    self.assertTrue(follow(browser, label), browser.evaluate("document.documentElement.outerHTML"))
                    self.assertEqual(browser.covered_navigation(), [])
                    browser.screenshot(os.path.join(cdp.ARTIFACTS, "page_%s.png" % label.lower().replace(" ", "_")))
            self.assertEqual(agent.stop(), 0)

    @cdp.needs_chromium
    def test_the_checks_see_the_browsers_own_rendering(self):
        os.makedirs(cdp.ARTIFACTS, exist_ok=True)
        env = {"ZEM_INITIAL_PASSWORD": PASSWORD, "ZEM_RENDER": "browser"}
        with zemtest.Agent(env=env) as agent, cdp.Browser() as browser:
            agent.start()
            self.assertTrue(agent.wait_listening())
            self.assertTrue(browser.log_in(agent.port, "RAID", PASSWORD))
            self.assertTrue(follow(browser, "Arrays"))
            self.assertNotEqual(browser.xslt_deprecations(), [])
            title = browser.evaluate("document.querySelector('.bar h1').textContent")
            self.assertIn(title, browser.covered_navigation())
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "page_browser_rendered.png"))


if __name__ == "__main__":
    zemtest.main()
