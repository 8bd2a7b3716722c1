"""devman.cgi and global.cgi as a whole process on the simulated machine:
the device right, the active numbers each command gives the page, what
each command sends to the device library (its journal and zemsim show),
safe removal, the disks waiting for initialisation, and the summary sums
of global.cgi."""

import fcntl
import json
import re
import unittest

import console
import zemtest

NO_PRIVILEGE = [("error", "Insufficient privilege!")]
DEVMAN_COMMANDS = ["ShowInitDisks", "InitDisks", "ChangeReadAhead", "ChangeWriteCache", "ChangeTCQ", "ChangeNCQ",
                   "LEDOn", "LEDOff", "UpgradeFirmware", "UpgradekqFirmware", "UnplugDisk", "Rescan",
                   "SetRebuildPriority", "SetAutorebuild", "setkq4820"]
WRITES = ("zem_set_", "zem_i2c_transaction", "zem_rescan", "zem_remove", "zem_init", "zem_load", "zem_flash_write")


def is_write(line):
    """A journal line of a call that changes the machine."""
    return line.startswith(WRITES) and not zemtest.register_read(line)


def devman(c, **params):
    page = c.get("devman.cgi", post=True, **params)
    assert page.stylesheet() in ("en_devman.xsl", "initdisks.xsl"), page.body
    return page


