"""recman.cgi as a whole process on the simulated machine: the stored
array configurations of the controller's flash table listed by their
disks' serial numbers (a moved disk under its new id, the table written
back once), re-creating an array from the list and from the array page,
the refusals that delete and create nothing, and the table's backup,
upload and clear commands with the checks an uploaded table must pass."""

import os
import re
import struct
import unittest
import urllib.parse

import console
import zemtest
from test_login import Page

MAGIC = 0x41525259
IN_USE = ("Some member disk(s) which used to recover array were already in existent array(s),Please delete the "
          "existent array(s) first.")
REFUSED = "Updata the backup of recover list failed, it is not the recover list."
CHANGES = ("zem_create_array", "zem_delete_array", "zem_flash_write")


def record(name, raid_type, serials, capacity, block=7, group=0, ids=()):
    """One 2048-byte configuration record."""
    head = struct.pack("<II12xBBBBB96sIQ", MAGIC, 2048, raid_type, len(serials), block, 0x80, group,
                       name.encode(), 0x0C8A1000, capacity)
    ids = list(ids) + [0] * (64 - len(ids))
    body = struct.pack("<64I", *ids) + b"".join(s.encode().ljust(24, b"\0") for s in serials)
    body += b"\0" * 24 * (64 - len(serials))
    out = head + body
    return out + b"\0" * (2048 - len(out))


def table(*records):
    return b"".join(records) + b"\0" * 2048 * (16 - len(records))


def upload(agent, c, content, **params):
    """recman.cgi's answer to the table content uploaded as a file."""
    path = os.path.join(agent.dir, "upload.bin")
    with open(path, "wb") as f:
        f.write(content)
    query = urllib.parse.urlencode(dict(params, userid=c.sid))
    raw = zemtest.curl(agent.port, "/0/recman.cgi?" + query, None, ["-i", "-F", "recoverlist=@" + path],
                       max_time=20)
    return Page(raw, c.pages)


