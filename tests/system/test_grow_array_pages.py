"""The OCE/ORLM and add-disk forms as a whole process: ctlagent on the
simulated machine, curl as the browser, xmllint reading the pages and
xsltproc rendering them with the stylesheets they name."""

import re
import unittest

import zemtest
from test_array_commands import Console, MIRROR, DATA

LIST = "Array Management"


def array_sectors(array_id, sectors):
    def change(machine):
        next(a for a in zemtest.Agent.our_port(machine)["arrays"] if a["id"] == array_id)["sectors"] = sectors
    return change


def no_spare(machine):
    """The spare becomes a free disk, so a failed member is not replaced
    on its own."""
    next(d for d in zemtest.Agent.our_port(machine)["disks"] if d["id"] == 0x10005)["spare"] = False


def children(page, parent):
    """The names of the element's children, in order."""
    count = int(page.xpath("count(%s/*)" % parent))
    return [page.xpath("name(%s/*[%d])" % (parent, i + 1)) for i in range(count)]


class TransformPage(unittest.TestCase):
    def show(self, console, devid="arr_%x" % DATA, targettype="RAID%205"):
        form = "func=ShowTransform"
        if devid is not None:
            form += "&devid=" + devid
        if targettype is not None:
            form += "&targettype=" + targettype
        page, calls = console.post(form)
        self.assertEqual(calls, [])
        return page

    def test_the_form_of_a_source_and_a_target_type(self):
        console = Console(self)
        page = self.show(console)
        self.assertEqual(page.xpath("string(/zem_morvane_page/@title)"), "Array OCE/ORLM")
        self.assertEqual(page.stylesheet(), "createtransform.xsl")
        self.assertEqual(page.messages(), [])
        root = [n for n in children(page, "/zem_morvane_page") if n not in ("session", "messages")]
        self.assertEqual(root, ["zem_raid", "driverCapV2", "minblocksize", "maxblocksize", "cacheindex", "apilevel"])
        self.assertEqual(children(page, "//zem_raid"), ["transform", "disks"])
        self.assertEqual(children(page, "//transform"),
                         ["source_name", "source_id", "source_capacity", "target_type", "default_target_name"])
        transform = {name: page.xpath("string(//transform/%s)" % name) for name in children(page, "//transform")}
        self.assertEqual(transform["source_name"], "Data")
        self.assertEqual(transform["source_id"], "arr_%x" % DATA)
        self.assertEqual(transform["target_type"], "RAID 5")
        self.assertRegex(transform["default_target_name"], r"^RAID_5_\d+$")
        # The source's own disks may stay in the destination.
        disks = page.xpath("//zem_raid/disks/disk/@id")
        for member in ("disk_10006", "disk_10007", "disk_10008", "disk_10001"):
            self.assertIn('id="%s"' % member, disks)

        # Rendered: the form posts the destination with the source's
        # members checked and a cache policy at every level.
        html = page.render()
        form = re.search(r'<form class="create box" id="createtransform".*?</form>', html, re.S).group(0)
        self.assertIn('name="func" value="CreateTransform"', form)
        self.assertIn('name="sourceid" value="arr_%x"' % DATA, form)
        self.assertIn('name="userid" value="%s"' % console.sid, form)
        self.assertRegex(form, r'<select name="arraytype" id="arraytype"><option value="RAID 5" data-type="raid5"')
        self.assertIn('name="arrayname" id="arrayname" value="%s"' % transform["default_target_name"], form)
        checked = re.findall(r'value="(disk_\w+)" id="check_disk_\w+" checked', form)
        self.assertEqual(checked, ["disk_10006", "disk_10007", "disk_10008"])
        for field in ("initmethod", "capacity", "cache", "blocksize", "sectorsizeshift"):
            self.assertIn('name="%s"' % field, form)
        self.assertIn("Data, ", re.search(r'<p id="source">(.*?)</p>', form, re.S).group(1))

    def test_source_capacity_in_decimal_megabytes(self):
        for sectors, megabytes in ((2000000, "1024"), (1999, "1"), (286748672, "146815")):
            with self.subTest(sectors):
                console = Console(self, array_sectors(DATA, sectors))
                page = self.show(console)
                self.assertEqual(page.xpath("string(//transform/source_capacity)"), megabytes)
                self.assertIn(", %s MB" % megabytes, page.render())
                console.agent.close()

    def test_unusable_requests_answer_the_list(self):
        console = Console(self)
        cases = [
            # devid, targettype
            (None, "RAID%205"),
            ("arr_0", "RAID%205"),
            ("arr_ffffffff", "RAID%205"),
            ("disk_10001", "RAID%205"),
            ("arr_%x" % DATA, None),
            ("arr_%x" % DATA, "64K"),            # a block size, whose code reads as JBOD
            ("arr_%x" % DATA, "Write%20Back"),
            ("arr_%x" % DATA, "raid5"),
        ]
        for devid, targettype in cases:
            with self.subTest(devid=devid, targettype=targettype):
                page = self.show(console, devid, targettype)
                self.assertEqual(page.xpath("string(/zem_morvane_page/@title)"), LIST)
                self.assertEqual(page.messages(), [("error", "Parameter error.")])
                self.assertIn("Parameter error.", page.render())


