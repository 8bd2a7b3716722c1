"""Bad input to every command as a whole process: ids beyond 32 bits
(9 and 16 hexadecimal digits whose low bits name a real device), numbers of
20 and more digits, names that decoding shortened, settings the driver does
not offer and disks a new array cannot use. Each answer carries its message
and type, and neither zemsim show nor the device library's journal of
changing calls moves. Then the rights: one bit inside each mask suffices,
none is refused; and what the browser may keep of a page."""

import os
import unittest

import console
import zemtest
from test_array_commands import CHANGING_CALLS, DATA, MIRROR, Console

# Journal lines that change the machine, the device page's included; the
# safe-removal question alone changes nothing (zemsim show tells).
CHANGES = tuple(c for c in CHANGING_CALLS if c != "zem_query_remove") + (
    "zem_set_parameter", "zem_i2c_transaction", "zem_set_device_info")
PARAMETER_ERROR = [("error", "Parameter error.")]
RAID1 = "func=CreateArray&arraytype=RAID%201&initmethod=Quick%20Init&capacity=Maximum&arrayname=Pair"
RAID0 = "func=CreateArray&arraytype=RAID%200&initmethod=Quick%20Init&capacity=Maximum&arrayname=Zero" \
        "&check_0=disk_10001&check_1=disk_10002"
TASK = "func=AddTask&tasktype=verify&taskname=Once&occurstype=onetime&start_year=2026&start_month=12" \
       "&start_day=31&start_hour=0&start_minute=0&start_second=0"
TRANSFORM = "arraytype=RAID%205&arrayname=Data&initmethod=Quick%20Init&capacity=Maximum" \
            "&check_0=disk_10006&check_1=disk_10007&check_2=disk_10008&check_3=disk_10001"


def changes_since(agent, mark):
    """The journal's changing calls after line mark."""
    return [l for l in agent.journal()[mark:] if l.startswith(CHANGES) and not zemtest.register_read(l)]


def wide(prefix, device):
    """The id as 9 and as 16 hexadecimal digits, its low 32 bits intact."""
    return ["%s_1%08x" % (prefix, device), "%s_10000000%08x" % (prefix, device)]


def id_cases():
    cases = []
    for devid in wide("arr", DATA) + wide("arr", MIRROR):
        for func in ("Delete", "Rename&newname=Other", "UnplugArray", "Verify", "Initialize", "Rebuild",
                     "ContinueTransform", "Stop", "ChangeCachePolicy&newcache=None"):
            cases.append(("arrman.cgi", "func=%s&devid=%s" % (func, devid), PARAMETER_ERROR))
        cases.append(("arrman.cgi", "func=CreateTransform&sourceid=%s&%s" % (devid, TRANSFORM), PARAMETER_ERROR))
        cases.append(("arrman.cgi", "func=AddDiskToArray&sourceid=%s&targetid=disk_10001" % devid,
                      PARAMETER_ERROR))
        cases.append(("arrman.cgi", "func=Recover&devid=" + devid, PARAMETER_ERROR))
        cases.append(("task.cgi", "%s&radio_arrid=%s" % (TASK, devid), PARAMETER_ERROR))
    for disk in wide("disk", 0x10001):
        cases += [
            ("arrman.cgi", "func=AddDiskToArray&sourceid=arr_%x&targetid=%s" % (MIRROR, disk), PARAMETER_ERROR),
            ("arrman.cgi", "%s&check_0=%s&check_1=%s" % (RAID1, disk, disk.replace("10001", "10002")),
             PARAMETER_ERROR),
            ("devman.cgi", "func=UnplugDisk&devid=" + disk, PARAMETER_ERROR),
            ("spareman.cgi", "func=SwitchSpare&check_%s=1" % disk, PARAMETER_ERROR),
            ("dkw.cgi", "func=EnableSmart&devid=" + disk, PARAMETER_ERROR),
        ]
        for func in ("ChangeReadAhead", "ChangeWriteCache", "ChangeTCQ", "ChangeNCQ", "LEDOn", "LEDOff"):
            cases.append(("devman.cgi", "func=%s&devid=%s" % (func, disk), PARAMETER_ERROR))
    for controller in ("con_100000000", "con_1000000000000000"):
        cases.append(("devman.cgi", "func=setkq4820&ControlId=%s&EnclosureId=0&alarm=1" % controller,
                      [("error", "Failed to set Alarm.")]))
    return cases


