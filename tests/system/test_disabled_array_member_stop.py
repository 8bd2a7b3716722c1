"""A two-level array that has lost one of its mirrors cannot use the rebuild
of its other mirror: under a running ctlagent, the reload that follows the
next device event pauses that rebuild (state code 2 for the member)."""

import time
import unittest

import zemtest

TOP = 0x1000010
LOST = 0x1000011
REBUILDING = 0x1000012
DISKS = (0x10021, 0x10022)
FAILING = 0x10007       # member of the default machine's RAID 5


def seed(machine):
    machine["rate"] = 0  # the rebuild stays where it is
    port = zemtest.Agent.our_port(machine)
    for i, disk in enumerate(DISKS):
        port["disks"].append({"id": disk, "channel": 6, "device": i, "model": "ZD500",
                              "serial": "S%x" % disk, "firmware": "1.0", "sectors": 976773168,
                              "transferMode": 15})
    now = int(time.time() * 1000)
    port["arrays"] += [
        {"id": TOP, "name": "Nested", "type": 1, "members": [LOST, REBUILDING], "sectors": 1900000000,
         "twoLevel": True},
        {"id": LOST, "name": "Nested", "type": 2, "members": [0, 0], "parent": TOP,
         "sectors": 950000000, "memberSectors": 950000000},
        {"id": REBUILDING, "name": "Nested", "type": 2, "members": list(DISKS), "parent": TOP,
         "sectors": 950000000, "memberSectors": 950000000, "rebuilding": [DISKS[1]],
         "build": {"active": True, "running": True, "progress": 2500, "anchorMs": now}},
    ]


class DisabledArrayMemberStop(unittest.TestCase):
    def test_the_reload_after_an_event_pauses_the_member_rebuild(self):
        with zemtest.Agent() as agent:
            agent.edit_hardware(seed)
            agent.start()
            self.assertTrue(agent.wait_listening(), agent.stderr())
            pause = "zem_set_array_state 0x%x 2" % REBUILDING
            self.assertNotIn(pause, agent.journal())

            before = len(agent.journal())
            result = agent.zemsim("fail", "0x%x" % FAILING)
            self.assertEqual(result.returncode, 0, result.stderr)

            def paused_by_the_reload():
                later = agent.journal()[before:]
                reloads = [i for i, line in enumerate(later) if line.startswith("zem_get_logical_devices")]
                return reloads and pause in later[reloads[0]:]
            self.assertTrue(zemtest.wait_until(paused_by_the_reload, 15), agent.journal()[before:])

            # The journal line comes as the call begins; the machine's state
            # file is saved when the call is done.
            def rebuild():
                return next(a for a in zemtest.Agent.our_port(agent.load_hardware())["arrays"]
                            if a["id"] == REBUILDING)["build"]
            self.assertTrue(zemtest.wait_until(lambda: not rebuild()["running"], 15), rebuild())
            self.assertEqual(agent.stop(), 0, agent.stderr())


if __name__ == "__main__":
    zemtest.main()