class RecoverList(unittest.TestCase):
    def setUp(self):
        self.agent = zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD})
        self.addCleanup(self.agent.close)

        def change(m):
            m["rate"] = 0
            port = zemtest.Agent.our_port(m)
            if not any(t["code"] == 10 for t in port["caps"]["types"]):
                port["caps"]["types"].append({"code": 10, "maxMembers": 32, "cachePolicies": 7})
            # Seven more free disks for a RAID 5/0.
            template = port["disks"][0]
            for i in range(7):
                disk = dict(template, id=0x10010 + i, serial="R50-%d" % i, channel=2 + i % 2, device=1 + i)
                port["disks"].append(disk)
        self.agent.edit_hardware(change)
        self.console = console.Console(self.agent)

    def recman(self, post=True, **params):
        page = self.console.get("recman.cgi", post=post, **params)
        self.assertEqual(page.stylesheet(), "recman.xsl")
        return page

    def recover(self, **params):
        """A Recover of the list, answered by the array page."""
        page = self.console.get("recman.cgi", post=True, func="Recover", **params)
        self.assertEqual(page.stylesheet(), "en_arrman.xsl")
        return page

    def upload(self, content, **params):
        page = upload(self.agent, self.console, content, **params)
        self.assertTrue(page.well_formed, page.body[:400])
        return page

    def since(self, mark, prefixes=CHANGES):
        return [l for l in self.agent.journal()[mark:] if l.startswith(prefixes)]

    def show(self):
        return self.agent.zemsim("show").stdout

    def array_id(self, name):
        match = re.search(r'^array ([0-9a-f]+) \S+ \S+ name="%s"' % name, self.show(), re.M)
        return match and match.group(1)

    def recovers(self, page):
        count = int(page.xpath("count(//recovers/recover)"))
        return [(page.xpath("string(//recovers/recover[%d]/@recover_id)" % i),
                 page.xpath("string(//recovers/recover[%d]/arrayname)" % i),
                 page.xpath("string(//recovers/recover[%d]/ndisk)" % i),
                 [page.xpath("string(//recovers/recover[%d]/disk[%d]/id)" % (i, d + 1))
                  for d in range(int(page.xpath("count(//recovers/recover[%d]/disk)" % i)))])
                for i in range(1, count + 1)]

    def create_records(self):
        form = {"func": "CreateArray", "arraytype": "RAID 1", "arrayname": "Records", "capacity": "Maximum",
                "check_0": "disk_10001", "check_1": "disk_10002"}
        page = self.console.get("arrman.cgi", post=True, **form)
        self.assertEqual(page.messages()[0][0], "info", page.messages())
        self.assertTrue(zemtest.wait_until(lambda: "flashrecords=1" in self.show(), 20), self.show())

    def test_list_recover_and_refusals(self):
        self.create_records()
        page = self.recman(post=False)
        self.assertEqual(page.xpath("string(/zem_morvane_page/@title)"), "Array Management")
        self.assertEqual([page.xpath("name(/zem_morvane_page/*[%d])" % i) for i in (1, 2, 3, 4)],
                         ["zem_raid", "raidindex", "adapters", "support"])
        self.assertEqual(page.xpath("string(//recovers/@conid)"), "0")
        self.assertEqual(self.recovers(page), [("0", "Records", "2", ["65537", "65538"])])
        self.assertEqual(page.xpath("string(//recover/arrtypename)"), "RAID 1")
        self.assertRegex(page.xpath("string(//recover/time)"), r"^20\d\d/\d+/\d+ \d+:\d+:\d+$")
        html = page.render()
        self.assertIn("Records", html)
        self.assertRegex(html, r'name="recover_id" value="0"')
        self.assertIn('name="sectorsizeshift"', html)
        self.assertRegex(html, r'enctype="multipart/form-data"[^>]*action="recman.cgi\?func=Backup&amp;'
                               r'funname=rebackup&amp;userid=')

        # The disks still hold the array: nothing is deleted or created.
        mark = len(self.agent.journal())
        page = self.recover(recover_id="0")
        self.assertEqual(page.messages(), [("error", IN_USE)])
        self.assertEqual(self.since(mark), [])

        # Deleted, the array comes back from its record; a disk that moved
        # meanwhile is found by its serial number, and the table is written
        # back once with its new id.
        self.console.get("arrman.cgi", post=True, func="Delete", devid="arr_" + self.array_id("Records"))
        self.assertIsNone(self.array_id("Records"))
        self.agent.edit_hardware(lambda m: next(d for d in zemtest.Agent.our_port(m)["disks"]
                                                if d["id"] == 0x10002).update(id=0x10009))
        mark = len(self.agent.journal())
        page = self.recman(post=False)
        self.assertEqual(self.recovers(page), [("0", "Records", "2", ["65537", "65545"])])
        writes = self.since(mark, ("zem_flash_write",))
        self.assertTrue(writes)
        mark = len(self.agent.journal())
        self.recman(post=False)
        self.assertEqual(self.since(mark, ("zem_flash_write",)), [])

        page = self.recover(recover_id="0", sectorsizeshift="512B")
        self.assertEqual(page.messages()[0][0], "info", page.messages())
        creates = self.since(mark, ("zem_create_array_v3",))
        self.assertEqual(len(creates), 1)
        self.assertRegex(creates[0], r"type=2 count=2 .*ids=0x10001,0x10009 name=Records$")
        self.assertRegex(self.show(), r'array [0-9a-f]+ normal RAID1 name="Records" members=10001,10009')

        # From the array page: the record on the array's own disks; the
        # array is deleted only once every check passed, then made anew.
        mark = len(self.agent.journal())
        page = self.console.get("arrman.cgi", post=True, func="Recover", devid="arr_" + self.array_id("Records"))
        self.assertEqual(page.messages()[0][0], "info", page.messages())
        self.assertEqual([l.split(" ")[0] for l in self.since(mark, ("zem_delete_array", "zem_create_array"))],
                         ["zem_delete_array", "zem_create_array_v3"])
        self.assertIsNotNone(self.array_id("Records"))

        # Refusals on the array page delete nothing: an array whose disks
        # keep no record, no array at all, and a record that names a disk
        # of another array.
        def foreign(m):
            port = zemtest.Agent.our_port(m)
            disk = next(d for d in port["disks"] if d["id"] == 0x10009)
            config = bytearray(bytes.fromhex(disk["config"]))
            config[389 + 24:389 + 48] = b"9QG0KX4T".ljust(24, b"\0")  # a disk of the mirror
            disk["config"] = config.hex()
        self.agent.edit_hardware(foreign)
        cases = [("arr_1000002", "Parameter error."), ("arr_7777", "Parameter error."),
                 ("arr_" + self.array_id("Records"), IN_USE)]
        for devid, text in cases:
            with self.subTest(devid=devid):
                mark = len(self.agent.journal())
                page = self.console.get("arrman.cgi", post=True, func="Recover", devid=devid)
                self.assertEqual(page.messages(), [("error", text)])
                self.assertEqual(self.since(mark), [])
        self.assertEqual(len(re.findall(r"^array ", self.show(), re.M)), 3)

    def test_array_page_refusals_of_the_create_delete_nothing(self):
        # The record on the array's last disk asks for what the create
        # itself refuses: the broken array must still be there afterwards.
        self.create_records()
        records = self.array_id("Records")
        other = next(n for n in re.findall(r'^array \S+ \S+ \S+ name="([^"]+)"', self.show(), re.M)
                     if n != "Records")
        original = {}

        def edit(change):
            def apply(m):
                disks = zemtest.Agent.our_port(m)["disks"]
                disk = next(d for d in disks if d["id"] == 0x10002)
                config = bytearray(bytes.fromhex(original.setdefault("config", disk["config"])))
                change(config, disks)
                disk["config"] = config.hex()
            self.agent.edit_hardware(apply)

        def taken_name(config, disks):
            config[25:121] = other.encode().ljust(96, b"\0")

        def third_member(config, disks):
            spare = next(d for d in disks if d["id"] == 0x10005)
            config[21] = 3
            config[133 + 8:133 + 12] = struct.pack("<I", 0x10005)
            config[389 + 48:389 + 72] = spare["serial"].encode().ljust(24, b"\0")

        def wide_groups(config, disks):
            config[20], config[24] = 10, 16  # RAID 5/0 of sub-arrays of 16

        cases = [(taken_name, "Array name already exists. Please input a different one."),
                 (third_member, "This type of array only support 2 disks at most."),
                 (wide_groups, "Parameter error.")]
        for change, text in cases:
            with self.subTest(change=change.__name__):
                edit(change)
                mark = len(self.agent.journal())
                page = self.console.get("arrman.cgi", post=True, func="Recover", devid="arr_" + records)
                self.assertEqual(page.messages(), [("error", text)])
                self.assertEqual(self.since(mark), [])
                self.assertEqual(self.array_id("Records"), records)

    def test_backup_upload_and_clear(self):
        self.create_records()
        self.recman(post=False)
        # A temporary file of another instance in the folder is left alone.
        os.mkdir(os.path.join(self.agent.dir, "test.bin.tmp"))
        page = self.recman(func="Backup", funname="backup")
        self.assertEqual(page.messages(), [("info", "Backup the recover list successed.")])
        with open(os.path.join(self.agent.dir, "test.bin"), "rb") as f:
            saved = f.read()
        self.assertEqual(len(saved), 32768)
        self.assertEqual(struct.unpack_from("<I", saved)[0], MAGIC)
        self.assertEqual([n for n in os.listdir(self.agent.dir) if n.startswith("test.bin.")], ["test.bin.tmp"])

        first = saved[:2048]
        long_slot = bytearray(first)
        long_slot[4:8] = struct.pack("<I", 0x7FFFFFFF)
        no_nul = bytearray(first)
        no_nul[25:121] = b"N" * 96
        # (what, file): none of them reaches the controller.
        refused = [
            ("a text file", b"This is not a table.\n" * 10),
            ("no magic", b"\0" * 4 + saved[4:]),
            ("a slot length of 0x7FFFFFFF", bytes(long_slot) + saved[2048:]),
            ("a name without its end", bytes(no_nul) + saved[2048:]),
            ("a used slot after a hole", first + b"\0" * 2048 + first + b"\0" * 2048 * 13),
            ("stray bytes in an unused slot", first + b"\x01" + b"\0" * (32768 - 2049)),
            ("no members", bytes(first[:21]) + b"\0" + first[22:] + saved[2048:]),
            ("RAID 5/0 groups of 16", table(record("Fifty", 10, ["R50-%d" % i for i in range(7)], 1, group=16))),
        ]
        for what, content in refused:
            with self.subTest(what=what):
                mark = len(self.agent.journal())
                page = self.upload(content, func="Backup", funname="rebackup")
                self.assertEqual(page.messages(), [("info", REFUSED)])
                self.assertEqual(self.since(mark), [])
                self.assertIn("flashrecords=1", self.show())

        # With the array gone, a cleared table stays empty.
        self.console.get("arrman.cgi", post=True, func="Delete", devid="arr_" + self.array_id("Records"))
        page = self.recman(func="Backup", funname="Clear")
        self.assertEqual(page.messages(), [("info", "Clear the recover list successed.")])
        self.assertIn("flashrecords=0", self.show())
        self.assertEqual(self.recovers(page), [])

        page = self.upload(saved, func="Backup", funname="rebackup")
        self.assertEqual(page.messages(), [("info", "Updata the backup of recover list successed.")])
        self.assertIn("flashrecords=1", self.show())
        self.assertEqual([r[1] for r in self.recovers(page)], ["Records"])

        # Without a file the plain list; another name leaves an empty text.
        self.assertEqual(self.recman(func="Backup", funname="rebackup").messages(), [])
        self.assertEqual(self.recman(func="Backup", funname="Backup").messages(), [("info", "")])
        # Nothing of the uploads stays in the data folder.
        self.assertFalse([n for n in os.listdir(self.agent.windows_dir) if n.startswith("zembios")])

    def test_raid50_members_in_whole_groups(self):
        serials = ["R50-%d" % i for i in range(7)]
        cases = [(5, None, "Number of selected disks must be multiple of number of RAID 5 member disks."),
                 (7, "count=6 block=0x37 ", None)]
        for count, request, refusal in cases:
            with self.subTest(count=count):
                content = table(record("Fifty", 10, serials[:count], 123456789, group=3))
                page = self.upload(content, func="Backup", funname="rebackup")
                self.assertEqual(page.messages(), [("info", "Updata the backup of recover list successed.")])
                self.assertEqual([r[2] for r in self.recovers(page)], [str(count)])
                mark = len(self.agent.journal())
                page = self.recover(recover_id="0")
                creates = self.since(mark, ("zem_create_array_v3",))
                if refusal:
                    self.assertEqual(page.messages(), [("error", refusal)])
                    self.assertEqual(creates, [])
                else:
                    self.assertEqual(len(creates), 1, page.messages())
                    # The library takes a RAID 5/0 as a RAID 0 of groups of three.
                    self.assertIn(" type=1 " + request, creates[0] + " ")
                    self.assertIn("capacity=123456789 ", creates[0])
                    self.assertIn("ids=" + ",".join("0x%x" % (0x10010 + i) for i in range(6)) + " ", creates[0])

    def test_a_table_that_cannot_be_read(self):
        self.agent.close()
        self.agent = zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD,
                                        "ZEM_FAIL": "zem_flash_read_buf=-1"})
        self.addCleanup(self.agent.close)
        self.console = console.Console(self.agent)
        page = self.recman(post=False)
        self.assertEqual(self.recovers(page), [])
        for funname in ("backup", "Clear"):
            with self.subTest(funname=funname):
                mark = len(self.agent.journal())
                page = self.recman(func="Backup", funname=funname)
                self.assertEqual(page.messages(), [("error", "Parameter error.")])
                self.assertEqual(self.since(mark), [])
        self.assertFalse(os.path.exists(os.path.join(self.agent.dir, "test.bin")))
        page = self.recover(recover_id="0")
        self.assertEqual(page.messages(), [("error", "Parameter error.")])


