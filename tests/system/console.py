"""A logged-in console for whole-process tests: curl as the browser, every
answer read with xmllint (test_login.Page), users of chosen rights added to
the users file beside the management user.

    with zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD}) as agent:
        c = console.Console(agent)        # starts it, logs in as RAID
        page = c.get("event.cgi", NextPageNum=1)
        page.xpath("count(//event)")
"""

import os
import tempfile
import urllib.parse

import zemtest
from test_login import Page

PASSWORD = "Console-Pass-9"


class Console:
    def __init__(self, agent, start=True):
        self.agent = agent
        if start:
            agent.start()
            assert agent.wait_listening(), agent.stdout()
        self.pages = tempfile.mkdtemp(dir=agent.dir)
        self.sid = self.login("RAID")

    def request(self, path, data=None):
        """The answer of one request: a POST when data is given, a dict or
        the form text exactly as it is sent."""
        form = urllib.parse.urlencode(data) if isinstance(data, dict) else data
        raw = zemtest.curl(self.agent.port, path, form, ["-i"], max_time=20)
        page = Page(raw, self.pages)
        assert page.status == "HTTP/1.0 200 OK", raw[:300]
        assert page.well_formed, page.lint_error + page.body.decode("latin-1")
        return page

    def login(self, user, pwd=PASSWORD):
        page = self.request("/0/login.cgi", {"func": "Auth", "user": user, "pwd": pwd})
        sid = page.session()[2]
        assert sid.startswith(user + "_"), page.body
        return sid

    def get(self, name, sid=None, post=False, **params):
        """A page of controller 0 with the session (the management user's by
        default) and the parameters."""
        params = dict(params, userid=sid or self.sid)
        if post:
            return self.request("/0/" + name, params)
        return self.request("/0/%s?%s" % (name, urllib.parse.urlencode(params)))

    def add_user(self, name, rights):
        """A user with the management user's password and the given rights;
        its session id."""
        path = self.agent.data_file("zemuser.dat")
        with open(path, "rb") as f:
            lines = f.read().split(b"\r\n")
        scrambled = next(line.split(b":")[1] for line in lines if line.startswith(b"RAID:"))
        with open(path, "ab") as f:
            f.write(b"%s:%s:%08x:%08x:1:test user\r\n" % (name.encode(), scrambled, rights, rights))
        return self.login(name)


def log_line(when, text, level="I", controller="A", older_form=False):
    """One event-log line of the time tuple (year, month, day, hour, minute,
    second): the current form with the controller letter, or the older one."""
    year, month, day, hour, minute, second = when
    stamp = "%02d/%02d/%d %02d:%02d:%02d" % (month, day, year - 2000, hour, minute, second)
    head = "0\t%s" % level if older_form else "%s\t0\t%s" % (controller, level)
    return "%s\t%s\t%s\r\n" % (head, stamp, text)


def write_log(agent, lines, instance="zemraid"):
    path = agent.data_file("zem_%s.log" % instance)
    tmp = path + ".new"
    with open(tmp, "w", encoding="latin-1", newline="") as f:
        f.write("".join(lines))
    os.replace(tmp, path)
    return path
