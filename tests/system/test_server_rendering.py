"""The pages a browser asks for as HTML, rendered by ctlagent itself: for
every page of the navigation and the forms, the HTML answered with
"Accept: text/html" is exactly what xsltproc makes of the XML that the same
page answers in the same session to "Accept: application/xml". Every other
caller gets the XML; ZEM_RENDER=browser gives the XML to everyone; a broken
stylesheet gives the XML and one console line; a stylesheet may read
nothing outside the web root's xsl/ folder."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import console  # noqa: E402
import zemtest  # noqa: E402
from test_login import Page  # noqa: E402

HTML = "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8"
XML = "application/xml"
DATA = "arr_1000002"  # the default machine's data array

# Every page the navigation links, then the forms: page, parameters, the
# stylesheet it names. A page that lands later is one more row. The forms
# need the machine of setUpClass: a disk waiting for initialisation.
PAGES = [
    ("global.cgi", {}, "global.xsl"),
    ("arrman.cgi", {}, "en_arrman.xsl"),
    ("devman.cgi", {}, "en_devman.xsl"),
    ("spareman.cgi", {}, "spareman.xsl"),
    ("recman.cgi", {}, "recman.xsl"),
    ("dkw.cgi", {}, "dkw.xsl"),
    ("baymon.cgi", {}, "baymon.xsl"),
    ("event.cgi", {}, "event.xsl"),
    ("task.cgi", {}, "task.xsl"),
    ("setting.cgi", {}, "setting.xsl"),
    ("arrman.cgi", {"func": "ShowCreate"}, "createarray.xsl"),
    ("arrman.cgi", {"func": "ShowTransform", "devid": DATA, "targettype": "RAID 5"}, "createtransform.xsl"),
    ("devman.cgi", {"func": "ShowInitDisks"}, "initdisks.xsl"),
]
# Once a member of the data array failed: the add-disk form.
DEGRADED_PAGES = [
    ("arrman.cgi", {"func": "ShowAddDisk", "devid": DATA}, "adddisk.xsl"),
]


def machine(m):
    """Background work stands still (both answers of a page see the same
    machine), a free disk waits for initialisation, and the spare is a free
    disk, so that a failed member waits for a disk to be added."""
    m["rate"] = 0
    port = zemtest.Agent.our_port(m)
    next(d for d in port["disks"] if d["id"] == 0x10002)["uninitialized"] = True
    next(d for d in port["disks"] if d["id"] == 0x10005)["spare"] = False


class Answer:
    def __init__(self, raw):
        head, _, self.body = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.status = lines[0]
        self.headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(": ")
            self.headers[name.lower()] = value


def ask(port, path, accept, data=None, method=None):
    options = ["-i", "-H", "Accept: " + accept]
    if method:
        options += ["-X", method]
    return Answer(zemtest.curl(port, path, data, options, max_time=20))


def xsltproc(folder, xml, stylesheet):
    """xsltproc's HTML for the XML bytes with the stylesheet of folder. The
    XML is kept apart from the stylesheets: the build's folder is shared by
    tests that copy it whole."""
    fd, path = tempfile.mkstemp(suffix=".xml")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(xml)
        out = subprocess.run(["xsltproc", os.path.join(folder, stylesheet), path], capture_output=True)
    finally:
        os.unlink(path)
    assert out.returncode == 0, out.stderr
    return out.stdout


def stylesheet_of(xml, folder):
    return Page(b"\r\n\r\n" + xml, folder).stylesheet()


class RenderedPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The enclosure page draws its gauges into the web root: a copy.
        cls.agent = zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD}, own_webroot=True)
        cls.agent.edit_hardware(machine)
        cls.console = console.Console(cls.agent)
        cls.xsl = zemtest.XSL_DIR

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()

    def path(self, name, params):
        return "/0/%s?%s" % (name, urllib.parse.urlencode(dict(params, userid=self.console.sid)))

    def assert_rendered(self, html, xml, named=None):
        """html is the rendered form of the XML answer xml (whose stylesheet
        is named, when given)."""
        self.assertEqual(xml.status, "HTTP/1.0 200 OK")
        self.assertEqual(xml.headers.get("content-type"), "application/xml")
        self.assertNotIn("vary", xml.headers)
        stylesheet = stylesheet_of(xml.body, self.agent.dir)
        self.assertTrue(stylesheet, xml.body[:300])
        if named:
            self.assertEqual(stylesheet, named, xml.body[:600])
        self.assertEqual(html.status, "HTTP/1.0 200 OK")
        self.assertEqual(html.headers.get("content-type"), "text/html; charset=UTF-8")
        self.assertEqual(html.headers.get("vary"), "Accept")
        self.assertEqual(int(html.headers["content-length"]), len(html.body))
        expected = xsltproc(self.xsl, xml.body, stylesheet)
        self.assertEqual(html.body.decode("utf-8"), expected.decode("utf-8"))

    def assert_pages(self, pages):
        for name, params, stylesheet in pages:
            with self.subTest(page=name, **params):
                path = self.path(name, params)
                # A page that shows the server's clock differs when its two
                # answers fall on either side of a second: asked again, the
                # pair falls within one.
                for _ in range(3):
                    html = ask(self.agent.port, path, HTML)
                    xml = ask(self.agent.port, path, XML)
                    named = stylesheet_of(xml.body, self.agent.dir)
                    if not named or html.body == xsltproc(self.xsl, xml.body, named):
                        break
                self.assert_rendered(html, xml, stylesheet)

    def test_every_page_and_form_is_what_xsltproc_makes_of_its_xml(self):
        self.assert_pages(PAGES)
        self.assertEqual(self.agent.zemsim("fail", "10007").returncode, 0)
        zemtest.wait_for(lambda: "AddDiskToArray" in self.console.get("arrman.cgi").body.decode("latin-1"), 20,
                         "the failed member on the array page")
        self.assert_pages(DEGRADED_PAGES)

    def test_the_login_road_is_rendered(self):
        # The login form, a refused login, an unknown session's login page,
        # and the page that forwards into the console after a login.
        cases = [
            ("/0/", None),
            ("/0/login.cgi", "func=Auth&user=RAID&pwd=wrong"),
            ("/0/arrman.cgi?userid=RAID_00000000000000000000000000000000", None),
        ]
        for path, form in cases:
            with self.subTest(path=path, form=form):
                self.assert_rendered(ask(self.agent.port, path, HTML, form), ask(self.agent.port, path, XML, form))
        form = "func=Auth&user=RAID&pwd=" + console.PASSWORD
        forward = ask(self.agent.port, "/0/login.cgi", HTML, form)
        self.assertEqual(forward.headers.get("content-type"), "text/html; charset=UTF-8")
        self.assertIn(b"/0/global.cgi", forward.body)

    def test_other_callers_get_the_xml(self):
        path = self.path("arrman.cgi", {})
        xml = ask(self.agent.port, path, XML).body
        for accept in ["*/*", "application/xml", "text/html;q=0", "text/plain, application/json"]:
            with self.subTest(accept=accept):
                answer = ask(self.agent.port, path, accept)
                self.assertEqual(answer.headers.get("content-type"), "application/xml")
                self.assertEqual(answer.body, xml)
        # The event poll's page names no stylesheet; the stylesheets are files.
        poll = ask(self.agent.port, self.path("ajaxgetevent.cgi", {"NextPageNum": 1}), HTML)
        self.assertEqual(poll.headers.get("content-type"), "application/xml")
        sheet = ask(self.agent.port, "/0/arrman.xsl", HTML)
        self.assertEqual(sheet.headers.get("content-type"), "application/xml")
        with open(os.path.join(self.xsl, "arrman.xsl"), "rb") as f:
            self.assertEqual(sheet.body, f.read())

    def test_keep_alive_and_head_behave_as_before(self):
        path = self.path("global.cgi", {})
        request = ("GET %s HTTP/1.0\r\nAccept: text/html\r\nConnection: Keep-Alive\r\n\r\n" % path).encode()
        with socket.create_connection(("127.0.0.1", self.agent.port), timeout=20) as s:
            for _ in range(2):
                s.sendall(request)
                answer = read_answer(s)
                self.assertEqual(answer.headers.get("connection"), "Keep-Alive")
                self.assertEqual(answer.headers.get("content-type"), "text/html; charset=UTF-8")
                self.assertTrue(answer.body.startswith(b"<"), answer.body[:100])
        head = ask(self.agent.port, path, HTML, method="HEAD")
        self.assertEqual(head.status, "HTTP/1.0 501 Not Implemented")


def read_answer(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        assert chunk, data
        data += chunk
    answer = Answer(data)
    length = int(answer.headers["content-length"])
    while len(answer.body) < length:
        chunk = sock.recv(65536)
        assert chunk
        answer.body += chunk
    return answer


class RenderingSettings(unittest.TestCase):
    def start(self, env=None, webroot=None):
        agent = zemtest.Agent(env=dict({"ZEM_INITIAL_PASSWORD": console.PASSWORD}, **(env or {})),
                              own_webroot=webroot is not None)
        self.addCleanup(agent.close)
        if webroot:
            webroot(os.path.join(agent.bin_dir, "webguiroot", "xsl"))
        c = console.Console(agent)
        return agent, c

    def test_browser_rendering_answers_the_xml_to_everyone(self):
        agent, c = self.start({"ZEM_RENDER": "browser"})
        for path in ["/0/", "/0/global.cgi?userid=" + c.sid, "/0/arrman.cgi?userid=" + c.sid]:
            with self.subTest(path=path):
                html = ask(agent.port, path, HTML)
                xml = ask(agent.port, path, XML)
                self.assertEqual(html.headers.get("content-type"), "application/xml")
                self.assertNotIn("vary", html.headers)
                self.assertEqual(len(html.body), len(xml.body))
                self.assertTrue(html.body.startswith(b"<?xml"))

    def test_a_broken_stylesheet_gives_the_xml_and_one_console_line(self):
        def webroot(xsl):
            with open(os.path.join(xsl, "global.xsl"), "ab") as f:
                f.write(b"<unclosed")
        agent, c = self.start(webroot=webroot)
        xsl = os.path.join(agent.bin_dir, "webguiroot", "xsl")
        path = "/0/global.cgi?userid=" + c.sid
        for _ in range(3):
            answer = ask(agent.port, path, HTML)
            self.assertEqual(answer.headers.get("content-type"), "application/xml")
            self.assertTrue(answer.body.startswith(b"<?xml"))
        lines = [line for line in agent.stdout().splitlines() if "global.xsl" in line]
        self.assertEqual(len(lines), 1, agent.stdout())
        # Other pages still render, and the mended stylesheet is read again.
        self.assertEqual(ask(agent.port, "/0/arrman.cgi?userid=" + c.sid, HTML).headers.get("content-type"),
                         "text/html; charset=UTF-8")
        shutil.copy(os.path.join(zemtest.XSL_DIR, "global.xsl"), os.path.join(xsl, "global.xsl"))
        answer = ask(agent.port, path, HTML)
        self.assertEqual(answer.headers.get("content-type"), "text/html; charset=UTF-8")
        self.assertIn(b'id="landing"', answer.body)

    def test_a_stylesheet_reads_and_writes_nothing_outside_its_folder(self):
        secret = tempfile.NamedTemporaryFile(suffix=".xml", delete=False)
        secret.write(b"<secret>outside-the-web-root</secret>")
        secret.close()
        self.addCleanup(os.unlink, secret.name)
        written = secret.name + ".written"
        # Should the stylesheet write after all, its file goes too.
        self.addCleanup(lambda: os.path.exists(written) and os.unlink(written))
        head = """<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:exsl="http://exslt.org/common" extension-element-prefixes="exsl">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/"><html><body>"""
        tail = "</body></html></xsl:template></xsl:stylesheet>"
        own = """<p id="own"><xsl:value-of select="name(document('common.xsl')/*)"/></p>"""
        reads = """
      <p id="passwd"><xsl:value-of select="document('/etc/passwd')"/></p>
      <p id="secret"><xsl:value-of select="document('%s')"/></p>
      <p id="file"><xsl:value-of select="document('file://%s')"/></p>
      <p id="up"><xsl:value-of select="document('../../../../../../../../../..%s')"/></p>""" % ((secret.name,) * 3)
        write = '<exsl:document href="%s" method="text">written</exsl:document><p>after</p>' % written

        def webroot(xsl):
            for name, body in (("global.xsl", own), ("event.xsl", reads), ("login.xsl", write)):
                with open(os.path.join(xsl, name), "w") as f:
                    f.write(head + body + tail)
        agent, c = self.start(webroot=webroot)
        # A file of its own folder it reads; one outside it fails the
        # transform, and the page goes out as XML.
        answer = ask(agent.port, "/0/global.cgi?userid=" + c.sid, HTML)
        self.assertEqual(answer.headers.get("content-type"), "text/html; charset=UTF-8", answer.body[:300])
        self.assertIn(b'<p id="own">xsl:stylesheet</p>', answer.body)
        answer = ask(agent.port, "/0/event.cgi?userid=" + c.sid, HTML)
        self.assertEqual(answer.status, "HTTP/1.0 200 OK")
        self.assertNotIn(b"root:", answer.body)
        self.assertNotIn(b"outside-the-web-root", answer.body)
        answer = ask(agent.port, "/0/", HTML)
        self.assertEqual(answer.status, "HTTP/1.0 200 OK")
        self.assertNotIn(b"after", answer.body)
        self.assertFalse(os.path.exists(written))

if __name__ == "__main__":
    zemtest.main()