class DevicePages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD})
        # Disk 10001 sits in enclosure 0 (its channel byte), 10002 outside;
        # without enclosure support the page lists the disks outside only.
        def change(m):
            port = zemtest.Agent.our_port(m)
            port["controllers"][0]["enclosureSupport"] = False
            port["disks"][0]["locationFlags"] = 0x90
            port["disks"][1]["locationFlags"] = 0x10
        cls.agent.edit_hardware(change)
        cls.console = console.Console(cls.agent)
        cls.no_devices = cls.console.add_user("nodev", 0x00FF00FF)

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()

    def devman(self, **params):
        return devman(self.console, **params)

    def active(self, page):
        return tuple(page.xpath("string(/zem_morvane_page/zem_raid/@%s)" % name)
                     for name in ("active_ctl", "active_enc", "active_dev"))

    def writes(self, since):
        return [line for line in self.agent.journal()[since:] if is_write(line)]

    def test_device_right(self):
        for func in DEVMAN_COMMANDS:
            with self.subTest(func=func):
                since = len(self.agent.journal())
                page = self.console.get("devman.cgi", self.no_devices, post=True, func=func, devid="disk_10002",
                                        conid="0", RebuildPriority="0", alarm="1", ControlId="con_0",
                                        EnclosureId="0")
                self.assertEqual(page.stylesheet(), "en_devman.xsl")
                self.assertEqual(page.messages(), NO_PRIVILEGE)
                self.assertEqual(self.active(page), ("0", "-1", "-1"))
                self.assertEqual(self.writes(since), [])
        for params in ({}, {"func": "NoSuchCommand"}):
            with self.subTest(params=params):
                page = self.console.get("devman.cgi", self.no_devices, **params)
                self.assertEqual(page.messages(), [])
                self.assertEqual(page.xpath("count(//controller[@id='con_0'])"), "1")

    def test_active_numbers_and_messages(self):
        # (func, devid, active numbers, messages)
        cases = [
            ("ChangeTCQ", "disk_10001", ("-1", "0", "0"), None),
            ("ChangeWriteCache", "disk_10002", ("-1", "-1", "0"), []),
            ("ChangeWriteCache", "disk_10002", ("-1", "-1", "0"), []),
            # Disk 10002 has no TCQ: the model's text as the error.
            ("ChangeTCQ", "disk_10002", ("-1", "-1", "0"), [("error", "Parameter error.")]),
            ("ChangeNCQ", "disk_99", ("-1", "-1", "0"), [("error", "Parameter error.")]),
            ("LEDOn", "disk_10001", ("-1", "0", "0"), []),
            ("Rescan", "disk_10001", ("0", "-1", "-1"), []),
            ("NoSuchCommand", "disk_10001", ("0", "-1", "-1"), []),
            # No disk checked, no image uploaded: nothing to do, said so.
            ("InitDisks", None, ("0", "-1", "-1"), [("error", "Parameter error.")]),
            ("UpgradeFirmware", None, ("0", "-1", "-1"), [("error", "Failed to update firmware.")]),
            # This machine has no enclosure support: no processor answers.
            ("UpgradekqFirmware", None, ("-1", "0", "-1"), [("error", "No KQ4820 found")]),
        ]
        for func, devid, active, messages in cases:
            with self.subTest(func=func, devid=devid):
                params = {"func": func}
                if devid:
                    params["devid"] = devid
                page = self.devman(**params)
                self.assertEqual(self.active(page), active)
                if messages is not None:
                    self.assertEqual(page.messages(), messages)
                self.assertEqual(page.xpath("string(/zem_morvane_page/devid)"), devid or "")
                html = page.render()
                if devid == "disk_10002" and active[2] == "0":
                    self.assertRegex(html, r'id="%s" class="box disk active"' % devid)

    def test_disk_switches_reach_the_disk(self):
        before = int(re.search(r"features=(0x[0-9a-f]+)", self.agent.show_line("disk 10002")).group(1), 16)
        page = self.devman(func="ChangeReadAhead", devid="disk_10002")
        self.assertEqual(page.messages(), [])
        after = int(re.search(r"features=(0x[0-9a-f]+)", self.agent.show_line("disk 10002")).group(1), 16)
        self.assertEqual(before ^ after, 0x02)
        state = page.xpath("string(//disk[@id='disk_10002']/read_ahead)")
        self.assertEqual(state, "Enabled" if after & 0x02 else "Disabled")

    def test_locate_light(self):
        # (func, devid, journal of the call, light afterwards)
        cases = [
            ("LEDOn", "disk_10002", ["zem_set_vdev_info 0x10002 0 5 1"], "on"),
            ("LEDOff", "disk_10002", ["zem_set_vdev_info 0x10002 0 5 0"], "off"),
            ("LEDOn", None, [], "off"),
            ("LEDOn", "disk_0", [], "off"),
            ("LEDOn", "arr_1000001", [], "off"),
            ("LEDOn", "disk_77", [], "off"),
        ]
        for func, devid, calls, light in cases:
            with self.subTest(func=func, devid=devid):
                since = len(self.agent.journal())
                params = {"func": func}
                if devid:
                    params["devid"] = devid
                page = self.devman(**params)
                self.assertEqual(page.messages(), [])
                self.assertEqual([line for line in self.writes(since) if "vdev" in line], calls)
                self.assertIn(" led=%s " % light, self.agent.show_line("disk 10002"))

    def test_controller_parameters(self):
        # (func, fields, parameter written as journalled: name, value, type byte, flag
        # byte, controller; shown afterwards, messages)
        failed_priority = [("error", "Failed to change Rebuild Priority.")]
        cases = [
            ("SetRebuildPriority", {"conid": "0", "RebuildPriority": "10"}, ["Rebuild Priority 0 1 1 0"],
             '"Rebuild Priority"=0', []),
            ("SetRebuildPriority", {"conid": "0", "RebuildPriority": "300"}, ["Rebuild Priority 50 1 1 0"],
             '"Rebuild Priority"=50', []),
            ("SetRebuildPriority", {"conid": "0", "RebuildPriority": "90"}, ["Rebuild Priority 100 1 1 0"],
             '"Rebuild Priority"=100', []),
            # A controller number that is no controller of the model writes nothing.
            ("SetRebuildPriority", {"conid": "256", "RebuildPriority": "10"}, [], '"Rebuild Priority"=100',
             failed_priority),
            ("SetRebuildPriority", {"conid": "1", "RebuildPriority": "10"}, [], '"Rebuild Priority"=100',
             failed_priority),
            ("SetRebuildPriority", {"conid": "-0", "RebuildPriority": "10"}, [], '"Rebuild Priority"=100',
             failed_priority),
            ("SetRebuildPriority", {"RebuildPriority": "10"}, [], '"Rebuild Priority"=100', failed_priority),
            # No number is no priority, not 0.
            ("SetRebuildPriority", {"conid": "0"}, [], '"Rebuild Priority"=100', failed_priority),
            ("SetRebuildPriority", {"conid": "0", "RebuildPriority": "high"}, [], '"Rebuild Priority"=100',
             failed_priority),
            ("SetRebuildPriority", {"conid": "0", "RebuildPriority": "18446744073709551626"}, [],
             '"Rebuild Priority"=100', failed_priority),
            ("SetAutorebuild", {"conid": "0"}, ["Auto Rebuild 0 2 1 0"], '"Auto Rebuild"=0',
             [("info", "Auto Rebuild has been changed.")]),
            ("SetAutorebuild", {"conid": "0", "autorebuild": "1"}, ["Auto Rebuild 1 2 1 0"], '"Auto Rebuild"=1',
             [("info", "Auto Rebuild has been changed.")]),
            ("SetAutorebuild", {"conid": "256"}, [], '"Auto Rebuild"=1',
             [("error", "Failed to change Auto Rebuild.")]),
        ]
        for func, fields, written, shown, messages in cases:
            with self.subTest(func=func, fields=fields):
                since = len(self.agent.journal())
                page = self.devman(func=func, **fields)
                self.assertEqual(page.messages(), messages)
                self.assertEqual(self.active(page), ("0", "-1", "-1"))
                calls = [line.split(" ", 1)[1] for line in self.writes(since) if line.startswith("zem_set_parameter")]
                self.assertEqual(calls, written)
                self.assertIn(shown, self.agent.show_line("controller 0 "))

    def test_unplug_and_init_disks(self):
        page = self.devman(func="UnplugDisk")
        self.assertEqual(page.messages(), [("error", "Parameter error.")])
        self.assertEqual(self.active(page), ("0", "-1", "-1"))
        page = self.devman(func="ShowInitDisks")
        self.assertEqual(page.messages(), [("error", "No devices need initializing.")])

        self.agent.edit_hardware(lambda m: zemtest.Agent.our_port(m)["disks"][1].update(uninitialized=True))
        self.devman(func="Rescan")
        page = self.devman(func="ShowInitDisks")
        self.assertEqual(page.stylesheet(), "initdisks.xsl")
        self.assertEqual(page.xpath("string(/zem_morvane_page/@title)"), "Initialize Devices")
        self.assertEqual(page.xpath("count(//zem_raid/disks/disk)"), "1")
        html = page.render()
        self.assertIn('name="check_disk_10002"', html)
        self.assertIn('value="InitDisks"', html)
        self.agent.edit_hardware(lambda m: zemtest.Agent.our_port(m)["disks"][1].update(uninitialized=False))
        self.devman(func="Rescan")

    def test_stylesheet_offers_the_commands(self):
        html = self.devman().render()
        for func in ("Rescan", "ShowInitDisks", "SetRebuildPriority", "SetAutorebuild", "LEDOn", "LEDOff",
                     "ChangeWriteCache", "ChangeReadAhead", "UnplugDisk"):
            self.assertIn('value="%s"' % func, html)
        self.assertIn('name="conid" value="0"', html)


