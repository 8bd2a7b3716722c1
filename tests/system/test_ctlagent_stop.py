"""How ctlagent stops: the terminate event and the signals, the order of
the shutdown, and the array state changes."""

import copy
import signal
import socket
import time
import unittest

import zemtest

# Status bits of a running operation and the state code that stops it.
RUNNING = [(0x200, 8), (0x004, 2), (0x100, 5), (0x400, 14), (0x200 | 0x004, 8)]


def add_arrays(machine, statuses, first_id=0x1000010):
    """Adds arrays like the default machine's second array, one per status."""
    port = zemtest.Agent.our_port(machine)
    base = port["arrays"][-1]
    ids = []
    for i, bits in enumerate(statuses):
        array = copy.deepcopy(base)
        array["id"] = first_id + i
        array["name"] = "T%d" % i
        array["extraStatus"] = bits
        port["arrays"].append(array)
        ids.append(array["id"])
    return ids


def state_changes(agent):
    return [tuple(line.split()[1:]) for line in agent.journal_calls("zem_set_array_state")]


class Stop(unittest.TestCase):
    def test_terminate_event_stops_running_operations_and_exits_0(self):
        with zemtest.Agent() as agent:
            ids = []
            agent.edit_hardware(lambda m: ids.extend(add_arrays(m, [b for b, _ in RUNNING] + [0])))
            agent.start()
            self.assertTrue(agent.wait_listening())
            start = time.monotonic()
            self.assertEqual(agent.stop(), 0)
            # Both background threads end within their bounded waits.
            self.assertLess(time.monotonic() - start, 7.0)
            expected = [("0x%x" % i, str(code)) for i, (_, code) in zip(ids, RUNNING)]
            self.assertEqual(state_changes(agent), expected)
            journal = agent.journal()
            # The stop asks for at most 32 ids, after the poll thread ended.
            self.assertIn("zem_get_logical_devices 32", journal)
            asked = journal.index("zem_get_logical_devices 32")
            self.assertNotIn("zem_get_event", journal[asked:])
            out = agent.stdout()
            self.assertIn("Information: Server is shutting down...\n", out)
            self.assertLess(out.index("Server is shutting down"), out.rindex("SocketCommAgent closed."))
            # The accept loop ends because the server shuts down: no error.
            self.assertNotIn("Error", out)
            self.assertFalse(zemtest.can_connect(agent.port))

    def test_signals_stop_in_the_same_order(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name), zemtest.Agent() as agent:
                ids = []
                agent.edit_hardware(lambda m: ids.extend(add_arrays(m, [0x100])))
                agent.start()
                self.assertTrue(agent.wait_listening())
                agent.signal(sig)
                self.assertEqual(agent.wait(10), 0)
                self.assertEqual(state_changes(agent), [("0x%x" % ids[0], "5")])
                self.assertIn("Server is shutting down...", agent.stdout())

    def test_driver_that_needs_no_state_change(self):
        def change(machine):
            add_arrays(machine, [0x200, 0x004])
            zemtest.Agent.our_port(machine)["caps"]["noShutdownStateChange"] = True
        with zemtest.Agent() as agent:
            agent.edit_hardware(change)
            agent.start()
            self.assertTrue(agent.wait_listening())
            self.assertEqual(agent.stop(), 0)
            self.assertEqual(state_changes(agent), [])
            self.assertNotIn("zem_get_logical_devices 32", agent.journal())

    def test_only_32_arrays_are_asked_for(self):
        with zemtest.Agent() as agent:
            ids = []
            # The default machine has two arrays; 31 more make 33.
            agent.edit_hardware(lambda m: ids.extend(add_arrays(m, [0x100] * 31)))
            agent.start()
            self.assertTrue(agent.wait_listening())
            self.assertEqual(agent.stop(), 0)
            changed = [a for a, _ in state_changes(agent)]
            self.assertEqual(len(changed), 30)
            self.assertNotIn("0x%x" % ids[-1], changed)

    def test_stop_with_clients_connected(self):
        with zemtest.Agent() as agent:
            agent.start()
            self.assertTrue(agent.wait_listening())
            clients = [socket.create_connection(("127.0.0.1", agent.port)) for _ in range(5)]
            try:
                self.assertEqual(agent.stop(), 0)
            finally:
                for c in clients:
                    c.close()


if __name__ == "__main__":
    zemtest.main()
