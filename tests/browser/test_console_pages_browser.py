"""The console's pages as a browser keeps them: every page renders in
standards mode, the Overview is titled so, the cache-policy box shows the
array's own policy, and two administrators with the event page open in two
sessions both see a disk failure within one poll."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cdp  # noqa: E402
import zemtest  # noqa: E402

PASSWORD = "Browser-Pages-4"
MIRROR_POLICY = "document.querySelector('#arr_1000001 form[data-op=CachePolicyV2] select[name=newcache]')"


class ConsolePages(unittest.TestCase):
    @cdp.needs_chromium
    def test_every_page_in_standards_mode_and_the_cache_box(self):
        with cdp.console(self, PASSWORD, own_webroot=True) as (agent, browser):
            browser.navigate("http://127.0.0.1:%d/" % agent.port)
            self.assertTrue(browser.wait_for("!!document.getElementById('login')"))
            self.assertEqual(browser.evaluate("document.compatMode"), "CSS1Compat")
            self.assertTrue(browser.log_in(agent.port, "RAID", PASSWORD),
                            browser.evaluate("document.documentElement.outerHTML"))
            self.assertEqual(browser.evaluate("document.title"), "Overview")
            self.assertEqual(browser.evaluate("document.querySelector('.bar h1').textContent"), "Overview")

            links = browser.evaluate("Array.from(document.querySelectorAll('nav a')).map(a => a.href)")
            self.assertTrue(links)
            create = "http://127.0.0.1:%d/0/arrman.cgi?func=ShowCreate&userid=%s" % (
                agent.port, browser.evaluate("new URLSearchParams(location.search).get('userid')"))
            for link in links + [create]:
                with self.subTest(link):
                    browser.evaluate("window.zemOld = 1; true")
                    browser.navigate(link)
                    self.assertTrue(browser.wait_for("window.zemOld === undefined && document.readyState == 'complete'"))
                    # The server renders every page: no page waits for a stylesheet.
                    self.assertTrue(browser.evaluate("!!document.querySelector('.bar')"),
                                    browser.evaluate("document.documentElement.outerHTML"))
                    self.assertEqual(browser.evaluate("document.compatMode"), "CSS1Compat",
                                     browser.evaluate("document.documentElement.outerHTML"))

            # The mirror's policy is write-back: the box shows it, not the
            # first policy on offer.
            self.assertTrue(browser.log_in(agent.port, "RAID", PASSWORD))
            self.assertTrue(browser.open_array_page())
            self.assertEqual(browser.evaluate("%s.value" % MIRROR_POLICY), "Write Back",
                             browser.evaluate("%s.outerHTML" % MIRROR_POLICY))
            self.assertEqual(agent.stop(), 0)

    @cdp.needs_chromium
    def test_two_event_pages_both_show_a_failure(self):
        with cdp.console(self, PASSWORD) as (agent, first), cdp.Browser() as second:
            rows = []
            for browser in (first, second):
                self.assertTrue(browser.log_in(agent.port, "RAID", PASSWORD),
                                browser.evaluate("document.documentElement.outerHTML"))
                browser.evaluate("document.querySelector('nav a[href^=\"event.cgi\"]').click(); true")
                self.assertTrue(browser.wait_for("!!document.getElementById('clearevents')"))
                rows.append(browser.evaluate("document.querySelectorAll('tr.event').length"))
            sessions = {b.evaluate("new URLSearchParams(location.search).get('userid')") for b in (first, second)}
            self.assertEqual(len(sessions), 2)

            self.assertEqual(agent.zemsim("fail", "10002").returncode, 0)
            self.assertTrue(zemtest.wait_until(agent.event_log, 20))
            # One poll is three seconds; the bound leaves room for a busy machine.
            for browser, before in zip((first, second), rows):
                self.assertTrue(browser.wait_for("Array.from(document.querySelectorAll('tr.event td.des'))"
                                                 ".some(td => td.textContent.indexOf('failed') >= 0)", 15),
                                browser.evaluate("document.documentElement.outerHTML"))
                self.assertGreater(browser.evaluate("document.querySelectorAll('tr.event').length"), before)
            self.assertEqual(agent.stop(), 0)


if __name__ == "__main__":
    zemtest.main()
