"""A device event under a running ctlagent rebuilds the model: after a
member disk fails, its event-log line is followed by a fresh enumeration of
the logical devices, so pages built afterwards show the array as it is."""

import unittest

import zemtest

FAILING = 0x10007       # member of the default machine's RAID 5


def failure_lines(agent):
    return [l for l in agent.event_log()
            if l.split("\t")[2:3] == ["E"] and "3LQ0XG7M" in l and l.endswith("failed.")]


class DeviceEventReload(unittest.TestCase):
    def test_a_member_failure_reloads_the_model(self):
        with zemtest.Agent() as agent:
            agent.start()
            self.assertTrue(agent.wait_listening(), agent.stderr())
            # The start has built the model; nothing enumerates it again
            # while the machine stays as it is.
            result = agent.zemsim("fail", "0x%x" % FAILING)
            self.assertEqual(result.returncode, 0, result.stderr)
            before = len(agent.journal())
            self.assertTrue(zemtest.wait_until(lambda: len(failure_lines(agent)) == 1, 15),
                            agent.event_log())

            def reloaded():
                later = agent.journal()[before:]
                taken = [i for i, line in enumerate(later) if line.startswith("zem_get_event")]
                return taken and any(line.startswith("zem_get_logical_devices")
                                     for line in later[taken[0]:])
            self.assertTrue(zemtest.wait_until(reloaded, 15), agent.journal()[before:])
            self.assertEqual(agent.stop(), 0, agent.stderr())


if __name__ == "__main__":
    zemtest.main()
