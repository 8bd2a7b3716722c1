"""ctlagent under many connections at once."""

import select
import socket
import time
import unittest

import zemtest


class ConnectionCap(unittest.TestCase):
    def test_200_connections_against_the_cap(self):
        # Only the cap decides here, not the short limit of silent ones.
        with zemtest.Agent(env={"ZEM_CONN_FIRST_BYTE_MS": "600000"}) as agent:
            agent.start()
            self.assertTrue(agent.wait_listening())
            clients = []
            try:
                for _ in range(200):
                    clients.append(socket.create_connection(("127.0.0.1", agent.port), timeout=5))
                    time.sleep(0.003)  # the listen queue is short
                # A closed one reads as ready (its end); the 64 kept have
                # nothing to read.
                def closed_count():
                    return len(select.select(clients, [], [], 0)[0])
                self.assertTrue(zemtest.wait_until(lambda: closed_count() >= 136, 10))
                self.assertEqual(closed_count(), 136)
                # The storm is one console line, not one per connection.
                self.assertEqual(agent.stdout().count("Too many connections: "), 1)
            finally:
                for c in clients:
                    c.close()
            # Still answering once they left.
            def answered():
                try:
                    with socket.create_connection(("127.0.0.1", agent.port), timeout=2) as s:
                        s.sendall(b"GET /images/HTML/fnf.html HTTP/1.0\r\n\r\n")
                        return s.recv(64).startswith(b"HTTP/1.")
                except OSError:
                    return False
            self.assertTrue(zemtest.wait_until(answered, 5))
            self.assertEqual(agent.stop(), 0)


class TimeOuts(unittest.TestCase):
    def test_idle_and_stalled_connections_are_closed(self):
        env = {"ZEM_CONN_IDLE_MS": "1500", "ZEM_CONN_HEADER_MS": "600"}
        with zemtest.Agent(env=env) as agent:
            agent.start()
            self.assertTrue(agent.wait_listening())
            for name, sent, low, high in (("idle", b"", 1.3, 3.0),
                                          ("started request", b"GET /images/HTML/fnf.html HT", 0.4, 1.3)):
                with self.subTest(name), socket.create_connection(("127.0.0.1", agent.port)) as s:
                    start = time.monotonic()
                    s.sendall(sent)
                    s.settimeout(5)
                    self.assertEqual(s.recv(1), b"")
                    elapsed = time.monotonic() - start
                    self.assertGreater(elapsed, low)
                    self.assertLess(elapsed, high)
            self.assertEqual(agent.stop(), 0)


if __name__ == "__main__":
    zemtest.main()
