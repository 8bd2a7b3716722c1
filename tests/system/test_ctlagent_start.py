"""ctlagent's command line, start-up and listener, as a whole process."""

import fcntl
import os
import socket
import time
import unittest

import zemtest


class CommandLine(unittest.TestCase):
    def test_wrong_word_count_ends_before_anything(self):
        # Linux shows the exit value -1 as 255; what tells this exit apart
        # is that the device library was never opened.
        for words in (1, 6, 8):
            with self.subTest(words=words), zemtest.Agent() as agent:
                args = agent.args()
                args = args[:words] if words <= len(args) else args + ["extra"] * (words - len(args))
                start = time.monotonic()
                self.assertEqual(agent.run(args, timeout=5), 255)
                # well inside the two seconds a started process waits
                self.assertLess(time.monotonic() - start, 1.9)
                self.assertEqual(agent.journal(), [])
                self.assertEqual(agent.stdout(), "")

    def test_instance_name_that_could_leave_its_file_or_section_is_refused(self):
        # The name becomes part of the event log's file name and the
        # DrvSvr.ini section name.
        refused = ["../evil", "a/b", "a\\b", "..", "x..y", "tab\there", "new\nline", "bell\x07",
                   "[sect", "sect]", "key=value", "del\x7f"]
        for name in refused:
            with self.subTest(name=name), zemtest.Agent() as agent:
                args = agent.args(instance=name)
                self.assertEqual(agent.run(args, timeout=5), 255)
                self.assertEqual(agent.journal(), [])
                out = agent.stdout().splitlines()
                self.assertEqual(len(out), 1, out)
                self.assertTrue(out[0].startswith("Error      : "), out)
                self.assertIn("instance name", out[0])
                self.assertEqual(os.listdir(agent.windows_dir), [])
        for name in ("zemraid", "ZEM raid-2", "a.b", "x" * 35):
            with self.subTest(name=name), zemtest.Agent() as agent:
                agent.start(instance=name)
                self.assertTrue(agent.wait_listening())
                self.assertEqual(agent.stop(), 0)

    def test_device_path_and_new_flag(self):
        cases = [("2", "new", "\\\\.\\scsi2: 1"), ("2", "NEW", "\\\\.\\scsi2: 1"),
                 ("2", "New", "\\\\.\\scsi2: 1"), ("2", "old", "\\\\.\\scsi2: 0"),
                 ("2", "", "\\\\.\\scsi2: 0"), ("13x", "new", "\\\\.\\scsi13: 1"),
                 ("x", "new", "\\\\.\\scsi0: 1")]
        for port_word, flag, expected in cases:
            with self.subTest(port=port_word, flag=flag), zemtest.Agent() as agent:
                args = agent.args()
                args[1], args[2] = port_word, flag
                agent.start(args)
                lines = agent.wait_journal("zem_dev_init", timeout=5)
                agent.proc.kill()
                self.assertEqual(lines, ["zem_dev_init " + expected])


class Serving(unittest.TestCase):
    def test_serves_polls_and_logs_through_the_console(self):
        with zemtest.Agent() as agent:
            agent.start()
            self.assertTrue(agent.wait_listening())
            self.assertTrue(zemtest.wait_until(
                lambda: "Information: Start listening port %d...\n" % agent.port in agent.stdout(), 5))
            # The poll thread asks the device library for events every 2 s.
            started = time.monotonic()
            first = len(agent.journal_calls("zem_get_event"))
            self.assertTrue(agent.wait_journal("zem_get_event", first + 2, timeout=6))
            self.assertGreater(time.monotonic() - started, 1.5)
            # A connection is taken (the listener is bound to the loopback
            # address only, as the remote-access flag 0 asks).
            with socket.create_connection(("127.0.0.1", agent.port), timeout=2):
                pass
            self.assertFalse(zemtest.can_connect(agent.port, host="127.0.0.2"))
            self.assertEqual(agent.stop(), 0)

    def test_remote_access_listens_on_every_interface(self):
        with zemtest.Agent() as agent:
            agent.start(remote=1)
            self.assertTrue(agent.wait_listening())
            self.assertTrue(zemtest.can_connect(agent.port, host="127.0.0.2"))
            self.assertEqual(agent.stop(), 0)

    def test_system_port_in_use_ends_with_255_after_two_seconds(self):
        with socket.socket() as blocker, zemtest.Agent() as agent:
            blocker.bind(("127.0.0.1", agent.port))
            blocker.listen(1)
            start = time.monotonic()
            agent.start()
            self.assertEqual(agent.wait(10), 255)
            elapsed = time.monotonic() - start
            self.assertGreater(elapsed, 1.8)
            self.assertLess(elapsed, 6.0)
            out = agent.stdout()
            self.assertIn("Error      : bind error\n", out)
            self.assertIn("Error      : Failed to start listening\n\n", out)
            # It did start: this is not the wrong-word-count exit.
            self.assertTrue(agent.journal_calls("zem_dev_init"))

    def test_system_port_failing_after_two_seconds_also_ends_with_255(self):
        # Start-up is held past its first two seconds: another instance
        # keeps the users-file mutex, which the start-up waits for.
        with socket.socket() as blocker, zemtest.Agent() as agent:
            blocker.bind(("127.0.0.1", agent.port))
            blocker.listen(1)
            lock_dir = os.path.join(agent.windows_dir, "run", "mutex")
            os.makedirs(lock_dir, mode=0o700)
            with open(os.path.join(lock_dir, "zem_user_file_mutex"), "w") as held:
                fcntl.flock(held, fcntl.LOCK_EX)
                start = time.monotonic()
                agent.start()
                self.assertIsNone(agent.wait(3.5), "ended before the mutex was released")
                fcntl.flock(held, fcntl.LOCK_UN)
            self.assertEqual(agent.wait(15), 255)
            self.assertGreater(time.monotonic() - start, 3.4)
            self.assertIn("Error      : Failed to start listening\n", agent.stdout())

    def test_winsock_failure_ends_with_255(self):
        with zemtest.Agent(env={"ZEM_TEST_WINSOCK_FAIL": "1"}) as agent:
            agent.start()
            self.assertEqual(agent.wait(10), 255)
            self.assertIn("[Error] Can not start winsock dll!", agent.stderr())
            self.assertFalse(zemtest.can_connect(agent.port))


if __name__ == "__main__":
    zemtest.main()
