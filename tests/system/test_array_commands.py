"""The array router and its commands as a whole process: ctlagent on the
simulated machine, curl as the browser, xmllint reading the answers, the
device library's journal telling what reached the controller and zemsim
show what the machine holds afterwards."""

import json
import re
import struct
import unittest

import console
import zemtest

MIRROR, DATA = 0x1000001, 0x1000002
# The calls that change an array or a disk: none of them may follow a
# refused request.
CHANGING_CALLS = ("zem_delete_array", "zem_set_array_info", "zem_set_array_state", "zem_query_remove",
                  "zem_remove_devices", "zem_set_vdev_info", "zem_init_disks", "zem_create_array_v3",
                  "zem_create_transform_v2", "zem_add_disk_to_array", "zem_rescan_devices",
                  "zem_set_device_info_v2")


class Console(console.Console):
    """The shared console on a machine whose background work stands still,
    posting to arrman.cgi."""

    def __init__(self, test, hardware=None, env=None):
        agent = zemtest.Agent(env=dict({"ZEM_INITIAL_PASSWORD": console.PASSWORD}, **(env or {})))
        test.addCleanup(agent.close)

        def shape(machine):
            machine["rate"] = 0  # background work stands still
            if hardware:
                hardware(machine)
        agent.edit_hardware(shape)
        super().__init__(agent)

    def post(self, form, sid=None):
        """Posts the form to arrman.cgi; the answer page and the journal
        lines of the changing calls it made."""
        before = len(self.agent.journal())
        page = self.request("/0/arrman.cgi", form + "&userid=" + (sid or self.sid))
        calls = [l for l in self.agent.journal()[before:] if l.split(" ", 1)[0] in CHANGING_CALLS]
        return page, calls

    def arrays(self):
        """zemsim show's array lines by id (hex text)."""
        out = self.agent.zemsim("show").stdout
        return {m.group(1): m.group(0) for m in re.finditer(r"^array (\w+) .*$", out, re.M)}


def add_free_disks(count, first=0x10101):
    """A change of the machine: count more free disks on numbered ports."""
    def change(machine):
        port = zemtest.Agent.our_port(machine)
        model = next(d for d in port["disks"] if d["id"] == 0x10001)
        for i in range(count):
            disk = json.loads(json.dumps(model))
            disk.update(id=first + i, channel=2 + i % 4, device=1 + i // 4, serial="ZT-FREE-%02d" % i,
                        locationFlags=0x10)
            port["disks"].append(disk)
    return change


