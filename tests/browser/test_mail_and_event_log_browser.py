"""The mail settings and the event log's file in a real browser (Debian's
headless chromium), logged in through the rendered form: a mail port that
is no port refused, the mail server of a real SMTP server (aiosmtpd) saved,
a recipient added, a test mail sent, each answer reloaded without a second
mail or recipient, the recipients' Delete with none chosen and with one;
then the event log downloaded through the event page's link, which the page
no longer offers once the log is cleared."""

import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "mail"))

import cdp  # noqa: E402
import console  # noqa: E402
import zemtest  # noqa: E402
from test_mail_agent import SmtpServer  # noqa: E402
from test_setting_page import mail_settings  # noqa: E402

PASSWORD = "Browser-Mail-4"
MAIL_PASSWORD = "Mail-Secret-9"


def html(browser):
    return browser.evaluate("document.documentElement.outerHTML")


class MailAndEventLog(unittest.TestCase):
    def fill(self, browser, fields):
        browser.evaluate("".join("document.getElementById(%r).value=%r;" % kv for kv in fields.items()) + "true")

    def answer(self, browser, action, done):
        """Runs action (a script) and waits for the new page where done holds."""
        browser.evaluate("window.before = true; %s; true" % action)
        self.assertTrue(browser.wait_for("!window.before && (%s)" % done), html(browser))

    def messages(self, browser):
        return browser.evaluate("Array.from(document.querySelectorAll('.messages li'))"
                                ".map(l => [l.className, l.textContent])")

    def recipients(self, browser):
        return browser.evaluate("Array.from(document.querySelectorAll('tr.recipient td.email'))"
                                ".map(td => td.textContent)")

    @cdp.needs_chromium
    def test_mail_server_recipient_and_test_mail_through_the_forms(self):
        with cdp.console(self, PASSWORD) as (agent, browser):
            server = SmtpServer(agent.dir, "--auth", "mailer:" + MAIL_PASSWORD)
            self.addCleanup(server.close)
            path = agent.data_file("zemmailset.dat")
            self.assertTrue(browser.log_in(agent.port, "RAID", PASSWORD), html(browser))
            self.answer(browser, "document.querySelector('nav a[href^=\"setting.cgi\"]').click()",
                        "!!document.getElementById('savesmtp')")
            form = {"smtpadd": "127.0.0.1", "fromadd": "raid@example.test", "lognamedd": "mailer",
                    "passdd": MAIL_PASSWORD}

            # A port no mail can go to is refused, and nothing is stored.
            for port in ("25x", "0", "9" * 21):
                self.fill(browser, dict(form, smtpport=port))
                self.answer(browser, "document.getElementById('savesmtp').click()", "true")
                self.assertEqual(self.messages(browser),
                                 [["error", "Port number should be in the range 1 to 65535."]])
                self.assertFalse(os.path.exists(path))

            self.fill(browser, dict(form, smtpport=str(server.port)))
            self.answer(browser, "document.getElementById('savesmtp').click()",
                        "document.getElementById('smtpport').value == %r" % str(server.port))
            self.assertEqual(self.messages(browser), [])
            self.assertEqual(mail_settings(path)[0]["port"], server.port)

            # A recipient; the answer reloaded adds it no second time.
            self.fill(browser, {"email": "ops@example.test", "name": "Ops"})
            self.answer(browser, "document.getElementById('add').click()", "true")
            self.assertEqual(self.recipients(browser), ["ops@example.test"])
            with open(path, "rb") as f:
                stored = f.read()
            self.answer(browser, "location.reload()", "!!document.getElementById('add')")
            self.assertEqual(self.messages(browser), [])
            with open(path, "rb") as f:
                self.assertEqual(f.read(), stored)

            # A test mail reaches the server, stores nothing, and goes once.
            self.fill(browser, {"email": "test@example.test", "name": "Test"})
            self.answer(browser, "document.getElementById('TestSubmit').click()", "true")
            self.assertEqual(self.messages(browser), [["error", "Mail has been sent successfully."]])
            # (The mail thread may mail logged events to the recipient.)
            tests = lambda: [m for m in server.messages() if m["to"] == ["test@example.test"]]
            self.assertEqual([m["login"] for m in tests()], ["mailer"])
            self.answer(browser, "location.reload()", "!!document.getElementById('add')")
            self.assertEqual(self.messages(browser), [])
            self.assertEqual(len(tests()), 1)
            self.assertEqual(self.recipients(browser), ["ops@example.test"])

            # Delete with no recipient chosen says so and posts nothing; with
            # one chosen it asks first, then the list is empty.
            for chosen, kind, text in ((False, "alert", "Choose the recipients to delete."),
                                       (True, "confirm", "Delete the chosen recipients?")):
                browser.evaluate("window.before = true; document.querySelector('tr.recipient input').checked = %s;"
                                 " true" % ("true" if chosen else "false"))
                self.assertEqual(browser.answer_confirm("document.getElementById('deleterecipient')", True),
                                 (kind, text))
                if not chosen:
                    self.assertTrue(browser.evaluate("window.before"))
                    self.assertEqual(mail_settings(path)[1], ["ops@example.test"])
            self.assertTrue(browser.wait_for("!window.before && !!document.getElementById('norecipients')"),
                            html(browser))
            self.assertEqual(mail_settings(path)[1], [])
            self.assertEqual(agent.stop(), 0)

    @cdp.needs_chromium
    def test_event_log_downloaded_through_the_page(self):
        def log(agent):
            console.write_log(agent, [console.log_line((2026, 12, 1, 10, 0, s), "Logged event %d" % s)
                                      for s in range(3)])

        downloads = tempfile.mkdtemp(prefix="zem-downloads-")
        self.addCleanup(shutil.rmtree, downloads, True)
        with cdp.console(self, PASSWORD, before_start=log) as (agent, browser):
            self.assertTrue(browser.log_in(agent.port, "RAID", PASSWORD), html(browser))
            browser.call("Browser.setDownloadBehavior", behavior="allow", downloadPath=downloads)
            self.answer(browser, "document.querySelector('nav a[href^=\"event.cgi\"]').click()",
                        "!!document.getElementById('clearevents')")
            with open(agent.data_file("zem_zemraid.log"), "rb") as f:
                logged = f.read()
            browser.evaluate("document.getElementById('downloadlog').click(); true")

            def downloaded():
                names = [n for n in os.listdir(downloads) if not n.endswith(".crdownload")]
                if not names:
                    return None
                with open(os.path.join(downloads, names[0]), "rb") as f:
                    return f.read()
            self.assertEqual(zemtest.wait_until(downloaded, 20), logged)
            # The page stays as it was.
            self.assertEqual(browser.evaluate("document.querySelectorAll('tr.event').length"), 3)

            # Cleared, there is no file: no link to one.
            self.assertEqual(browser.answer_confirm("document.getElementById('clear')", True)[0], "confirm")
            self.assertTrue(browser.wait_for("!!document.getElementById('noevents')"), html(browser))
            self.assertFalse(browser.evaluate("!!document.getElementById('downloadlog')"))
            self.assertEqual(agent.stop(), 0)


if __name__ == "__main__":
    zemtest.main()
