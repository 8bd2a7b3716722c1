"""The console's login road as a whole process: ctlagent on the simulated
machine with a known initial password, curl as the browser, xmllint and
xsltproc reading every page with the real stylesheets of the web root."""

import os
import re
import socket
import tempfile
import unittest

import zemtest

PASSWORD = "Init-Pass-42"
FAILED = ("Login failed. Make sure that CAPS Lock key is not accidently on, your account is not disabled, "
          "and your password is not expired.")
REFUSED = "Connection refused by the remote system."


class Page:
    """One answer of the console, read as a real XML parser reads it."""

    def __init__(self, raw, folder):
        head, _, self.body = raw.partition(b"\r\n\r\n")
        self.status = head.split(b"\r\n")[0].decode("latin-1")
        self.path, lint = zemtest.xml_file(self.body, folder)
        self.well_formed = lint.returncode == 0
        self.lint_error = lint.stderr

    def xpath(self, expression):
        return zemtest.xpath(self.path, expression)

    def stylesheet(self):
        instruction = self.xpath("string(/processing-instruction('xml-stylesheet'))")
        match = re.fullmatch(r'type="text/xsl" href="([^"]+)"', instruction.strip())
        return match and match.group(1)

    def render(self, stylesheet=None):
        """The page through the stylesheet it names (or another), as HTML text."""
        out = zemtest.xslt(stylesheet or self.stylesheet(), self.path)
        assert out.returncode == 0, out.stderr
        return out.stdout

    def session(self):
        return (self.xpath("count(/zem_morvane_page/session)"),
                self.xpath("string(/zem_morvane_page/*[last()][self::session]/login)"),
                self.xpath("string(/zem_morvane_page/session/session_id)"))

    def messages(self):
        count = int(self.xpath("count(//messages/message)") or 0)
        return [(self.xpath("string(//messages/message[%d]/@type)" % (i + 1)),
                 self.xpath("string(//messages/message[%d])" % (i + 1))) for i in range(count)]


class LoginRoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": PASSWORD})
        cls.agent.start()
        assert cls.agent.wait_listening(), cls.agent.stdout()
        cls.pages = tempfile.mkdtemp(dir=cls.agent.dir)
        cls.page_folder = os.path.join(cls.agent.windows_dir, "Temp")

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()

    def get(self, path, data=None, headers=()):
        options = ["-i"]
        for h in headers:
            options += ["-H", h]
        raw = zemtest.curl(self.agent.port, path, data, options)
        page = Page(raw, self.pages)
        self.assertEqual(page.status, "HTTP/1.0 200 OK", raw[:300])
        self.assertTrue(page.well_formed, page.lint_error + page.body.decode("latin-1"))
        self.assertNotIn(page.stylesheet(), (None, ""), page.body)
        self.assertEqual(self.page_files(), [], "nothing is left in the page folder")
        return page

    def page_files(self):
        try:
            return os.listdir(self.page_folder)
        except FileNotFoundError:
            return []

    def login(self, user="RAID", pwd=PASSWORD):
        return self.get("/0/login.cgi", "func=Auth&user=%s&pwd=%s" % (user, pwd))

    def test_login_session_logout(self):
        page = self.get("/0/arrman.cgi")
        self.assertEqual(page.session(), ("1", "no", "administrator"))
        self.assertIn(page.stylesheet(), ("login.xsl", "old_login.xsl"))
        html = page.render()
        self.assertRegex(html, r'<form[^>]*id="login"[^>]*method="post"[^>]*action="login.cgi"')
        self.assertIn('name="userid" value="administrator"', html)

        page = self.login(pwd="wrong")
        self.assertEqual(page.session(), ("1", "no", "administrator"))
        self.assertEqual(page.messages(), [("error", FAILED)])
        self.assertIn(FAILED, page.render())

        page = self.get("/0/login.cgi", "func=auth&user=RAID&pwd=" + PASSWORD)
        self.assertEqual(page.session(), ("1", "no", "administrator"))
        self.assertEqual(page.messages(), [])

        page = self.login()
        self.assertEqual(page.stylesheet(), "skip.xsl")
        self.assertEqual(page.xpath("string(//autoskip/name)"), "arrman.cgi")
        self.assertEqual(page.xpath("string(//autoskip/url)"), "/0/global.cgi")
        count, login, sid = page.session()
        self.assertEqual((count, login), ("1", "yes"))
        self.assertRegex(sid, r"^RAID_[0-9a-f]{32}$")
        self.assertIn('url=/0/global.cgi?userid=%s"' % sid, page.render())

        page = self.get("/0/arrman.cgi?userid=" + sid)
        self.assertEqual(page.session(), ("1", "yes", sid))

        page = self.get("/0/global.cgi?userid=" + sid)
        self.assertEqual(page.session(), ("1", "yes", sid))
        html = page.render()
        self.assertIn('id="landing"', html)
        for target in ("arrman.cgi", "devman.cgi", "spareman.cgi", "event.cgi", "task.cgi", "setting.cgi",
                       "baymon.cgi", "dkw.cgi", "recman.cgi"):
            self.assertIn('href="%s?userid=%s"' % (target, sid), html)
        self.assertIn('href="login.cgi?func=Logout&amp;userid=%s"' % sid, html)
        for href in re.findall(r'href="([^"]+)"', html):
            # The icon is a static picture, no page of the session.
            if href != "favicon.png":
                self.assertIn("userid=" + sid, href)
        # Controllers of the older interface level get the same pages.
        for name in ("global.xsl", "login.xsl"):
            self.assertEqual(page.render("old_" + name), page.render(name))

        page = self.get("/0/login.cgi?func=Logout&userid=" + sid)
        self.assertEqual(page.session(), ("1", "no", sid))
        page = self.get("/0/arrman.cgi?userid=" + sid)
        self.assertEqual(page.session(), ("1", "no", sid))
        self.assertEqual(page.messages(), [], "an ended session is no time-out")
        self.assertIn(page.stylesheet(), ("login.xsl", "old_login.xsl"))

    def test_seventeenth_session_is_refused(self):
        self.get("/0/arrman.cgi")  # settle: other cases' sessions may be live
        ids = []
        refused = None
        for _ in range(17):
            page = self.login()
            if page.session()[1] == "yes":
                ids.append(page.session()[2])
            else:
                refused = page
                break
        self.assertIsNotNone(refused)
        self.assertEqual(refused.messages(), [("error", REFUSED)])
        self.assertEqual(refused.session(), ("1", "no", "administrator"))
        for sid in ids:
            self.assertEqual(self.get("/0/arrman.cgi?userid=" + sid).session()[1], "yes")
        # Once one is ended, the next login gets its place.
        self.get("/0/login.cgi?func=Logout&userid=" + ids[0])
        page = self.login()
        self.assertEqual(page.session()[1], "yes")
        for sid in ids[1:] + [page.session()[2]]:
            self.get("/0/login.cgi?func=Logout&userid=" + sid)

    def test_outside_text_never_breaks_a_page(self):
        hostile = "%01%02%1b%7f%ff%fe%c3%28%26%23x1%3b%3c%2fsession%3e"
        for path in ("/0/arrman.cgi?userid=" + hostile,
                     "/0/login.cgi?func=Logout&userid=" + hostile,
                     "/0/global.cgi?userid=x%00y"):
            page = self.get(path)
            self.assertEqual(page.xpath("count(/zem_morvane_page/session)"), "1")
        page = self.login(user="%01%ff<x>", pwd="%1b")
        self.assertEqual(page.messages(), [("error", FAILED)])
        # A Host header with control characters, straight over a socket.
        with socket.create_connection(("127.0.0.1", self.agent.port), timeout=10) as s:
            s.sendall(b"GET /0/arrman.cgi HTTP/1.0\r\nHost: a\x01b\x1b\xff\r\n\r\n")
            raw = b""
            while chunk := s.recv(65536):
                raw += chunk
        page = Page(raw, self.pages)
        self.assertTrue(page.well_formed, page.lint_error)

    def test_a_client_that_leaves_early_leaves_nothing_behind(self):
        sid = self.login().session()[2]
        for _ in range(5):
            s = socket.create_connection(("127.0.0.1", self.agent.port), timeout=10)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            s.sendall(b"GET /0/arrman.cgi?userid=" + sid.encode() + b" HTTP/1.0\r\n\r\n")
            s.close()
        page = self.get("/0/arrman.cgi?userid=" + sid)
        self.assertEqual(page.session()[1], "yes")
        self.assertEqual(self.page_files(), [])
        self.get("/0/login.cgi?func=Logout&userid=" + sid)


if __name__ == "__main__":
    zemtest.main()
