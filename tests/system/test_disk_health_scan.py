"""The disk-health scan of ctlagent's start-up, as a whole process: disks at
risk set with zemsim give exactly their event-log lines for controller 'A',
a healthy machine gives none."""

import os
import unittest

import zemtest

# Model text (model, "-", serial number) and name of the default machine's disks.
ATA_MASTER = "Disk 'WDC WD2500JB-00GVA0-WD-WCAL72281054' (Location: Device_1_1_1)"
ATA_SLAVE = "Disk 'Maxtor 6Y160P0-Y43B2VXE' (Location: Device_1_1_2)"
SCSI_1 = "Disk 'ST373455SS-3LQ0XF2K' (Location: Device_1_E1_3)"
SCSI_2 = "Disk 'ST373455SS-3LQ0XG7M' (Location: Device_1_E1_1)"

EXPECTED = [
    ("E", ATA_MASTER + " is  about to fail because of bad sector critical."),
    ("W", ATA_SLAVE + " temperature is higher than threshold."),
    ("W", SCSI_1 + " is  about to fail (check IE fail). "),
    ("W", SCSI_2 + " temperature is higher than threshold."),
]


def health_lines(agent):
    """(level, text) of the event-log lines about disks, for controller A."""
    out = []
    for line in agent.event_log():
        fields = line.split("\t")
        if len(fields) == 5 and fields[4].startswith("Disk '"):
            out.append((fields[0], fields[2], fields[4]))
    return out


class DiskHealthScan(unittest.TestCase):
    def scan(self, changes):
        """Starts ctlagent on the default machine changed by zemsim, waits
        for the listener (the scan runs before it) and stops it again."""
        with zemtest.Agent() as agent:
            agent.ensure_hardware()
            for change in changes:
                result = agent.zemsim("set", *change)
                self.assertEqual(result.returncode, 0, result.stderr)
            agent.start()
            self.assertTrue(agent.wait_listening(), agent.stderr())
            lines = health_lines(agent)
            journal = agent.journal()
            self.assertEqual(agent.stop(), 0, agent.stderr())
            return lines, journal

    def test_disks_at_risk_give_their_lines(self):
        lines, journal = self.scan([
            ("10001", "smart:5.current", "139"),   # threshold 140
            ("10002", "smart:194", "60"),          # 140 F: at the limit
            ("10006", "ieAsc", "0x5d"),            # 5Dh/00h
            ("10006", "ieAscq", "0"),
            ("10007", "scsiTemperature", "61"),    # 141 F: above the limit
            ("10008", "scsiTemperature", "60"),    # 140 F: not above
        ])
        self.assertEqual(lines, [("A", level, text) for level, text in EXPECTED])
        # No supported-pages word exists yet: the SCSI disks get REQUEST
        # SENSE and the temperature page only.
        scsi = [l.split(" ")[3][:2] for l in journal if l.startswith("zem_scsi_passthrough ")]
        self.assertTrue(scsi, journal)
        self.assertEqual(set(scsi), {"03", "4d"})

    def test_a_healthy_machine_writes_none(self):
        lines, journal = self.scan([])
        self.assertEqual(lines, [])
        # It did look: every ATA disk's attributes and every SCSI disk's sense.
        self.assertEqual(len([l for l in journal if l.startswith("zem_do_smart_per_device ")]), 5)
        self.assertEqual(len([l for l in journal if l.startswith("zem_scsi_passthrough ") and
                              l.split(" ")[3].startswith("03")]), 3)

    def test_stored_limit_holds_without_connection_options(self):
        # DrvSvr.ini as zemsvr first writes it: controller sections only.
        # The stored limit is in force on each start, 98 F for a disk at 98 F.
        with zemtest.Agent() as agent:
            agent.ensure_hardware()
            self.assertEqual(agent.zemsim("set", "10002", "smart:194", "37").returncode, 0)
            ini = os.path.join(agent.bin_dir, "DrvSvr.ini")
            with open(ini, "w", newline="\r\n") as f:
                f.write("[zemraid]\nStart Server=1\nSystem Port=%d\nEvent Port=%d\n"
                        "[Hddtempthreshold]\nValue=98\n" % (agent.port, agent.port + 1))
            hot = ("A", "W", ATA_SLAVE + " temperature is higher than threshold.")
            for run in (1, 2):
                agent.start()
                self.assertTrue(agent.wait_listening(), agent.stderr())
                self.assertEqual(health_lines(agent), [hot] * run)
                self.assertEqual(agent.stop(), 0, agent.stderr())
            with open(ini, encoding="latin-1") as f:
                self.assertNotIn("Connection Options", f.read())

        # The limit's default, 140 F, gives no line for the same disk.
        lines, _ = self.scan([("10002", "smart:194", "37")])
        self.assertEqual(lines, [])


if __name__ == "__main__":
    zemtest.main()
