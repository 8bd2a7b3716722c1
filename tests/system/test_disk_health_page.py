"""dkw.cgi as a whole process on the simulated machine: every disk's health
as the disk reports it when the page is asked (zemsim changes the disks
between requests), the temperature threshold against the stored setting in
DrvSvr.ini, the summary messages, the S.M.A.R.T. switch of ATA disks and
the failure-reporting switch of SCSI disks, and the device right."""

import os
import unittest

import console
import zemtest

ATA, SCSI = "disk_10001", "disk_10006"
HOT_ONE = "Disk %s temperature is higher than threshold!"
HOT_MANY = "At least one disk temperature is higher than threshold!"
BAD_ONE = "Disk %s bad sector count is too much!"
CRITICAL = "At least one disk is critical (temperature is higher than threshold or bad sector count is too much)!"


class DiskHealthPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD})
        cls.console = console.Console(cls.agent)
        cls.no_devices = cls.console.add_user("nodev", 0xF0FFFFFF)
        cls.ini = os.path.join(cls.agent.bin_dir, "DrvSvr.ini")

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()

    def setUp(self):
        # Every disk as the default machine has it, and a threshold above
        # all of them.
        self.dkw(func="SetThreshold", temhold="140")
        self.zemsim("set", "10001", "smart:194", "31")
        self.zemsim("set", "10001", "smart:5", "0")
        self.zemsim("set", "10001", "smart:5.current", "200")
        self.zemsim("set", "10006", "scsiTemperature", "36")
        self.zemsim("set", "10006", "grownDefects", "0")

    def zemsim(self, *args):
        out = self.agent.zemsim(*args)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout

    def dkw(self, sid=None, **params):
        page = self.console.request("/0/dkw.cgi", dict(params, userid=sid or self.console.sid))
        self.assertEqual(page.stylesheet(), "dkw.xsl", page.body)
        self.assertEqual(page.xpath("string(/zem_morvane_page/@title)"), "DKW Management")
        self.assertIn('id="threshold"', page.render())
        return page

    def disk(self, page, disk_id, path):
        return page.xpath("string(//dsk_info[*/disk_id='%s']/%s)" % (disk_id, path))

    def stored_threshold(self):
        return self.agent.drvsvr()["Hddtempthreshold"]["Value"]

    def model(self, page, disk_id):
        return self.disk(page, disk_id, "*/model")

    def test_every_disk_in_model_order(self):
        page = self.dkw()
        self.assertEqual(page.messages(), [])
        ids = [page.xpath("string(//dsk_info[%d]/*/disk_id)" % i) for i in range(1, 9)]
        self.assertEqual(ids, ["disk_1000%d" % n for n in range(1, 9)])
        self.assertEqual(page.xpath("string(//dsk_info[1]/@id)"), "dskind_0")
        self.assertEqual(page.xpath("count(//dsk_info/smart_info)"), "5")
        self.assertEqual(page.xpath("count(//dsk_info/smart_info2)"), "3")
        # (disk, port, array names)
        for disk, port, members in [(ATA, "1_1", ""), ("disk_10002", "1_2", ""), ("disk_10004", "3", "Mirror"),
                                    (SCSI, "1", "Data")]:  # the SCSI disk's port: its enclosure
            with self.subTest(disk=disk):
                self.assertEqual(self.disk(page, disk, "port"), port)
                self.assertEqual(self.disk(page, disk, "ctlid"), "1")
                self.assertEqual(self.disk(page, disk, "raidmember/member"), members)
        self.assertEqual(self.disk(page, ATA, "smart_info/temperature"), "31")
        self.assertEqual(self.disk(page, ATA, "tempstatus/value"), "87")
        self.assertEqual(self.disk(page, ATA, "smart_info/status"), "OK")
        self.assertEqual(self.disk(page, SCSI, "smart_info2/status"), "OK")
        self.assertEqual(self.disk(page, SCSI, "badsector/value"), "None")
        self.assertEqual(self.disk(page, SCSI, "tempstatus/value"), "96")
        self.assertEqual(page.xpath("string(/zem_morvane_page/tempthreshold)"), "140")
        self.assertEqual(page.xpath("name(/zem_morvane_page/tempthreshold/following-sibling::*[1])"), "adapters")
        html = page.render()
        self.assertIn('id="%s_5"' % ATA, html)
        self.assertIn('id="%s_3e00"' % SCSI, html)

    def test_temperature_against_the_threshold(self):
        self.zemsim("set", "10001", "smart:194", "45")
        # (threshold, critical, message)
        for threshold, critical, messages in [("113", "", []), ("112", "1", None)]:
            with self.subTest(threshold=threshold):
                page = self.dkw(func="SetThreshold", temhold=threshold)
                self.assertEqual(self.stored_threshold(), threshold)
                self.assertEqual(self.disk(page, ATA, "smart_info/temperature"), "45")
                self.assertEqual(self.disk(page, ATA, "tempstatus/value"), "113")
                self.assertEqual(self.disk(page, ATA, "tempstatus/@critical"), critical)
                self.assertEqual(self.disk(page, ATA, "smart_info/attribute[@id='c2']"), "")
                expected = messages if messages is not None else [("error", HOT_ONE % self.model(page, ATA))]
                self.assertEqual(page.messages(), expected)
        self.assertIn("value critical", page.render())

    def test_threshold_refused_values(self):
        self.dkw(func="SetThreshold", temhold="120")
        with open(self.ini, "rb") as f:
            before = f.read()
        for value in ("300", "12a", "", "-5", "99999999999999999999999"):
            with self.subTest(temhold=value):
                page = self.dkw(func="SetThreshold", temhold=value)
                self.assertEqual(page.messages(), [("error", "Parameter error.")])
                self.assertEqual(page.xpath("string(/zem_morvane_page/tempthreshold)"), "120")
                with open(self.ini, "rb") as f:
                    self.assertEqual(f.read(), before)
        page = self.dkw(func="SetThreshold")
        self.assertEqual(page.messages(), [("error", "Parameter error.")])
        # A threshold that cannot be stored is not shown as in force: it
        # would be lost on the next start.
        os.replace(self.ini, self.ini + ".kept")
        try:
            os.mkdir(self.ini)
            page = self.dkw(func="SetThreshold", temhold="90")
            self.assertEqual(page.messages(), [("error", "Failed to save temperature threshold.")])
            self.assertEqual(page.xpath("string(/zem_morvane_page/tempthreshold)"), "120")
        finally:
            if os.path.isdir(self.ini):
                os.rmdir(self.ini)
            os.replace(self.ini + ".kept", self.ini)
        self.assertEqual(self.dkw().xpath("string(/zem_morvane_page/tempthreshold)"), "120")
        page = self.dkw(func="SetThreshold", temhold="0")
        self.assertEqual(page.xpath("string(/zem_morvane_page/tempthreshold)"), "0")
        self.assertEqual(self.stored_threshold(), "0")

    def test_bad_sectors_and_summaries(self):
        page = self.dkw()
        self.assertEqual(self.disk(page, ATA, "badsector"), "")
        self.assertEqual(self.disk(page, ATA, "smart_info/attribute[@id='5']/value"), "200")
        # A SCSI disk's grown defects are shown, never counted.
        self.zemsim("set", "10006", "grownDefects", "50")
        page = self.dkw()
        self.assertEqual(self.disk(page, SCSI, "badsector/value"), "50")
        self.assertEqual(self.disk(page, SCSI, "badsector/@critical"), "")
        self.assertEqual(page.messages(), [])
        # Reallocated sectors counted, but the value above its threshold.
        self.zemsim("set", "10001", "smart:5", "12")
        page = self.dkw()
        self.assertEqual(self.disk(page, ATA, "badsector/value"), "12")
        self.assertEqual(self.disk(page, ATA, "badsector/@critical"), "")
        self.assertEqual(page.messages(), [])
        self.zemsim("set", "10001", "smart:5.current", "100")
        page = self.dkw()
        self.assertEqual(self.disk(page, ATA, "badsector/@critical"), "1")
        self.assertEqual(self.disk(page, ATA, "smart_info/attribute[@id='5']/@status"), "critical")
        self.assertEqual(page.messages(), [("error", BAD_ONE % self.model(page, ATA))])
        # Bad sectors and a hot disk together.
        self.zemsim("set", "10006", "scsiTemperature", "70")
        page = self.dkw()
        self.assertEqual(self.disk(page, SCSI, "tempstatus/value"), "158")
        self.assertEqual(page.messages(), [("error", CRITICAL)])
        # Two hot disks, one ATA and one SCSI.
        self.zemsim("set", "10001", "smart:5", "0")
        self.zemsim("set", "10001", "smart:194", "65")
        page = self.dkw()
        self.assertEqual(page.messages(), [("error", HOT_MANY)])
        self.zemsim("set", "10001", "smart:194", "31")
        page = self.dkw()
        self.assertEqual(page.messages(), [("error", HOT_ONE % self.model(page, SCSI))])

    def test_smart_switches(self):
        # An ATA disk: off, then on again, each shown by the disk itself.
        page = self.dkw(func="EnableSmart", devid=ATA)
        self.assertIn(" smart=off ", self.agent.show_line("disk 10001 "))
        self.assertEqual(self.disk(page, ATA, "smart_info/enable"), "false")
        self.assertEqual(self.disk(page, ATA, "temp"), "N/A")
        self.assertEqual(self.disk(page, ATA, "smart_info/attribute"), "")
        self.assertIn("Switch S.M.A.R.T. on", page.render())
        page = self.dkw(func="EnableSmart", devid=ATA)
        self.assertIn(" smart=on ", self.agent.show_line("disk 10001 "))
        self.assertEqual(self.disk(page, ATA, "smart_info/enable"), "true")
        # A SCSI disk's failure reporting switched off.
        page = self.dkw(func="DisableSmart", devid=SCSI)
        self.assertIn(" dexcpt=1 ewasc=0 ", self.agent.show_line("disk 10006 "))
        self.assertEqual(self.disk(page, SCSI, "smart_info2/enable"), "false")
        self.assertNotIn('value="%s"' % SCSI, page.render())
        self.assertIn(" dexcpt=0 ewasc=1 ", self.agent.show_line("disk 10007 "))
        # An id that names no disk switches nothing.
        page = self.dkw(func="EnableSmart", devid="disk_99")
        self.assertEqual(page.messages(), [])
        self.assertIn(" smart=on ", self.agent.show_line("disk 10001 "))

    def test_disk_without_smart(self):
        self.zemsim("set", "10002", "smartSupported", "false")
        self.addCleanup(self.zemsim, "set", "10002", "smartSupported", "true")
        page = self.dkw(func="EnableSmart", devid="disk_10002")
        self.assertEqual(page.messages(), [("error", "S.M.A.R.T is NOT supported.")])
        self.assertEqual(page.xpath("count(//dsk_info)"), "0")
        self.assertEqual(page.xpath("count(/zem_morvane_page/adapters)"), "1")
        self.assertIn('id="nodisks"', page.render())

    def test_device_right(self):
        # (request, what must stay as it was)
        cases = [
            ({"func": "SetThreshold", "temhold": "100"}, lambda: self.stored_threshold()),
            ({"func": "EnableSmart", "devid": ATA}, lambda: self.agent.show_line("disk 10001 ")),
            ({"func": "DisableSmart", "devid": SCSI}, lambda: self.agent.show_line("disk 10006 ")),
        ]
        self.zemsim("set", "10001", "smart:194", "65")
        for params, state in cases:
            with self.subTest(params=params):
                before = state()
                self.assertTrue(before)
                page = self.dkw(self.no_devices, **params)
                self.assertEqual(state(), before)
                self.assertEqual(page.messages(), [("error", HOT_ONE % self.model(page, ATA)),
                                                   ("error", "Insufficient privilege!")])
                self.assertEqual(page.xpath("string(/zem_morvane_page/tempthreshold)"), "140")
        # Looking is no change: no refusal.
        page = self.dkw(self.no_devices)
        self.assertEqual(page.messages(), [("error", HOT_ONE % self.model(page, ATA))])


if __name__ == "__main__":
    zemtest.main()