class ArrayRouter(unittest.TestCase):
    def test_rights_routes_and_stylesheets(self):
        console = Console(self)
        viewer = console.add_user("viewer", 0x00800000)
        denied = [("error", "Insufficient privilege!")]
        cases = [
            # form, sent by, messages
            ("func=Delete&devid=arr_%x" % DATA, viewer, denied),
            ("func=Rescan", viewer, denied),
            ("func=SetSys", viewer, denied),
            ("func=Nonsense", viewer, []),
            ("x=1", viewer, []),
            ("func=Refresh", console.sid, []),
            ("func=SetSys", console.sid, []),
            # No target type; a healthy array takes no disk.
            ("func=ShowTransform&devid=arr_%x" % DATA, console.sid, [("error", "Parameter error.")]),
            ("func=ShowAddDisk&devid=arr_%x" % DATA, console.sid, [("error", "Parameter error.")]),
            # Its disks keep no configuration record: refused, nothing deleted.
            ("func=Recover&devid=arr_%x" % DATA, console.sid, [("error", "Parameter error.")]),
        ]
        for form, sid, messages in cases:
            with self.subTest(form=form, viewer=sid == viewer):
                page, calls = console.post(form, sid)
                self.assertEqual(page.xpath("string(/zem_morvane_page/@title)"), "Array Management")
                self.assertEqual(page.messages(), messages)
                self.assertEqual(calls, [])
                self.assertEqual(page.xpath("count(//logicals/array)"), "2")
        self.assertIn("%x" % DATA, console.arrays())

        # Rescan and BeeperMute reach the driver, and answer the list.
        page, calls = console.post("func=Rescan")
        # A rescan first silences the alarm, as the beeper's mute does.
        self.assertEqual((page.messages(), calls), ([], ["zem_set_device_info_v2 0x0 0", "zem_rescan_devices"]))
        page, calls = console.post("func=BeeperMute")
        self.assertEqual((page.messages(), calls), ([], ["zem_set_device_info_v2 0x0 0"]))
        self.assertIn("alarm=muted", console.agent.zemsim("show").stdout)

        # The default machine's driver answers the enclosure query.
        self.assertEqual(page.stylesheet(), "en_arrman.xsl")

    def test_the_list_renders_a_control_per_operation(self):
        console = Console(self)
        page, _ = console.post("func=Refresh")
        html = page.render()
        rows = {m.group(1): m.group(2) for m in re.finditer(r'<tr class="array" id="(arr_\w+)">(.*?)</tr>', html, re.S)}
        self.assertEqual(sorted(rows), ["arr_%x" % MIRROR, "arr_%x" % DATA])
        for devid, row in rows.items():
            with self.subTest(devid):
                ops = page.xpath("//logicals/array[@id='%s']/operation/@id" % devid)
                offered = re.findall(r'id="([A-Za-z0-9]+)"', ops)
                self.assertEqual(re.findall(r'data-op="(\w+)"', row), offered)
                forms = re.findall(r"<form .*?</form>", row, re.S)
                self.assertTrue(forms)
                for form in forms:
                    self.assertIn('name="devid" value="%s"' % devid, form)
                    self.assertIn('name="userid" value="%s"' % console.sid, form)
                for href in re.findall(r'href="([^"]+)"', row):
                    self.assertTrue(href.startswith("arrman.cgi?func="), href)
                    self.assertTrue(href.endswith("&amp;userid=" + console.sid), href)
                delete = re.search(r'<form [^>]*data-op="Delete"[^>]*>', row).group(0)
                self.assertIn("return confirm(", delete)
                # The policies the level's mask allows, by the array's "cach".
                cach = [page.xpath("string(//logicals/array[@id='%s']/cach/%s)" % (devid, p))
                        for p in ("none", "through", "back")]
                allowed = [t for t, bit in zip(("None", "Write Through", "Write Back"), cach) if bit == "1"]
                policy = re.search(r'data-op="CachePolicyV2">(.*?)</form>', row, re.S).group(1)
                self.assertIn('name="func" value="ChangeCachePolicy"', policy)
                self.assertEqual(re.findall(r'<option value="([^"]+)"', policy), allowed)
                # A transform to one of the types the driver offers: one
                # select, one button, asking for the form page.
                types = [t for t in ("raidjb", "raid0", "raid1", "raid3", "raid5", "raid10", "raid50", "raid6")
                         if page.xpath("string(//raidindex/%s)" % t) != "-1"]
                transform = re.search(r'<form method="get" action="arrman.cgi" class="op" data-op="ShowTransform">'
                                      r'(.*?)</form>', row, re.S).group(1)
                self.assertIn('name="func" value="ShowTransform"', transform)
                self.assertEqual(re.findall(r'<option value="[^"]+" data-type="(\w+)"', transform), types)
                self.assertEqual(re.findall(r'<select name="(\w+)"', transform), ["targettype"])
                self.assertEqual(transform.count('type="submit"'), 1)
        self.assertEqual(page.xpath("string(//logicals/array[@id='arr_%x']/cach/none)" % DATA), "0")
        for func in ("Rescan", "BeeperMute", "Refresh"):
            self.assertRegex(html, r'<form method="post" action="arrman.cgi" id="%s">\s*<input type="hidden" '
                                   r'name="func" value="%s"><input type="hidden" name="userid" value="%s">'
                                   % (func.lower(), func, console.sid))

    def test_stylesheet_without_enclosures_and_at_level_1(self):
        def no_enclosures(machine):
            for controller in zemtest.Agent.our_port(machine)["controllers"]:
                controller["enclosureSupport"] = False

        def level_1(machine):
            no_enclosures(machine)
            zemtest.Agent.our_port(machine)["version"] = 0x1010001
        for change, href in ((no_enclosures, "arrman.xsl"), (level_1, "old_arrman.xsl")):
            with self.subTest(href):
                console = Console(self, change)
                page, _ = console.post("func=Refresh")
                self.assertEqual(page.stylesheet(), href)
                console.agent.close()