class EnclosureAlarm(unittest.TestCase):
    """The default machine: controller 0 with a KQ4820 enclosure."""

    def setUp(self):
        self.agent = zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD})
        self.console = console.Console(self.agent)

    def tearDown(self):
        self.agent.close()

    def writes(self, since):
        return [line for line in self.agent.journal()[since:] if is_write(line)]

    def test_enclosure_alarm(self):
        enclosure = self.agent.show_line("enclosure 0-0")
        self.assertIn('product="KQ4820', enclosure)
        ok = [("info", "Alarm has been set sucessfully.")]
        # (alarm field, register afterwards, messages)
        cases = [("1", "0", ok), ("0", "1", ok), ("1", "0", ok), ("2", "1", ok), (None, "1", ok)]
        for alarm, register, messages in cases:
            with self.subTest(alarm=alarm):
                since = len(self.agent.journal())
                fields = {"func": "setkq4820", "ControlId": "con_0", "EnclosureId": "0"}
                if alarm is not None:
                    fields["alarm"] = alarm
                page = devman(self.console, **fields)
                self.assertEqual(page.messages(), messages)
                self.assertIn(" alarm=%s " % register, self.agent.show_line("enclosure 0-0"))
                self.assertEqual(self.writes(since), ["zem_i2c_transaction 13 0 0 4 64 59 37 0 0 1 0 0 0 1"])
        # An enclosure that cannot be found, also by an enclosure number
        # whose low bits name enclosure 0: nothing sent, and the failure.
        for enclosure in ("5", "4294967296", "x"):
            with self.subTest(enclosure=enclosure):
                since = len(self.agent.journal())
                page = devman(self.console, func="setkq4820", ControlId="con_0", EnclosureId=enclosure, alarm="1")
                self.assertEqual(page.messages(), [("error", "Failed to set Alarm.")])
                self.assertEqual(self.writes(since), [])


class SafeRemoval(unittest.TestCase):
    def test_a_driver_without_safe_removal_says_so(self):
        with zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD}) as agent:
            agent.edit_hardware(lambda m: zemtest.Agent.our_port(m)["caps"].update(safeRemoval=False))
            c = console.Console(agent)
            # An earlier command's text must not show as the reason.
            page = c.get("devman.cgi", post=True, func="ChangeWriteCache", devid="disk_10002")
            page = c.get("devman.cgi", post=True, func="UnplugDisk", devid="disk_10002")
            self.assertEqual(page.messages(), [("error", "The driver does not support safe removal.")])
            self.assertEqual(agent.journal_calls("zem_remove_devices"), [])