def other_cases():
    created = RAID1 + "&check_0=disk_10001&check_1=disk_10002"
    return [
        # Numbers of 20 and more digits.
        ("arrman.cgi", created.replace("capacity=Maximum", "capacity=18446744073709552616"),
         [("error", "Invalid capacity value.")]),
        ("arrman.cgi", created.replace("capacity=Maximum", "capacity=99999999999999999999999"),
         [("error", "Invalid capacity value.")]),
        # A box position beyond 64 bits takes no other box's place (here the
        # first's, a disk with no room, which would make a mirror of 10001).
        ("arrman.cgi", RAID1 + "&check_0=disk_10006&check_1=disk_10002&check_18446744073709551616=disk_10001",
         PARAMETER_ERROR),
        ("arrman.cgi", RAID1 + "&check_0=disk_10006&check_1=disk_10002&check_99999999999999999999999=disk_10001",
         PARAMETER_ERROR),
        ("devman.cgi", "func=SetRebuildPriority&conid=18446744073709551616&RebuildPriority=10",
         [("error", "Failed to change Rebuild Priority.")]),
        ("devman.cgi", "func=setkq4820&ControlId=con_0&EnclosureId=18446744073709551616&alarm=1",
         [("error", "Failed to set Alarm.")]),
        # Names that decoding shortened.
        ("arrman.cgi", created.replace("arrayname=Pair", "arrayname=Nul%00Cut"), PARAMETER_ERROR),
        ("arrman.cgi", "func=Rename&devid=arr_%x&newname=Nul%%00Cut" % DATA, PARAMETER_ERROR),
        ("arrman.cgi", "func=Rename&devid=arr_%x&newname=Cut%%3Ehere" % DATA, PARAMETER_ERROR),
        # What the driver does not offer, or no choice at all.
        ("arrman.cgi", RAID0 + "&blocksize=999K", PARAMETER_ERROR),
        ("arrman.cgi", RAID0 + "&blocksize=1024K", PARAMETER_ERROR),
        ("arrman.cgi", "func=ChangeCachePolicy&devid=arr_%x" % MIRROR, PARAMETER_ERROR),
        ("arrman.cgi", "func=ChangeCachePolicy&devid=arr_%x&newcache=write%%20back" % MIRROR, PARAMETER_ERROR),
        # Disks a new array cannot use, named with the reason.
        ("arrman.cgi", RAID1 + "&check_0=disk_10001&check_1=disk_10001",
         [("error", "Disk 'Device_1_1_1' (Location: 1/1 Master) is selected twice.")]),
        ("arrman.cgi", RAID1 + "&check_0=disk_10001&check_1=disk_10005",
         [("error", "Disk 'Device_1_4' (Location: 1/4) is a spare disk.")]),
        ("arrman.cgi", RAID1 + "&check_0=disk_10001&check_1=disk_10003",
         [("error", "Disk 'Device_1_2_1' (Location: 1/2 Master) has no free space.")]),
        # A disk of the array itself: refused before the system lets go of it.
        ("arrman.cgi", "func=AddDiskToArray&sourceid=arr_%x&targetid=disk_10003" % MIRROR,
         [("error", "Failed to add Disk 'Device_1_2_1'(Location: 1/2 Master) to array 'Mirror'.")]),
        ("devman.cgi", "func=setkq4820&ControlId=con_0&EnclosureId=5&alarm=1", [("error", "Failed to set Alarm.")]),
    ]


