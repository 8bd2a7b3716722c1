"""event.cgi and ajaxgetevent.cgi as a whole process: hand-written event logs
in both line forms read page by page, the clear command with and without
its right, the AJAX flag after a device event, and how long a time-mode
page over a full log takes."""

import os
import statistics
import time
import unittest

import console
import zemtest

OLD = (2008, 5, 21, 9, 3, 7)


class EventPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD})
        cls.console = console.Console(cls.agent)
        cls.no_clear = cls.console.add_user("noclear", 0xFF7FFFFF)

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()

    def events(self, page):
        count = int(page.xpath("count(/zem_morvane_page/events/event)") or 0)
        return [page.xpath("string(/zem_morvane_page/events/event[%d]/des)" % (i + 1)) for i in range(count)]

    def test_page_mode(self):
        def log(count, older_form):
            return [console.log_line(OLD, "event %d" % i, older_form=older_form) for i in range(count)]

        # (log lines, older form, NextPageNum, listed texts, tail)
        newest30 = ["event %d" % i for i in range(29, -1, -1)]
        newest31 = ["event %d" % i for i in range(30, 0, -1)]
        cases = [
            (30, False, None, newest30, "1"),
            (30, True, "0", newest30, "1"),
            (31, True, "0", newest31, ""),
            (31, False, "1", ["event 0"], "1"),
            (31, False, "2", [], "1"),
            (31, False, "-1", [], "1"),
            (31, False, "abc", newest31, ""),
            # 30p beyond the int range, and beyond 64 bits.
            (31, False, "71582789", [], "1"),
            (31, False, "99999999999999999999", [], "1"),
            (0, False, "0", [], "1"),
        ]
        for count, older_form, number, texts, tail in cases:
            with self.subTest(count=count, older_form=older_form, page=number):
                console.write_log(self.agent, log(count, older_form))
                params = {} if number is None else {"NextPageNum": number}
                page = self.console.get("event.cgi", **params)
                self.assertEqual(page.stylesheet(), "event.xsl")
                self.assertEqual(self.events(page), texts)
                self.assertEqual(page.xpath("string(/zem_morvane_page/events/@tail)"), tail)
                self.assertRegex(page.xpath("string(/zem_morvane_page/servertime)"), r"^\d+$")
                self.assertEqual(page.xpath("count(/zem_morvane_page/adapters)"), "1")
                if texts:
                    self.assertEqual(page.xpath("string(//event[1]/time)"), "2008/5/21 9:3:7")
                    self.assertEqual(page.xpath("string(//event[1]/type)"), "I")
                html = page.render()
                self.assertIn("ClearEvent", html)
                shown = int(page.xpath("string(/zem_morvane_page/events/@page)"))
                self.assertEqual("NextPageNum=%d" % (shown + 1) in html, tail == "")

    def test_clear_event_needs_its_right(self):
        path = console.write_log(self.agent, [console.log_line(OLD, "kept")])
        page = self.console.get("event.cgi", self.no_clear, post=True, func="ClearEvent")
        self.assertEqual(page.messages(), [("error", "Insufficient privilege!")])
        self.assertEqual(self.events(page), ["kept"])
        self.assertTrue(os.path.exists(path))

        page = self.console.get("event.cgi", post=True, func="ClearEvent")
        self.assertEqual(page.messages(), [])
        self.assertEqual(self.events(page), [])
        self.assertFalse(os.path.exists(path))

    def test_one_device_event_is_announced_once(self):
        def poll(**params):
            page = self.console.get("ajaxgetevent.cgi", **params)
            self.assertEqual(page.stylesheet(), None)
            self.assertEqual(page.xpath("count(/zem_morvane_page/adapters | /zem_morvane_page/support)"), "0")
            return page.xpath("string(/zem_morvane_page/event_id)")

        poll()
        for params, answers in [({}, ["1", "0"]), ({"func": "ajaxgetevent.cgi"}, ["0", "0"])]:
            with self.subTest(params=params):
                lines = len(self.agent.event_log())
                self.assertEqual(self.agent.zemsim("event", 3, "10001").returncode, 0)
                self.assertTrue(zemtest.wait_until(lambda: len(self.agent.event_log()) > lines, 15))
                self.assertEqual([poll(**params), poll()], answers)

    def test_time_mode_over_a_full_log_is_quick(self):
        # Just under the trim size, so the next event is appended, not trimmed.
        line = console.log_line(OLD, "an old event " + "x" * 60)
        lines = [line] * ((0x100000 - 4096) // len(line))
        console.write_log(self.agent, lines)
        before = len(self.agent.event_log())
        self.assertEqual(self.agent.zemsim("event", 3, "10002").returncode, 0)
        self.assertTrue(zemtest.wait_until(lambda: len(self.agent.event_log()) > before, 15))
        self.assertGreater(os.path.getsize(self.agent.data_file("zem_zemraid.log")), 0xF0000)

        # The ring's oldest event is newer than an hour ago: the page walks
        # the whole log. What the page costs is the processor time ctlagent
        # spends on it: the time until the answer also holds the starts of
        # curl and xmllint, and grows with every other program the machine runs.
        since = int(self.console.get("event.cgi").xpath("string(//servertime)")) - 3600
        pages = 9
        took = []
        cpu = self.agent.cpu_seconds()
        for _ in range(pages):
            start = time.monotonic()
            page = self.console.get("event.cgi", time=since)
            took.append(time.monotonic() - start)
        cpu = (self.agent.cpu_seconds() - cpu) / pages
        listed = self.events(page)
        self.assertTrue(listed and all("old event" not in text for text in listed), listed)
        bound = 0.100 * (zemtest.SANITIZER_SLOWDOWN if zemtest.sanitized() else 1)
        print("time-mode page over %d bytes: %.1f ms of processor time (bound %.0f ms), answered in %.1f ms" % (
            os.path.getsize(self.agent.data_file("zem_zemraid.log")), cpu * 1000, bound * 1000,
            statistics.median(took) * 1000))
        self.assertLess(cpu, bound)


if __name__ == "__main__":
    zemtest.main()
