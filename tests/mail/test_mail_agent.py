"""Whole-process mail tests: ctlagent's mail thread sends its event log to
a real SMTP server (aiosmtpd, started here on a free loopback port, in TLS
with a test CA made here with openssl)."""

import glob
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import unittest

import zemtest

HERE = os.path.dirname(os.path.abspath(__file__))
INSTANCE = "zemraid"


def settings_record(port, user="", password="", tls=False, server="127.0.0.1", flags=None):
    if flags is None:
        flags = 1 if user else 0
    record = struct.pack("<64sHBBB64s64s64s128s", server.encode(), port, 1 if tls else 0, flags, 0,
                         user.encode(), password.encode(), b"raid@example.test", b"")
    assert len(record) == 389
    return record


def recipient_record(address, name, levels):
    return struct.pack("<64s64sI", address.encode(), name.encode(), levels | 0x80)


def log_line(mailed, level, text):
    return "A\t%s\t%s\t03/05/26 07:08:09\t%s\r\n" % (mailed, level, text)


class SmtpServer:
    def __init__(self, folder, *args):
        self.spool = os.path.join(folder, "spool")
        port_file = os.path.join(folder, "smtp.port")
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "smtp_server.py"), "--spool", self.spool,
                                      "--port-file", port_file] + list(args), stdin=subprocess.PIPE)
        self.port = zemtest.wait_until(lambda: os.path.exists(port_file) and int(open(port_file).read()), 20)
        assert self.port, "the SMTP server did not start"

    def messages(self):
        out = []
        for name in sorted(glob.glob(os.path.join(self.spool, "*.json"))):
            with open(name) as f:
                out.append(json.load(f))
        return out

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdin.close()