class GlobalPage(unittest.TestCase):
    def test_capacity_sums(self):
        with zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD}) as agent:
            c = console.Console(agent)
            template = agent.load_hardware()
            port = zemtest.Agent.our_port(template)
            disk, array = port["disks"][0], port["arrays"][0]

            def machine(sectors, member_sectors, count):
                def change(m):
                    p = zemtest.Agent.our_port(m)
                    p["disks"] = [dict(disk, id=0x20001 + i, channel=2 + i, device=0, locationFlags=0x10,
                                       sectors=sectors, spare=False) for i in range(count)]
                    p["arrays"] = [dict(array, members=[d["id"] for d in p["disks"]], memberSectors=member_sectors,
                                        sectors=member_sectors)] if count else []
                return change

            # (disks, sectors, member sectors, Total, Configured, Free, Freepercent, rp)
            cases = [
                (0, 0, 0, "0 GB", "0 GB", "0 GB", None, None),
                (2, 4000000, 3000000, "4 GB", "3 GB", "1 GB", "75", "75.0"),
                (2, 6000000, 4000000, "6 GB", "4 GB", "2 GB", "66", "66.6"),
            ]
            for count, sectors, member, total, configured, free, percent, rp in cases:
                with self.subTest(disks=count, sectors=sectors):
                    agent.edit_hardware(machine(sectors, member, count))
                    c.get("devman.cgi", post=True, func="Rescan")
                    page = c.get("global.cgi")
                    self.assertEqual(page.stylesheet(), "global.xsl")
                    self.assertEqual(page.xpath("string(/zem_morvane_page/@title)"), "Add Disk To Array")
                    props = "/zem_morvane_page/zem_raid/Properties/"
                    self.assertEqual([page.xpath("string(%s%s)" % (props, name))
                                      for name in ("Total", "Configured", "Free", "PhysicalDriver")],
                                     [total, configured, free, str(count)])
                    self.assertEqual(page.xpath("string(%sLogicalDriver)" % props), "1" if count else "0")
                    self.assertEqual(page.xpath("count(%senclousure)" % props), "1")
                    if percent is None:
                        self.assertEqual(page.xpath("count(%sFreepercent)" % props), "0")
                    else:
                        self.assertEqual(page.xpath("string(%sFreepercent)" % props), percent)
                        self.assertEqual(page.xpath("string(%sFreepercent/@rp)" % props), rp)
                    self.assertIn('id="landing"', page.render())


    def test_what_another_process_changed_shows_on_the_very_next_page(self):
        """Each landing page reads the controller through the device library:
        a change zemsim or another process made just before shows at once,
        whether the state file was renamed over or rewritten in place."""
        with zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD}) as agent:
            c = console.Console(agent)
            props = "/zem_morvane_page/zem_raid/Properties/"

            def change(product, enclosures):
                def edit(m):
                    controller = zemtest.Agent.our_port(m)["controllers"][0]
                    controller["product"] = product
                    controller["enclosures"] = (controller["enclosures"] * 2)[:enclosures]
                return edit

            def in_place(edit):
                # Under the machine's lock, as a tool that writes in place would.
                with open(agent.hardware + ".lock", "a") as lock:
                    fcntl.flock(lock, fcntl.LOCK_EX)
                    with open(agent.hardware, "r+", encoding="utf-8") as f:
                        machine = json.load(f)
                        edit(machine)
                        f.seek(0)
                        f.truncate()
                        json.dump(machine, f, indent=1)

            enclosures = int(c.get("global.cgi").xpath("string(%senclousure)" % props))
            for round in range(9):
                with self.subTest(round=round):
                    model = 3000 + round
                    product = "Stellarray %d ROUND%d" % (model, round)
                    count = 1 + round % 2
                    if round % 3 == 0:
                        result = agent.zemsim("set", "c0", "product", product)
                        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                        count = enclosures
                    elif round % 3 == 1:
                        agent.edit_hardware(change(product, count))
                    else:
                        in_place(change(product, count))
                    enclosures = count
                    page = c.get("global.cgi")
                    self.assertEqual(page.xpath("string(%shost_adtmod)" % props), product)
                    self.assertEqual(page.xpath("string(%senclousure)" % props), str(count))
                    self.assertEqual(page.xpath("string(//controllers/controller[@id='0'])"),
                                     "Controller(0): %d" % model)


if __name__ == "__main__":
    zemtest.main()