class FlashWritesFailing(unittest.TestCase):
    def test_restore_and_clear_tell_the_failure(self):
        with zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD,
                                "ZEM_FAIL": "zem_flash_write_buf=-1,zem_flash_write_buf_v2=-1"}) as agent:
            c = console.Console(agent)
            page = upload(agent, c, table(record("Mirror", 2, ["9QG0KX4T", "9QG0KX5T"], 1000)),
                          func="Backup", funname="rebackup")
            self.assertEqual(page.messages(), [("error", "Parameter error.")])
            self.assertIn("flashrecords=0", agent.zemsim("show").stdout)
            page = c.get("recman.cgi", post=True, func="Backup", funname="Clear")
            self.assertEqual(page.messages(), [("error", "Parameter error.")])


class WithoutEnclosureSupport(unittest.TestCase):
    def test_pages_render(self):
        with zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD}) as agent:
            agent.edit_hardware(lambda m: zemtest.Agent.our_port(m)["controllers"][0].update(enclosureSupport=False))
            c = console.Console(agent)
            for name, stylesheet, marker in [("recman.cgi", "recman.xsl", 'id="recman"'),
                                             ("spareman.cgi", "spareman.xsl", 'id="spareman"'),
                                             ("devman.cgi", "en_devman.xsl", "UpgradeFirmware")]:
                with self.subTest(page=name):
                    page = c.get(name)
                    self.assertEqual(page.stylesheet(), stylesheet)
                    self.assertIn(marker, page.render())
                    # The older interface level's stylesheet shows the same.
                    self.assertIn(marker, page.render("old_" + stylesheet))


if __name__ == "__main__":
    zemtest.main()