class OneArrayCommands(unittest.TestCase):
    def test_each_command_succeeding(self):
        console = Console(self)
        data = "devid=arr_%x" % DATA
        # form, messages, the calls that reach the driver (their start), the array line afterwards
        cases = [
            ("func=Rename&%s&newname=%%20%%20Archive%%20" % data, [], ["zem_set_array_info 0x1000002 1 Archive"],
             'name="Archive"'),
            ("func=ChangeCachePolicy&%s&newcache=Write%%20Back" % data, [], ["zem_set_vdev_info 0x1000002 1 2 2"],
             'name="Archive"'),
            ("func=Verify&%s" % data, [], ["zem_set_array_state 0x1000002"], "verifying"),
            ("func=Stop&%s" % data, [], ["zem_set_array_state 0x1000002"], "normal"),
        ]
        for form, messages, calls, state in cases:
            with self.subTest(form):
                page, made = console.post(form)
                self.assertEqual(page.messages(), messages)
                self.assertEqual(len(made), len(calls), made)
                for line, start in zip(made, calls):
                    self.assertTrue(line.startswith(start), (line, start))
                self.assertIn(state, console.arrays()["%x" % DATA])

        # Safe removal: the driver's text as information; the array leaves
        # the operating system's view (the machine still has it).
        page, made = console.post("func=UnplugArray&devid=arr_%x" % MIRROR)
        self.assertEqual(page.messages()[0][0], "info", page.messages())
        self.assertTrue(page.messages()[0][1].startswith("The 'Mirror' array is removed."))
        self.assertEqual([l.split(" ")[0] for l in made], ["zem_query_remove", "zem_remove_devices"])

        # Delete: nothing shown, and the array is gone.
        page, made = console.post("func=Delete&devid=arr_%x" % DATA)
        self.assertEqual(page.messages(), [])
        self.assertEqual(made, ["zem_query_remove 1 0x1000002", "zem_remove_devices 257 0x1000002",
                                "zem_delete_array 0x1000002 0"])
        self.assertNotIn("%x" % DATA, console.arrays())
        self.assertEqual(page.xpath("count(//logicals/array[@id='arr_%x'])" % DATA), "0")

    def test_refusals_and_unusable_ids(self):
        # Every change of the mirror fails in the driver.
        fail = ",".join("%s@0x%x=-1" % (call, MIRROR) for call in
                        ("zem_delete_array", "zem_set_array_info", "zem_set_array_state", "zem_set_vdev_info"))
        console = Console(self, env={"ZEM_FAIL": fail + ",zem_query_remove@0x%x=1" % MIRROR})
        mirror = "devid=arr_%x" % MIRROR
        error = "error"
        cases = [
            # form, message type (None: no message), text start
            ("func=Delete&" + mirror, error, ""),
            ("func=Rename&%s&newname=Other" % mirror, error, ""),
            ("func=Rename&" + mirror, error, "Parameter error."),
            ("func=Verify&" + mirror, None, ""),
            ("func=Stop&" + mirror, None, ""),
            ("func=Initialize&" + mirror, error, ""),
            ("func=Rebuild&" + mirror, error, ""),
            ("func=ContinueTransform&" + mirror, error, ""),
            ("func=ChangeCachePolicy&%s&newcache=None" % mirror, error, ""),
            ("func=UnplugArray&" + mirror, error, "Array 'Mirror' can't be removed from the system."),
        ]
        for form, kind, text in cases:
            with self.subTest(form):
                page, _ = console.post(form)
                messages = page.messages()
                if kind is None:
                    self.assertEqual(messages, [])
                    continue
                self.assertEqual(len(messages), 1, messages)
                self.assertEqual(messages[0][0], kind)
                self.assertTrue(messages[0][1].startswith(text), messages)
                self.assertNotEqual(messages[0][1], "", form)
        self.assertIn('name="Mirror"', console.arrays()["%x" % MIRROR])

        # An id that names no array reaches no model call: absent, -1, a
        # disk's id, an id of nothing.
        for devid in ("", "&devid=arr_ffffffff", "&devid=disk_10001", "&devid=disk_10003", "&devid=arr_99"):
            for func in ("Delete", "Rename&newname=X", "UnplugArray", "Verify", "Stop", "ChangeCachePolicy"):
                with self.subTest(devid=devid, func=func):
                    page, made = console.post("func=" + func + devid)
                    self.assertEqual(page.messages(), [("error", "Parameter error.")])
                    self.assertEqual(made, [])
        self.assertIn("disk 10001 free", console.agent.zemsim("show").stdout)

    def test_unplug_without_safe_removal_after_a_create(self):
        def no_safe_removal(machine):
            zemtest.Agent.our_port(machine)["caps"]["safeRemoval"] = False
        console = Console(self, no_safe_removal)
        page, _ = console.post("func=CreateArray&arraytype=RAID%201&arrayname=Fresh&capacity=Maximum"
                               "&initmethod=Quick%20Init&check_0=disk_10001&check_1=disk_10002")
        self.assertEqual(page.messages()[0][0], "info", page.messages())
        fresh = page.xpath("string(//logicals/array[name='Fresh']/@id)")
        page, made = console.post("func=UnplugArray&devid=" + fresh)
        self.assertEqual(page.messages(),
                         [("error", "The driver does not support safe removal of devices.")])
        self.assertEqual(made, [])

    def test_cache_policy_toggles_without_the_drivers_policy_list(self):
        console = Console(self, env={"ZEM_FAIL": "zem_get_driver_capabilities_v2=-1"})
        # The RAID 5 is write-through: any "newcache" toggles it.
        for newcache, policy in (("None", 2), ("Write%20Through", 1), ("Nonsense", 2)):
            with self.subTest(newcache):
                page, made = console.post("func=ChangeCachePolicy&devid=arr_%x&newcache=%s" % (DATA, newcache))
                self.assertEqual(page.messages(), [])
                self.assertEqual(made, ["zem_set_vdev_info 0x1000002 1 2 %d" % policy])