class BadInput(unittest.TestCase):
    def test_every_bad_input_changes_nothing(self):
        c = Console(self)
        shown = c.agent.zemsim("show").stdout
        for page, form, messages in id_cases() + other_cases():
            with self.subTest(page=page, form=form):
                before = len(c.agent.journal())
                answer = c.request("/0/" + page, form + "&userid=" + c.sid)
                self.assertEqual(answer.messages(), messages)
                changes = changes_since(c.agent, before)
                self.assertEqual(changes, [])
                self.assertEqual(c.agent.zemsim("show").stdout, shown)

    def test_one_bit_of_a_mask_is_the_right(self):
        c = Console(self)
        arrays = c.add_user("arrays", 0x00000040)
        devices = c.add_user("devices", 0x08000000)
        none = c.add_user("none", 0x00800000)
        denied = [("error", "Insufficient privilege!")]
        # (page, form, session, messages, whether the call reaches the library)
        rename = "func=Rename&devid=arr_%x&newname=" % DATA
        light = "func=LEDOn&devid=disk_10002"
        cases = [
            ("arrman.cgi", rename + "ByOneBit", arrays, [], True),
            ("arrman.cgi", rename + "Refused", none, denied, False),
            ("arrman.cgi", rename + "Refused", devices, denied, False),
            ("devman.cgi", light, devices, [], True),
            ("devman.cgi", light, none, denied, False),
            ("devman.cgi", light, arrays, denied, False),
        ]
        for page, form, sid, messages, reaches in cases:
            with self.subTest(page=page, form=form, sid=sid.split("_")[0]):
                before = len(c.agent.journal())
                answer = c.request("/0/" + page, form + "&userid=" + sid)
                self.assertEqual(answer.messages(), messages)
                changes = changes_since(c.agent, before)
                self.assertEqual(bool(changes), reaches, changes)
        self.assertIn('name="ByOneBit"', c.arrays()["%x" % DATA])
        self.assertIn(" led=on ", next(l for l in c.agent.zemsim("show").stdout.splitlines()
                                        if l.startswith("disk 10002 ")))

    def test_unplug_names_the_disks_other_arrays_still_use(self):
        c = Console(self)
        # A RAID 0 on the free disk 10001 and the room left on 10008, which
        # the RAID 5 "Data" also uses.
        page, _ = c.post(RAID0.replace("disk_10002", "disk_10008"))
        self.assertEqual(page.messages()[0][0], "info", page.messages())
        zero = page.xpath("string(//logicals/array[name='Zero']/@id)")
        page, made = c.post("func=UnplugArray&devid=" + zero)
        (kind, text), = page.messages()
        self.assertEqual(kind, "info")
        self.assertRegex(text, r"^The 'Zero' array is removed\. Disk 'Device_1_E1_2' is still used by array 'Data'\."
                               r" Its other member disks \(Disk 1:WDC WD2500JB-00GVA0[^;)]*\) can now be safely"
                               r" removed from the system\.$")
        self.assertNotIn("MAX3147RC", text.split("Its other")[1])
        # A disk that only the removed array used stays "safe".
        page, _ = c.post("func=UnplugArray&devid=arr_%x" % MIRROR)
        self.assertRegex(page.messages()[0][1], r"^The 'Mirror' array is removed\. Its member disks \(.*\) can now"
                                                r" be safely removed from the system\.$")

    def test_unplug_disk_tells_its_success(self):
        c = Console(self)
        page = c.get("devman.cgi", post=True, func="UnplugDisk", devid="disk_10002")
        self.assertEqual(page.messages(),
                         [("info", "The 'Device_1_1_2' device can now be safely removed from the system. ")])

    def test_the_create_form_offers_what_its_level_reads(self):
        # Only the level-3 parser reads a block size and a sector size (the
        # machine's disks add up to more than 2000 GB, so it may be chosen).
        def big(machine):
            for disk in zemtest.Agent.our_port(machine)["disks"]:
                disk["sectors"] = 976773168
        for version, offered in ((0x2000000, False), (0x2000001, True)):
            with self.subTest(version=hex(version)):
                def shape(machine, version=version):
                    big(machine)
                    zemtest.Agent.our_port(machine)["version"] = version
                c = Console(self, shape)
                html = c.get("arrman.cgi", func="ShowCreate").render()
                self.assertIn('name="cache"', html)
                self.assertEqual('name="blocksize"' in html, offered)
                self.assertEqual('name="sectorsizeshift"' in html, offered)
                c.agent.close()

    def test_pages_are_not_kept_by_the_browser(self):
        with zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD}) as agent:
            c = console.Console(agent)
            for path in ("/0/global.cgi?userid=" + c.sid, "/0/login.cgi"):
                with self.subTest(path):
                    head = zemtest.curl(agent.port, path, None, ["-i"]).split(b"\r\n\r\n")[0]
                    self.assertIn(b"\r\nCache-Control: no-store\r\n", head + b"\r\n")
            # The files only a session fetches: the event log and the record
            # file, as the browser downloads them.
            for name, data in (("zem_zemraid.log", b"Event log\r\n"), ("zemrec.bin", bytes(32768))):
                if not os.path.exists(agent.data_file(name)):
                    with open(agent.data_file(name), "wb") as f:
                        f.write(data)
            for path in ("/0/zem_zemraid.log", "/0/x.rec"):
                with self.subTest(path):
                    head = zemtest.curl(agent.port, path + "?userid=" + c.sid, None, ["-i"]).split(b"\r\n\r\n")[0]
                    self.assertTrue(head.startswith(b"HTTP/1.0 200"), head)
                    self.assertIn(b"\r\nCache-Control: no-store\r\n", head + b"\r\n")
            head = zemtest.curl(agent.port, "/0/common.xsl", None, ["-i"]).split(b"\r\n\r\n")[0]
            self.assertTrue(head.startswith(b"HTTP/1.0 200"), head)
            self.assertNotIn(b"Cache-Control", head)
            icon = zemtest.curl(agent.port, "/0/favicon.png", None, ["-i"])
            self.assertTrue(icon.startswith(b"HTTP/1.0 200"), icon[:200])
            self.assertIn(b"\x89PNG", icon)


if __name__ == "__main__":
    zemtest.main()
