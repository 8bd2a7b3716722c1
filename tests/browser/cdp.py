"""A small client of the browser's DevTools protocol over
--remote-debugging-pipe: headless Debian chromium with a fresh profile,
driven through one page target."""

import base64
import contextlib
import fcntl
import json
import os
import select
import shutil
import subprocess
import tempfile
import time
import unittest

import zemtest

CHROMIUM = "/usr/bin/chromium"
ARTIFACTS = os.environ.get("ZEM_ARTIFACT_DIR") or os.path.join(zemtest.BIN_DIR, "..", "tests", "artifacts")

# For each browser test: without chromium there is nothing to drive.
needs_chromium = unittest.skipUnless(os.access(CHROMIUM, os.X_OK), "chromium is not installed")


@contextlib.contextmanager
def console(test, password, machine=None, own_webroot=False, before_start=None):
    """A listening ctlagent with the initial password, its machine first
    changed by machine(m) when given, and a fresh browser: (agent, browser).
    own_webroot gives the agent a copy of the web root (zemtest.Agent);
    before_start(agent) runs just before the agent starts. The artifact
    folder for screenshots exists. Once the test is through, no page may
    have been left to the browser's own XSLT."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    with zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": password}, own_webroot=own_webroot) as agent, \
            Browser() as browser:
        if machine:
            agent.edit_hardware(machine)
        if before_start:
            before_start(agent)
        agent.start()
        test.assertTrue(agent.wait_listening())
        yield agent, browser
        # The server rendered every page: the browser applied no stylesheet.
        test.assertEqual(browser.xslt_deprecations(), [])


class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="zem-chromium-")
        to_child_r, self._to_child = os.pipe()
        self._from_child, from_child_w = os.pipe()

        def fds():
            # The browser reads commands on fd 3 and writes answers on fd 4.
            # The pipe ends may already hold those numbers, either way round,
            # and dup2 onto the same number keeps close-on-exec: move both out
            # of the way first, then place them and let them through exec.
            r = fcntl.fcntl(to_child_r, fcntl.F_DUPFD, 10)
            w = fcntl.fcntl(from_child_w, fcntl.F_DUPFD, 10)
            os.dup2(r, 3)
            os.dup2(w, 4)
            os.set_inheritable(3, True)
            os.set_inheritable(4, True)
            os.close(r)
            os.close(w)

        args = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--remote-debugging-pipe",
                "--user-data-dir=" + self.profile, "--window-size=1100,760"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        self.proc = subprocess.Popen(args + ["about:blank"], preexec_fn=fds, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, close_fds=False)
        os.close(to_child_r)
        os.close(from_child_w)
        self._buffer = b""
        self._next = 0
        self._events = []
        targets = self.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"], flatten=True)["sessionId"]
        self.page("Page.enable")
        self.page("Runtime.enable")
        self.page("Log.enable")

    def _send(self, message):
        os.write(self._to_child, json.dumps(message).encode() + b"\0")

    def _read(self, deadline):
        while b"\0" not in self._buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("the browser did not answer")
            ready, _, _ = select.select([self._from_child], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise TimeoutError("the browser did not answer")
            chunk = os.read(self._from_child, 65536)
            if not chunk:
                raise EOFError("the browser closed its pipe")
            self._buffer += chunk
        message, _, self._buffer = self._buffer.partition(b"\0")
        return json.loads(message)

    def call(self, method, session=None, timeout=20, **params):
        self._next += 1
        message = {"id": self._next, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self._send(message)
        deadline = time.monotonic() + timeout
        while True:
            answer = self._read(deadline)
            if answer.get("id") == self._next:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})
            self._events.append(answer)

    def page(self, method, **params):
        return self.call(method, session=self.session, **params)

    def evaluate(self, expression):
        result = self.page("Runtime.evaluate", expression=expression, returnByValue=True)
        return result.get("result", {}).get("value")

    def navigate(self, url):
        self.page("Page.navigate", url=url)

    def wait_for(self, expression, timeout=20):
        """Polls the expression in the page until it gives a true value,
        once the page has loaded whole: a page the server renders arrives
        as HTML, which the browser shows while it still parses it, so a text
        read too early is cut short."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                value = self.evaluate("document.readyState") == "complete" and self.evaluate(expression)
            except RuntimeError:
                value = None  # the page is being replaced
            if value:
                return value
            time.sleep(0.1)
        return None

    def wait_event(self, method, timeout=20):
        """The next event of that name (one that came earlier included),
        read without asking the page anything: a page that shows a dialog
        answers no evaluation until the dialog is handled."""
        deadline = time.monotonic() + timeout
        while True:
            for i, event in enumerate(self._events):
                if event.get("method") == method:
                    return self._events.pop(i)
            self._events.append(self._read(deadline))

    def log_in(self, port, user, password):
        """Logs in to the console on port through its rendered login form;
        true once the landing page shows."""
        self.navigate("http://127.0.0.1:%d/" % port)
        if not self.wait_for("!!document.querySelector('form#login input[name=pwd]')"):
            return False
        self.evaluate("document.getElementById('user').value=%r;"
                      "document.getElementById('pwd').value=%r;"
                      "document.getElementById('submit').click(); true" % (user, password))
        return bool(self.wait_for("!!document.getElementById('landing')"))

    def open_array_page(self):
        """Follows the navigation's link to the array list; true once it shows."""
        self.evaluate("document.querySelector('nav a[href^=\"arrman.cgi\"]').click(); true")
        return bool(self.wait_for("!!document.getElementById('arrman')"))

    def xslt_deprecations(self):
        """The XSLT deprecation warnings the browser logged so far, each with
        its page: a page whose stylesheet the browser applied itself. A page
        whose stylesheet the web root does not have (the browser's request
        for it, logged just before, was not found) is not counted: there was
        nothing for the server to apply."""
        self.evaluate("true")  # takes in what was logged before now
        found, before = [], {}
        for event in self._events:
            if event.get("method") != "Log.entryAdded":
                continue
            entry = event["params"]["entry"]
            missing = (before.get("source") == "network" and before.get("url", "").endswith(".xsl")
                       and "404" in before.get("text", ""))
            if entry.get("source") == "deprecation" and "XSLT" in entry.get("text", "") and not missing:
                found.append("%s: %s" % (entry.get("url"), entry["text"]))
            before = entry
        return found

    def covered_navigation(self):
        """The title bar and the navigation links that something else covers
        at their middle (a warning the browser laid over the page): their
        texts; empty when each is the page's own element there."""
        return self.evaluate("""
            Array.from(document.querySelectorAll('.bar h1, nav a')).filter(e => {
                const r = e.getBoundingClientRect();
                const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
                return !(hit && (hit === e || e.contains(hit)));
            }).map(e => e.textContent.trim())""")

    def answer_confirm(self, control, accept, mark=False):
        """Clicks the control (a JavaScript expression for the element) and
        answers the dialog the click opens: (its type, its question). The
        click runs once this evaluation is through, as it waits on the
        dialog. mark marks the page first (data-old on the body), so that
        the next page can be told from it."""
        self.evaluate("%ssetTimeout(() => (%s).click(), 0); true"
                      % ("document.body.setAttribute('data-old', '1');" if mark else "", control))
        dialog = self.wait_event("Page.javascriptDialogOpening")
        self.page("Page.handleJavaScriptDialog", accept=accept)
        return dialog["params"]["type"], dialog["params"]["message"]

    def screenshot(self, path):
        data = self.page("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self._to_child)
        os.close(self._from_child)
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