class CreateAndGrow(unittest.TestCase):
    def test_transforms_and_added_disks(self):
        console = Console(self, add_free_disks(1))
        grow = "func=CreateTransform&sourceid=arr_%x&arraytype=RAID%%205&arrayname=Data&initmethod=Quick%%20Init" \
               "&check_0=disk_10006&check_1=disk_10007&check_2=disk_10008&check_3=disk_10001" % DATA
        cases = [
            ("a capacity of 0", grow + "&capacity=0", [("error", "Parameter error.")], False),
            ("no source", grow.replace("sourceid=arr_%x" % DATA, "sourceid=disk_10001") + "&capacity=Maximum",
             [("error", "Parameter error.")], False),
            ("a disk that is not there", grow.replace("disk_10001", "disk_10999") + "&capacity=Maximum",
             [("info", "Disk does not exist.")], False),
        ]
        for what, form, messages, sent in cases:
            with self.subTest(what):
                page, made = console.post(form)
                self.assertEqual(page.messages(), messages)
                self.assertEqual(made, [])

        # Refused by the driver: its text as an error.
        page, made = console.post(grow.replace("RAID%205", "RAID%200") + "&capacity=1")
        messages = page.messages()
        self.assertEqual([m[0] for m in messages], ["error"], messages)

        # A double quote of a name the driver reports becomes a blank in
        # the message.
        def quoted(machine):
            port = zemtest.Agent.our_port(machine)
            next(d for d in port["disks"] if d["id"] == 0x10101)["sectors"] = 976773168
            next(a for a in port["arrays"] if a["id"] == MIRROR)["name"] = 'Quote"Mirror'
        console.agent.edit_hardware(quoted)
        console.agent.zemsim("fail", "10004")
        page, _ = console.post("func=Refresh")
        page, made = console.post("func=AddDiskToArray&sourceid=arr_%x&targetid=disk_10101" % MIRROR)
        messages = page.messages()
        self.assertEqual(len(messages), 1, messages)
        self.assertNotIn('"', messages[0][1])
        self.assertEqual(messages[0], ("info", "Disk 'Device_1_3' (Location: 1/3) has been added to array "
                                               "'Quote Mirror' successfully."))
        self.assertTrue(any(l.startswith("zem_add_disk_to_array 0x1000001 0x10101") for l in made), made)
        for form in ("func=AddDiskToArray&sourceid=arr_%x" % MIRROR,
                     "func=AddDiskToArray&sourceid=disk_10001&targetid=disk_10002",
                     "func=AddDiskToArray&targetid=disk_10002"):
            with self.subTest(form):
                page, made = console.post(form)
                self.assertEqual(page.messages(), [("error", "Parameter error.")])
                self.assertEqual(made, [])

    def test_new_arrays_leave_their_record_on_each_member(self):
        cases = [
            # form, disks in the form's order, type, disk count, group size; for a
            # one-level array the disks stand in the record as the form lists them
            ("arraytype=RAID%205/0&R5mem=3&arrayname=Fifty",
             [0x10001, 0x10002, 0x10101, 0x10102, 0x10103, 0x10104], 10, 6, 3, False),
            ("arraytype=RAID%201&arrayname=Pair", [0x10102, 0x10101], 2, 2, 0, True),
        ]
        for form, disks, kind, count, group, ordered in cases:
            with self.subTest(form):
                console = Console(self, add_free_disks(4))
                checks = "".join("&check_%d=disk_%x" % (i, d) for i, d in enumerate(disks))
                page, made = console.post("func=CreateArray&" + form + "&capacity=Maximum&initmethod=Quick%20Init"
                                          + checks)
                self.assertEqual(page.messages()[0][0], "info", page.messages())
                name = re.search(r"arrayname=(\w+)", form).group(1).encode()
                machine = console.agent.load_hardware()
                serials = {d["id"]: d["serial"] for d in zemtest.Agent.our_port(machine)["disks"]}
                for disk in zemtest.Agent.our_port(machine)["disks"]:
                    if disk["id"] not in disks:
                        continue
                    with self.subTest(disk="%x" % disk["id"]):
                        config = bytes.fromhex(disk["config"]) if isinstance(disk["config"], str) \
                            else bytes(disk["config"])
                        self.assertEqual(config[0:8], bytes.fromhex("5952524100080000"))
                        self.assertEqual((config[20], config[21], config[24]), (kind, count, group))
                        self.assertEqual(config[25:26 + len(name)], name + b"\0")
                        ids = list(struct.unpack_from("<%dI" % count, config, 133))
                        self.assertEqual(ids if ordered else sorted(ids), disks if ordered else sorted(disks))
                        for i, member in enumerate(ids):
                            self.assertEqual(config[389 + 24 * i:389 + 24 * (i + 1)].rstrip(b"\0").decode(),
                                             serials[member])


