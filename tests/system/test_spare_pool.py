"""spareman.cgi and devman.cgi's InitDisks as a whole process on the
simulated machine: the pool page's two lists, the check boxes of the
switch command (their ids, the disks they add, remove or first
initialise), the spare right, the joined message of several disks, and
initialisation of checked disks."""

import re
import unittest

import console
import zemtest

NO_PRIVILEGE = [("error", "Insufficient privilege!")]
PARAMETER_ERROR = [("error", "Parameter error.")]
WRITES = ("zem_add_spare_disk", "zem_remove_spare_disk", "zem_init_disks")
# The default machine: 10001 and 10002 are free, 10005 is the spare;
# 10008 is in an array with room left. Adding 10008 to the pool fails, and
# so does initialising it. Two more free disks have small ids: 1a, and 1b
# with an old layout whose initialisation fails.
FAILS = "zem_add_spare_disk@0x10008=-1,zem_init_disks@0x10008=-1,zem_init_disks@0x1b=-1"


def state(agent, disk):
    line = next(l for l in agent.zemsim("show").stdout.splitlines() if l.startswith("disk %x " % disk))
    return line.split(" ")[2]


class SparePool(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD, "ZEM_FAIL": FAILS})
        def machine(m):
            disks = zemtest.Agent.our_port(m)["disks"]
            # 10002 carries an old layout: it is initialised before it joins.
            disks[1]["legacy"] = True
            disks.append(dict(disks[0], id=0x1A, serial="SMALL-1A", channel=6, device=0))
            disks.append(dict(disks[0], id=0x1B, serial="SMALL-1B", channel=6, device=1, legacy=True))
        cls.agent.edit_hardware(machine)
        cls.console = console.Console(cls.agent)

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()

    def switch(self, sid=None, **boxes):
        page = self.console.get("spareman.cgi", sid, post=True, func="SwitchSpare", **boxes)
        self.assertEqual(page.stylesheet(), "spareman.xsl")
        return page

    def writes(self, since):
        return [l for l in self.agent.journal()[since:] if l.startswith(WRITES)]

    def lists(self, page):
        """The disk ids of the candidates and of the pool."""
        return tuple([page.xpath("string(//zem_raid/%s/disks/disk[%d]/@id)" % (name, i + 1))
                      for i in range(int(page.xpath("count(//zem_raid/%s/disks/disk)" % name)))]
                     for name in ("valid_disks", "spare_pool"))

    def test_pool_page(self):
        page = self.console.get("spareman.cgi")
        self.assertEqual(page.stylesheet(), "spareman.xsl")
        self.assertEqual(page.xpath("string(/zem_morvane_page/@title)"), "Spare Pool Management")
        self.assertEqual(page.xpath("name(/zem_morvane_page/zem_raid/*[1])"), "valid_disks")
        self.assertEqual(page.xpath("name(/zem_morvane_page/zem_raid/*[2])"), "spare_pool")
        self.assertEqual(page.xpath("string(//spare_pool//disk/@id)"), "disk_10005")
        self.assertEqual(page.xpath("count(//valid_disks//disk[@id='disk_10001'])"), "1")
        self.assertEqual(page.xpath("count(/zem_morvane_page/adapters)"), "1")
        html = page.render()
        self.assertRegex(html, r'<form[^>]*id="spareman"[^>]*action="spareman.cgi"')
        self.assertIn('name="check_disk_10001"', html)
        self.assertIn('name="check_disk_10005"', html)
        # The legacy disk is marked, and the form asks before sending it.
        self.assertRegex(html, r'name="check_disk_10002"[^>]*data-initializes="1"')
        self.assertNotRegex(html, r'name="check_disk_10001"[^>]*data-initializes')
        self.assertIn("confirm(", html)

    def test_switch_roads(self):
        # (boxes, writes, state of the disk afterwards)
        cases = [
            # An id of 0 is no disk at all: only 1a is switched.
            ({"check_disk_0": "1", "check_disk_1a": "1"}, ["zem_add_spare_disk 0x1a"], (0x1A, "spare")),
            ({"check_disk_1a": "1"}, ["zem_remove_spare_disk 0x1a"], (0x1A, "free")),
            ({"check_disk_10001": "1"}, ["zem_add_spare_disk 0x10001"], (0x10001, "spare")),
            ({"check_disk_10001": "on"}, ["zem_remove_spare_disk 0x10001"], (0x10001, "free")),
            ({"check_disk_10002": "1"}, ["zem_init_disks 1 0x10002", "zem_add_spare_disk 0x10002"],
             (0x10002, "spare")),
            ({"check_disk_10002": "1"}, ["zem_remove_spare_disk 0x10002"], (0x10002, "free")),
        ]
        for boxes, calls, (disk, after) in cases:
            with self.subTest(boxes=boxes):
                since = len(self.agent.journal())
                page = self.switch(**boxes)
                self.assertEqual(self.writes(since), calls)
                self.assertEqual(state(self.agent, disk), after)
                [(kind, text)] = page.messages()
                self.assertEqual(kind, "info")
                self.assertRegex(text, r"^Disk 'Device_[0-9_]+' \(Location: [^)]*\) has been (put into|removed "
                                       r"from) spare pool successfully\.$")
                in_pool = "disk_%x" % disk in self.lists(page)[1]
                self.assertEqual(in_pool, after == "spare")

    def test_messages_join_and_a_failure_makes_them_an_error(self):
        since = len(self.agent.journal())
        page = self.switch(check_disk_10001="1", check_disk_10008="1")
        self.assertEqual(self.writes(since), ["zem_add_spare_disk 0x10001", "zem_add_spare_disk 0x10008"])
        [(kind, text)] = page.messages()
        self.assertEqual(kind, "error")
        self.assertRegex(text, r"^Disk '[^']+' \(Location: [^)]*\) has been put into spare pool successfully\."
                               r"Failed to put disk '[^']+' \(Location: [^)]*\) into spare pool\.$")
        self.assertEqual(state(self.agent, 0x10001), "spare")
        self.switch(check_disk_10001="1")
        self.assertEqual(state(self.agent, 0x10001), "free")

    def test_a_failed_initialisation_replaces_the_message(self):
        since = len(self.agent.journal())
        page = self.switch(check_disk_10001="1", check_disk_1b="1")
        self.assertEqual(self.writes(since), ["zem_add_spare_disk 0x10001", "zem_init_disks 1 0x1b"])
        [(kind, text)] = page.messages()
        # The other disk went in without a failure: the type stays information.
        self.assertEqual(kind, "info")
        self.assertRegex(text, r"^Failed to initialize device '[^']+' \([^)]*\)\.$")
        self.assertEqual(state(self.agent, 0x1B), "legacy")
        self.assertNotIn("disk_1b", self.lists(page)[1])
        self.switch(check_disk_10001="1")
        self.assertEqual(state(self.agent, 0x10001), "free")

    def test_nothing_to_do(self):
        many = {"check_disk_%x" % (0x7000 + i): "1" for i in range(300)}
        # (boxes, messages): no usable box is a parameter error; boxes that
        # name no disk leave nothing to say.
        cases = [({}, PARAMETER_ERROR), ({"check_disk_0": "1", "check_disk_zz": "1"}, PARAMETER_ERROR),
                 ({"disk_10001": "1"}, PARAMETER_ERROR), (many, [])]
        for boxes, messages in cases:
            with self.subTest(count=len(boxes)):
                since = len(self.agent.journal())
                page = self.switch(**boxes)
                self.assertEqual(page.messages(), messages)
                self.assertEqual(self.writes(since), [])

    def test_spare_right(self):
        cases = [(0x00010000, True), (0x00020000, True), (0x00FC00FF, False)]
        for rights, allowed in cases:
            with self.subTest(rights=hex(rights)):
                sid = self.console.add_user("u%x" % rights, rights)
                since = len(self.agent.journal())
                page = self.switch(sid, check_disk_10001="1")
                if allowed:
                    self.assertEqual(self.writes(since), ["zem_add_spare_disk 0x10001"])
                    self.switch(sid, check_disk_10001="1")
                else:
                    self.assertEqual(page.messages(), NO_PRIVILEGE)
                    self.assertEqual(self.writes(since), [])
                    self.assertEqual(page.xpath("count(//spare_pool//disk)"), "1")
                # Without a command the page is anyone's to see.
                self.assertEqual(self.console.get("spareman.cgi", sid).messages(), [])
                self.assertEqual(state(self.agent, 0x10001), "free")

    def test_init_disks(self):
        since = len(self.agent.journal())
        page = self.console.get("devman.cgi", post=True, func="InitDisks", check_disk_10001="1",
                                check_disk_10008="1")
        self.assertEqual(page.stylesheet(), "en_devman.xsl")
        self.assertEqual(self.writes(since), ["zem_init_disks 1 0x10001", "zem_init_disks 1 0x10008"])
        [(kind, text)] = page.messages()
        self.assertEqual(kind, "error")
        self.assertTrue(re.fullmatch(r"Device '[^']+' \([^)]*\) has been initialized\."
                                     r"Failed to initialize device '[^']+' \([^)]*\)\.", text), text)
        page = self.console.get("devman.cgi", post=True, func="InitDisks")
        self.assertEqual(page.messages(), PARAMETER_ERROR)


if __name__ == "__main__":
    zemtest.main()