class AddDiskPage(unittest.TestCase):
    def test_candidates_refusals_and_the_rendered_form(self):
        console = Console(self, no_spare)
        page, _ = console.post("func=CreateArray&arraytype=RAID%200&arrayname=Stripe&capacity=Maximum"
                               "&initmethod=Quick%20Init&check_0=disk_10001&check_1=disk_10002")
        stripe = page.xpath("string(//logicals/array[name='Stripe']/@id)")
        self.assertTrue(stripe, page.messages())
        # A failed member of each redundant array: the mirror's disks are
        # larger than any disk left, the RAID 5's are not.
        console.agent.zemsim("fail", "10004")
        console.agent.zemsim("fail", "10007")
        console.post("func=Refresh")
        cases = [
            ("devid=" + stripe, "Parameter error."),             # a RAID 0 takes no disk
            ("devid=arr_%x" % MIRROR, "There is no disk can be added to array."),
            ("devid=arr_0", "Parameter error."),
            ("devid=disk_10005", "Parameter error."),
            ("", "Parameter error."),
        ]
        for form, text in cases:
            with self.subTest(form):
                page, calls = console.post("func=ShowAddDisk&" + form)
                self.assertEqual(calls, [])
                self.assertEqual(page.xpath("string(/zem_morvane_page/@title)"), LIST)
                self.assertEqual(page.messages(), [("error", text)])
                self.assertIn(text, page.render())

        page, calls = console.post("func=ShowAddDisk&devid=arr_%x" % DATA)
        self.assertEqual(calls, [])
        self.assertEqual((page.xpath("string(/zem_morvane_page/@title)"), page.messages()), ("Add Disk To Array", []))
        self.assertEqual(page.stylesheet(), "adddisk.xsl")
        root = [n for n in children(page, "/zem_morvane_page") if n not in ("session", "messages")]
        self.assertEqual(root, ["zem_raid", "adapters", "support"])
        self.assertEqual(children(page, "//zem_raid"), ["add_disk", "disks"])
        self.assertEqual(children(page, "//add_disk"), ["source_name", "source_id"])
        self.assertEqual(page.xpath("string(//add_disk/source_id)"), "arr_%x" % DATA)
        # The former spare, and the larger disk of the stripe for its room left.
        self.assertEqual(page.xpath("//zem_raid/disks/disk/@id").split(), ['id="disk_10001"', 'id="disk_10005"'])
        html = page.render()
        form = re.search(r'<form class="box" id="adddisk".*?</form>', html, re.S).group(0)
        self.assertIn('name="func" value="AddDiskToArray"', form)
        self.assertIn('name="sourceid" value="arr_%x"' % DATA, form)
        self.assertEqual(re.findall(r'<input type="radio" name="targetid" value="(disk_\w+)"( checked)?', form.replace(
            ' id="targetid_disk_10001"', '').replace(' id="targetid_disk_10005"', '')),
            [("disk_10001", " checked"), ("disk_10005", "")])
        self.assertIn("Add a disk to Data", form)


class OlderLevel(unittest.TestCase):
    def test_the_forms_at_interface_level_1(self):
        def level_1(machine):
            no_spare(machine)
            zemtest.Agent.our_port(machine)["version"] = 0x1010001
        console = Console(self, level_1)
        page, _ = console.post("func=ShowTransform&devid=arr_%x&targettype=RAID%%201" % MIRROR)
        # One form for every level: never the old_ prefix.
        self.assertEqual(page.stylesheet(), "createtransform.xsl")
        html = page.render()
        self.assertIn('<option value="RAID 1" data-type="raid1"', html)
        # The older parser reads a cache policy but no block or sector size.
        self.assertIn('name="cache"', html)
        for field in ("blocksize", "sectorsizeshift"):
            self.assertNotIn('name="%s"' % field, html)
        console.agent.zemsim("fail", "10006")
        console.post("func=Refresh")
        page, _ = console.post("func=ShowAddDisk&devid=arr_%x" % DATA)
        self.assertEqual(page.stylesheet(), "old_adddisk.xsl", (page.messages(), console.arrays()))
        # Below level 2 a candidate is a free disk as large as a member.
        self.assertEqual(page.xpath("//zem_raid/disks/disk/@id").split(),
                         ['id="disk_10001"', 'id="disk_10002"', 'id="disk_10005"'])
        self.assertIn('name="targetid" value="disk_10001"', page.render())


if __name__ == "__main__":
    zemtest.main()