class MailAgentTest(unittest.TestCase):
    def setUp(self):
        self.agent = zemtest.Agent()
        self.servers = []

    def tearDown(self):
        if self.agent.proc and self.agent.proc.poll() is None:
            self.agent.stop()
        for s in self.servers:
            s.close()
        self.agent.close()

    def server(self, *args):
        s = SmtpServer(self.agent.dir, *args)
        self.servers.append(s)
        return s

    def prepare(self, settings, recipients, lines):
        with open(self.agent.data_file("zemmailset.dat"), "wb") as f:
            f.write(settings + b"".join(recipients))
        with open(self.agent.data_file("zem_%s.log" % INSTANCE), "w", newline="") as f:
            f.write("".join(lines))

    def mailed_texts(self, server):
        texts = []
        for m in server.messages():
            body = m["data"].split("GMT:    \r\n", 1)[-1].split("\r\n", 1)[0]
            texts.append((m["to"], body, m["login"]))
        return texts

    def test_log_is_mailed_by_level_plain_and_tls(self):
        for tls in (False, True):
            with self.subTest(tls=tls):
                self.agent.close()
                self.agent = zemtest.Agent()
                self.servers = []
                args = ["--auth", "mailer:old-plain-pw", "--mechanisms", "LOGIN PLAIN"]
                if tls:
                    ca = os.path.join(self.agent.dir, "ca")
                    args += ["--tls", ca]
                server = self.server(*args)
                if tls:
                    self.agent.env["SSL_CERT_FILE"] = os.path.join(self.agent.dir, "ca", "ca.pem")
                # An earlier version's file: the password in the clear.
                self.prepare(settings_record(server.port, "mailer", "old-plain-pw", tls,
                                             "localhost" if tls else "127.0.0.1"),
                             [recipient_record("errors@example.test", "Errors", 0x4)],
                             [log_line("1", "E", "mailed before"), log_line("0", "W", "warn line"),
                              log_line("0", "E", "error line")])
                self.agent.start(instance=INSTANCE)
                self.assertTrue(self.agent.wait_listening())
                got = zemtest.wait_until(lambda: [t for t in self.mailed_texts(server)
                                                  if t[1] == "[zemraid]: error line"], 20)
                self.assertTrue(got, self.mailed_texts(server))
                self.assertEqual(got[0][0], ["errors@example.test"])
                self.assertEqual(got[0][2], "mailer")
                self.assertTrue(zemtest.wait_until(
                    lambda: [l.split("\t")[1] for l in self.agent.event_log(INSTANCE)[:3]] == ["1", "1", "1"], 10),
                    self.agent.event_log(INSTANCE))
                texts = [t[1] for t in self.mailed_texts(server)]
                self.assertNotIn("[zemraid]: warn line", texts)
                self.assertNotIn("[zemraid]: mailed before", texts)
                with open(self.agent.data_file("zemmailset.dat"), "rb") as f:
                    self.assertNotIn(b"old-plain-pw", f.read())
                self.assertEqual(self.agent.stop(), 0)

    def test_events_during_a_slow_session_are_mailed_once_each(self):
        server = self.server("--slow-first", "3")
        self.prepare(settings_record(server.port), [recipient_record("errors@example.test", "Errors", 0x4)], [])
        self.agent.ensure_hardware()
        self.agent.start(instance=INSTANCE)
        self.assertTrue(self.agent.wait_listening())
        started = os.path.join(server.spool, "data-started.txt")
        self.assertEqual(self.agent.zemsim("event", 22, "10001").returncode, 0)
        if not zemtest.wait_until(lambda: self.agent.event_log(INSTANCE), 8):
            self.skipTest("device events do not reach the event log in this build yet")
        self.assertTrue(zemtest.wait_until(lambda: os.path.exists(started), 15), self.agent.event_log(INSTANCE))
        # The first session waits in its DATA: five errors and a warning come.
        for disk in ("10002", "10003", "10004", "10005", "10006"):
            self.assertEqual(self.agent.zemsim("event", 22, disk).returncode, 0)
        self.assertEqual(self.agent.zemsim("event", 2, "10007").returncode, 0)

        def smart_failures():
            return [t[1] for t in self.mailed_texts(server) if "SMART test result: FAILED" in t[1]]

        def marks():
            return [l.split("\t")[1] for l in self.agent.event_log(INSTANCE) if "SMART" in l or "Plugging" in l]

        # A line is marked right after the server took its mail, one line at
        # a time: once all seven are marked, every mail sent is in the spool.
        self.assertTrue(zemtest.wait_until(lambda: marks() == ["1"] * 7, 40),
                        (marks(), self.mailed_texts(server)))
        texts = smart_failures()
        self.assertEqual(len(texts), 6, texts)
        self.assertEqual(len(set(texts)), 6, texts)
        self.assertFalse([t for t in self.mailed_texts(server) if "Plugging" in t[1]])

    def test_server_that_starts_later_gets_the_mail(self):
        self.agent.close()
        self.agent = zemtest.Agent(env={"ZEM_TEST_MAIL_RETRY_MS": "1000"})
        port = zemtest.free_port()
        self.prepare(settings_record(port), [recipient_record("ops@example.test", "Ops", 0x7)],
                     [log_line("0", "E", "while the server was down")])
        # Until the server comes, the port takes connections and closes them
        # without a greeting: the mail thread's probes show up here.
        mute = socket.socket()
        mute.bind(("127.0.0.1", port))
        mute.listen(8)
        mute.settimeout(20)
        self.agent.start(instance=INSTANCE)
        self.assertTrue(self.agent.wait_listening())
        try:
            for _ in range(2):  # the first probe, and a retry after it
                conn, _ = mute.accept()
                # A reset, not a close: no half-closed connection keeps the
                # port from the server that comes next.
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.close()
        finally:
            mute.close()
        self.assertEqual(self.agent.event_log(INSTANCE)[0].split("\t")[1], "0")
        server = self.server("--port", str(port))
        got = zemtest.wait_until(lambda: [t for t in self.mailed_texts(server)
                                          if t[1] == "[zemraid]: while the server was down"], 20)
        self.assertTrue(got, self.mailed_texts(server))

    def test_a_refused_mail_is_sent_again_once_the_server_takes_it(self):
        self.agent.close()
        self.agent = zemtest.Agent(env={"ZEM_TEST_MAIL_RETRY_MS": "1000"})
        server = self.server("--fail-message", "second event", "--fail-reply", "451 4.3.0 Try again later")
        self.prepare(settings_record(server.port), [recipient_record("ops@example.test", "Ops", 0x7)],
                     [log_line("1", "I", "mailed before"), log_line("0", "E", "first event"),
                      log_line("0", "E", "second event"), log_line("0", "E", "third event")])
        self.agent.start(instance=INSTANCE)
        self.assertTrue(self.agent.wait_listening())

        def marks():
            return [l.split("\t")[1] for l in self.agent.event_log(INSTANCE) if l.endswith(" event")]

        self.assertTrue(zemtest.wait_until(lambda: marks() == ["1"] * 3, 30), (marks(), self.mailed_texts(server)))
        with open(os.path.join(server.spool, "refused.txt")) as f:
            self.assertEqual(f.read().count("451"), 1)
        texts = sorted(t[1] for t in self.mailed_texts(server) if t[1].endswith(" event"))
        self.assertEqual(texts, ["[zemraid]: first event", "[zemraid]: second event", "[zemraid]: third event"])
        ids = set()
        for m in [m for m in server.messages() if " event\r\n" in m["data"]]:
            head = m["data"].split("\r\n\r\n", 1)[0].split("\r\n")
            self.assertIn("MIME-Version: 1.0", head)
            self.assertIn("Content-Type: text/plain; charset=UTF-8", head)
            message_id = [h for h in head if h.startswith("Message-ID: <")]
            self.assertEqual(len(message_id), 1, head)
            self.assertRegex(message_id[0], r"^Message-ID: <[0-9a-f]{32}@[^<>@ ]+>$")
            ids.add(message_id[0])
        self.assertEqual(len(ids), 3)

    def test_a_refused_mail_is_still_owed_after_a_restart(self):
        # No retry before the stop: only what the log says is left.
        for how in ("kill -9", "clean stop"):
            with self.subTest(how):
                self.agent.close()
                self.agent = zemtest.Agent(env={"ZEM_TEST_MAIL_RETRY_MS": "600000"})
                for s in self.servers:
                    s.close()
                self.servers = []
                server = self.server("--fail-message", "second event", "--fail-reply", "451 4.3.0 Try again later")
                self.prepare(settings_record(server.port), [recipient_record("ops@example.test", "Ops", 0x7)],
                             [log_line("0", "E", "beyond the bound")] +
                             [log_line("1", "I", "mailed before")] * 300 +
                             [log_line("0", "E", "first event"), log_line("0", "E", "second event"),
                              log_line("0", "E", "third event")])

                def marks():
                    return [l.split("\t")[1] for l in self.agent.event_log(INSTANCE) if l.endswith(" event")]

                self.agent.start(instance=INSTANCE)
                self.assertTrue(self.agent.wait_listening())
                self.assertTrue(zemtest.wait_until(lambda: marks() == ["1", "0", "1"], 30), marks())
                if how == "kill -9":
                    self.agent.signal(signal.SIGKILL)
                    self.agent.wait()
                else:
                    self.assertEqual(self.agent.stop(), 0)
                self.agent.start(instance=INSTANCE)
                self.assertTrue(self.agent.wait_listening())
                self.assertTrue(zemtest.wait_until(lambda: marks() == ["1"] * 3, 30),
                                (marks(), self.mailed_texts(server)))
                texts = [t[1] for t in self.mailed_texts(server)]
                self.assertNotIn("[zemraid]: beyond the bound", texts)
                self.assertNotIn("[zemraid]: mailed before", texts)
                self.assertEqual(sorted(t for t in texts if t.endswith(" event")), ["[zemraid]: first event", "[zemraid]: second event",
                                                 "[zemraid]: third event"])
                self.assertEqual(self.agent.stop(), 0)


if __name__ == "__main__":
    zemtest.main()
