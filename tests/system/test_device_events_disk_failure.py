"""A disk of a redundant array fails under a running ctlagent: the event
reaches the agent through the device library, the slot lights follow, and
after a restart the machine is as it was left."""

import os
import unittest

import zemtest

DATA = 0x1000002        # RAID 5 of 0x10006, 0x10007, 0x10008
FAILING = 0x10007       # slot 0 of enclosure 0; its siblings 0x10008 and 0x10006 sit in slots 1 and 2
SPARE = 0x10005         # channel (slot) 3, takes the failed disk's place
FAILED_LIGHT = "zem_baymon_set_status 0 0 0x42"  # disabled, plus the failed-disk bit


def array(machine, array_id):
    return next(a for a in zemtest.Agent.our_port(machine)["arrays"] if a["id"] == array_id)


def disk(machine, disk_id):
    return next(d for d in zemtest.Agent.our_port(machine)["disks"] if d["id"] == disk_id)


def failure_lines(agent):
    """Event-log lines of the failed disk: level E, named by its serial."""
    return [l for l in agent.event_log()
            if l.split("\t")[2:3] == ["E"] and "3LQ0XG7M" in l and l.endswith("failed.")]


def slot_lights(machine):
    """Controller 0's slot lights as the library last saved them: slot -> bits."""
    return dict(zemtest.Agent.our_port(machine)["controllers"][0]["slotLights"])


def snapshot(machine):
    """What the failure changed and a restart must keep."""
    data = array(machine, DATA)
    return {
        "members": data["members"],
        "rebuilding": data["rebuilding"],
        "build active": data["build"]["active"],
        "build running": data["build"]["running"],
        "failed": disk(machine, FAILING)["failed"],
        "spare flag": disk(machine, SPARE)["spare"],
    }


class DiskFailure(unittest.TestCase):
    def test_failure_reaches_the_agent_and_survives_a_restart(self):
        with zemtest.Agent() as agent:
            # The enclosure library runs only with its configuration file.
            with open(os.path.join(agent.bin_dir, "baymon.conf"), "w") as f:
                f.write("# slot lights of the simulated enclosure\n")
            agent.start()
            self.assertTrue(agent.wait_listening(), agent.stderr())
            # The start refreshed every slot: one light per disk.
            self.assertTrue(agent.wait_journal("zem_baymon_set_status", 8), agent.journal())
            self.assertNotIn(FAILED_LIGHT, agent.journal())

            before_fail = len(agent.journal())
            result = agent.zemsim("fail", "0x%x" % FAILING)
            self.assertEqual(result.returncode, 0, result.stderr)

            # The poll thread takes the events and lights the failed slot.
            self.assertTrue(zemtest.wait_until(lambda: FAILED_LIGHT in agent.journal(), 15),
                            agent.journal()[before_fail:])
            later = agent.journal()[before_fail:]
            self.assertIn("zem_get_event", later[:later.index(FAILED_LIGHT)])
            # Every queued event was taken.
            self.assertTrue(zemtest.wait_until(
                lambda: zemtest.Agent.our_port(agent.load_hardware())["events"] == [], 10))

            # The event became a log line.
            self.assertTrue(zemtest.wait_until(lambda: len(failure_lines(agent)) == 1, 10),
                            agent.event_log())

            after_fail = agent.load_hardware()
            self.assertTrue(disk(after_fail, FAILING)["failed"])
            self.assertIn(SPARE, array(after_fail, DATA)["members"])

            self.assertEqual(agent.stop(), 0, agent.stderr())
            left = snapshot(agent.load_hardware())
            lights_before_restart = agent.journal().count(FAILED_LIGHT)

            restart = len(agent.journal())
            agent.start()
            self.assertTrue(agent.wait_listening(), agent.stderr())
            self.assertTrue(agent.wait_journal("zem_baymon_set_status", 16), agent.journal())
            self.assertIn("zem_dev_init \\\\.\\scsi2: 1", agent.journal()[restart:])
            self.assertEqual(snapshot(agent.load_hardware()), left)
            # The failure is not delivered again after the restart.
            self.assertEqual(agent.journal().count(FAILED_LIGHT), lights_before_restart)
            self.assertEqual(len(failure_lines(agent)), 1, agent.event_log())
            # The failed slot shows the disabled disk again from the start's refresh.
            self.assertIn("zem_baymon_set_status 0 0 0x2", agent.journal()[restart:])
            # Each disk of the enclosure lights a slot of its own: the failed
            # one keeps its failure light once the refresh is through.
            def settled():
                lights = slot_lights(agent.load_hardware())
                return lights.get(0) == 0x2 and all(lights.get(s, 0x2) & 0x2 == 0 for s in (1, 2))
            self.assertTrue(zemtest.wait_until(settled, 10), slot_lights(agent.load_hardware()))
            self.assertEqual(agent.stop(), 0, agent.stderr())


if __name__ == "__main__":
    zemtest.main()
