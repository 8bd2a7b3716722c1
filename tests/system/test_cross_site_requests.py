"""Requests that other web sites make a browser send: a command posted by a
page of another site, a picture whose address is a command, and a name of
another site pointed at this machine (DNS rebinding) are refused with a
plain page and change nothing; the console's own names and its own pages
keep working, and its pages forbid framing and the Referer."""

import re
import unittest

import console
import zemtest

DATA = 0x1000002


class CrossSiteRequests(unittest.TestCase):
    def test_commands_from_other_sites_and_foreign_host_names_are_refused(self):
        env = {"ZEM_INITIAL_PASSWORD": console.PASSWORD, "ZEM_HOST_NAMES": "raid.example, Console.Test"}
        with zemtest.Agent(env=env) as agent:
            agent.edit_hardware(lambda m: m.update(rate=0))
            agent.start()
            self.assertTrue(agent.wait_listening(), agent.stderr())
            port = agent.port
            own = "http://127.0.0.1:%d" % port

            def ask(path, data=None, headers=()):
                options = ["-i"]
                for h in headers:
                    options += ["-H", h]
                raw = zemtest.curl(port, path, data, options)
                head, _, body = raw.partition(b"\r\n\r\n")
                return head.decode("latin-1"), body

            sid = console.Console(agent, start=False).sid

            def name():
                return re.search(r'^array %x .*name="([^"]*)"' % DATA, agent.zemsim("show").stdout, re.M).group(1)

            rename = "func=Rename&devid=arr_%x&userid=%s&newname=" % (DATA, sid)
            refused = [
                ("a form posted by another site", "/0/arrman.cgi", rename + "Evil1",
                 ["Origin: http://evil.example"]),
                ("a form of another port", "/0/arrman.cgi", rename + "Evil2", ["Origin: http://127.0.0.1:1"]),
                ("a picture of another site", "/0/arrman.cgi?" + rename + "Evil3", None,
                 ["Referer: http://evil.example/page.html"]),
                ("a rebound name", "/0/arrman.cgi", rename + "Evil4",
                 ["Host: rebind.evil.example:%d" % port, "Origin: http://rebind.evil.example:%d" % port]),
                ("a page under a rebound name", "/0/global.cgi?userid=" + sid, None,
                 ["Host: rebind.evil.example:%d" % port]),
                ("a stylesheet under a rebound name", "/0/common.xsl", None, ["Host: rebind.evil.example"]),
                # A page of another site that sends no Referer posts with an
                # origin of null, as the console's own pages do; the
                # browser's fetch metadata still names it.
                ("a form of another site posting as null", "/0/arrman.cgi", rename + "Evil5",
                 ["Origin: null", "Sec-Fetch-Site: cross-site"]),
                ("a form of another port posting as null", "/0/arrman.cgi", rename + "Evil6",
                 ["Origin: null", "Sec-Fetch-Site: same-site"]),
            ]
            for what, path, data, headers in refused:
                with self.subTest(what):
                    head, body = ask(path, data, headers)
                    self.assertTrue(head.startswith("HTTP/1.0 403 Forbidden"), head)
                    self.assertIn(b"This request is refused", body)
                    self.assertNotIn(b"session_id", body)
                    self.assertEqual(name(), "Data")

            served = [
                ("its own origin", rename + "Own1", ["Origin: " + own]),
                ("an origin of null and no Referer", rename + "Own2", ["Origin: null"]),
                ("a form of its own page posting as null", rename + "Own7",
                 ["Origin: null", "Sec-Fetch-Site: same-origin"]),
                ("an address the user typed", rename + "Own8", ["Sec-Fetch-Site: none"]),
                ("no Origin, its own Referer", rename + "Own3", ["Referer: %s/0/arrman.cgi?userid=%s" % (own, sid)]),
                ("localhost", rename + "Own4", ["Host: localhost:%d" % port,
                                                "Origin: http://localhost:%d" % port]),
                ("a name of ZEM_HOST_NAMES", rename + "Own5", ["Host: console.test:%d" % port,
                                                               "Origin: http://console.test:%d" % port]),
                ("an IPv6 address", rename + "Own6", ["Host: [::1]:%d" % port]),
            ]
            for what, data, headers in served:
                with self.subTest(what):
                    head, body = ask("/0/arrman.cgi", data, headers)
                    self.assertTrue(head.startswith("HTTP/1.0 200 OK"), head)
                    self.assertEqual(name(), data.rsplit("=", 1)[1])
                    head += "\r\n"
                    self.assertIn("\r\nReferrer-Policy: no-referrer\r\n", head)
                    self.assertIn("\r\nX-Frame-Options: DENY\r\n", head)
            self.assertEqual(agent.stop(), 0)


if __name__ == "__main__":
    zemtest.main()
