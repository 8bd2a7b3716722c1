"""Device events against a ctlagent killed while it drains them: every event
the device library handed out reaches the event log once."""

import os
import random
import signal
import time
import unittest

import zemtest

EVENTS = 100
TEXT = "SMART test result: PASSED!"


def logged(agent):
    return len([line for line in agent.event_log() if TEXT in line])


def stop(agent):
    """Stops the agent and waits until it is stopped, so its journal holds
    still."""
    os.kill(agent.pid, signal.SIGSTOP)
    for _ in range(2000):
        with open("/proc/%d/stat" % agent.pid) as f:
            if f.read().rsplit(")", 1)[1].split()[0] in ("T", "t"):
                return
        time.sleep(0.0001)


def freeze_at_take(agent, count, timeout=30):
    """Lets the agent run until its journal holds count takes, then stops
    it there."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and agent.proc.poll() is None:
        if len(agent.journal_calls("zem_get_event")) >= count:
            stop(agent)
            return True
        time.sleep(0.0005)
    return False


def describing(journal):
    """True while the agent describes the event it took last: past the take
    (inside zem_get_event the device library may have dropped the event and
    not yet handed it over) and before the model is reloaded for it, which
    starts by counting the controllers."""
    takes = [i for i, line in enumerate(journal) if line.startswith("zem_get_event")]
    if not takes or takes[-1] == len(journal) - 1:
        return False
    return not any(line.startswith("zem_get_controller_count") for line in journal[takes[-1] + 1:])


def kill_while_describing(agent, tries=3000):
    """Kills the stopped agent while it describes an event it has taken,
    letting it run on in short slices until it does. False when it only
    polls (no event left)."""
    for _ in range(tries):
        if describing(agent.journal()):
            os.kill(agent.pid, signal.SIGKILL)
            agent.wait()
            return True
        os.kill(agent.pid, signal.SIGCONT)
        time.sleep(0.0002)
        stop(agent)
    os.kill(agent.pid, signal.SIGCONT)
    return False


class KilledDuringTheDrain(unittest.TestCase):
    def test_no_event_lost_and_none_logged_twice(self):
        with zemtest.Agent() as agent:
            agent.ensure_hardware()
            for _ in range(EVENTS):
                self.assertEqual(agent.zemsim("event", 23, "0x10003").returncode, 0)
            kills = 0
            # On a busy machine a try now and then misses the moment; try
            # until four kills landed there, within a bound.
            for _ in range(16):
                if kills > 3:
                    break
                agent.start()
                taken = len(agent.journal_calls("zem_get_event"))
                # Somewhere inside the drain, a few events after this
                # start's first take.
                if not freeze_at_take(agent, taken + random.randint(2, 12)):
                    break
                if kill_while_describing(agent):
                    kills += 1
                else:
                    agent.proc.kill()
                    agent.wait()
            # Each of these came while the agent described an event it took.
            self.assertGreater(kills, 3)
            agent.start()
            self.assertTrue(agent.wait_listening())
            self.assertTrue(zemtest.wait_until(lambda: logged(agent) >= EVENTS, 60), logged(agent))
            # Two more polls find nothing more to log.
            polls = len(agent.journal_calls("zem_get_event"))
            self.assertTrue(agent.wait_journal("zem_get_event", polls + 2, timeout=10))
            self.assertEqual(logged(agent), EVENTS)
            self.assertEqual(agent.stop(), 0)


if __name__ == "__main__":
    zemtest.main()