class LegacyMembers(unittest.TestCase):
    def test_a_refused_create_leaves_a_legacy_disk_as_it_was(self):
        def legacy(machine):
            disk = next(d for d in zemtest.Agent.our_port(machine)["disks"] if d["id"] == 0x10002)
            disk["legacy"] = True
        console = Console(self, legacy)
        form = "func=CreateArray&arraytype=RAID%201&initmethod=Quick%20Init&check_0=disk_10001&check_1=disk_10002"
        cases = [
            ("a bad name", form + "&arrayname=a-b%21&capacity=Maximum", "error"),
            ("a name in use", form + "&arrayname=Mirror&capacity=Maximum", "error"),
            ("too large", form + "&arrayname=Big&capacity=99999999", "error"),
            ("too small", form + "&arrayname=Small&capacity=99", "error"),
            ("too many", form + "&check_2=disk_10005&arrayname=Three&capacity=Maximum", "error"),
        ]
        for what, data, kind in cases:
            with self.subTest(what):
                page, made = console.post(data)
                self.assertEqual([m[0] for m in page.messages()], [kind], page.messages())
                # The safe-removal question changes nothing; no disk is initialised.
                self.assertEqual([l for l in made if not l.startswith("zem_query_remove ")], [])
                self.assertTrue(console.agent.load_hardware())
                disk = next(d for d in zemtest.Agent.our_port(console.agent.load_hardware())["disks"]
                            if d["id"] == 0x10002)
                self.assertTrue(disk["legacy"])

        # A request that passes every check initialises the disk, then creates.
        page, made = console.post(form + "&arrayname=Kept&capacity=Maximum")
        self.assertEqual(page.messages()[0][0], "info", page.messages())
        names = [l.split(" ")[0] for l in made]
        self.assertLess(names.index("zem_init_disks"), names.index("zem_create_array_v3"), made)
        self.assertIn('name="Kept"', console.agent.zemsim("show").stdout)


if __name__ == "__main__":
    zemtest.main()
