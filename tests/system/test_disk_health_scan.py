"""The disk-health scan of ctlagent's start-up, as a whole process: disks at
risk set with zemsim give exactly their event-log lines for controller 'A',
a healthy machine gives none."""

import os
import signal
import subprocess
import unittest

import console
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
HOT_98 = ("A", "W", ATA_SLAVE + " temperature is higher than threshold.")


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

    def service_writes_the_settings_file(self, agent):
        """DrvSvr.ini as scripts/run leaves it: zemsvr, run once in the
        foreground, writes it while it serves the controller. Only the ports
        are given beforehand, free ones instead of the first default."""
        ini = os.path.join(agent.bin_dir, "DrvSvr.ini")
        with open(ini, "w", newline="\r\n") as f:
            f.write("[zemraid]\nSystem Port=%d\nEvent Port=%d\n" % (agent.port, agent.port + 1))
        service = subprocess.Popen([os.path.join(agent.bin_dir, "zemsvr")], env=agent.env, cwd=agent.dir,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            zemtest.wait_for(lambda: zemtest.can_connect(agent.port), 60, "the service's console")
            service.send_signal(signal.SIGTERM)
            self.assertEqual(service.wait(60), 0)
        finally:
            if service.poll() is None:
                service.kill()
                service.wait()
        with open(ini, encoding="latin-1") as f:
            text = f.read()
        self.assertIn("Current System Port=%d" % agent.port, text)
        self.assertNotIn("Connection Options", text)
        return ini

    def restart(self, agent, hot_lines):
        agent.start()
        self.assertTrue(agent.wait_listening(), agent.stderr())
        self.assertEqual(health_lines(agent), [HOT_98] * hot_lines)
        self.assertEqual(agent.stop(), 0, agent.stderr())

    def test_stored_limit_holds_on_the_service_written_file(self):
        # The stored limit is in force on each start: 98 F for a disk at 98 F.
        with zemtest.Agent() as agent:
            agent.ensure_hardware()
            self.assertEqual(agent.zemsim("set", "10002", "smart:194", "37").returncode, 0)
            ini = self.service_writes_the_settings_file(agent)
            self.assertEqual(health_lines(agent), [])
            with open(ini, "a", newline="\r\n") as f:
                f.write("[Hddtempthreshold]\nValue=98\n")
            for run in (1, 2):
                self.restart(agent, run)

        # The limit's default, 140 F, gives no line for the same disk.
        lines, _ = self.scan([("10002", "smart:194", "37")])
        self.assertEqual(lines, [])

    def test_limit_set_on_the_page_holds_after_a_restart(self):
        with zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD}) as agent:
            agent.ensure_hardware()
            self.assertEqual(agent.zemsim("set", "10002", "smart:194", "37").returncode, 0)
            self.service_writes_the_settings_file(agent)
            page = console.Console(agent).get("dkw.cgi", post=True, func="SetThreshold", temhold="98")
            self.assertEqual(page.stylesheet(), "dkw.xsl", page.body)
            self.assertEqual(page.messages(), [])
            self.assertEqual(health_lines(agent), [])
            self.assertEqual(agent.stop(), 0, agent.stderr())
            self.restart(agent, 1)


if __name__ == "__main__":
    zemtest.main()
