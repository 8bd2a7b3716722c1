"""The array pages of a controller at the older interface level as a whole
process: ctlagent on the simulated machine, curl as the browser, xsltproc
rendering the old_ stylesheets the pages name, and the old form's fields
reaching the device library."""

import re
import tempfile
import unittest

import zemtest

PASSWORD = "Old-Level-Pass-5"


class OldLevelArrayPages(unittest.TestCase):
    def setUp(self):
        self.agent = zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": PASSWORD})
        self.agent.edit_hardware(lambda m: zemtest.Agent.our_port(m).update(version=0x1010001))
        self.agent.start()
        self.assertTrue(self.agent.wait_listening(), self.agent.stderr())
        self.pages = tempfile.mkdtemp(dir=self.agent.dir)
        page = self.get("/0/login.cgi", "func=Auth&user=RAID&pwd=" + PASSWORD)
        self.sid = self.xpath(page, "string(//session_id)")
        self.assertTrue(self.sid.startswith("RAID_"), self.sid)

    def tearDown(self):
        self.agent.close()

    def get(self, path, data=None):
        body = zemtest.curl(self.agent.port, path, data)
        name, lint = zemtest.xml_file(body, self.pages)
        self.assertEqual(lint.returncode, 0, lint.stderr + body.decode("latin-1"))
        return name

    xpath = staticmethod(zemtest.xpath)

    def render(self, page):
        instruction = self.xpath(page, "string(/processing-instruction('xml-stylesheet'))")
        href = re.search(r'href="([^"]+)"', instruction).group(1)
        out = zemtest.xslt(href, page)
        self.assertEqual(out.returncode, 0, out.stderr)
        return href, out.stdout

    def test_old_forms_render_and_carry_the_block_size_in_cache(self):
        href, html = self.render(self.get("/0/arrman.cgi?userid=" + self.sid))
        # The default machine's driver answers the enclosure query.
        self.assertEqual(href, "old_en_arrman.xsl")
        self.assertIn('id="create"', html)
        self.assertIn("func=ShowCreate&amp;userid=" + self.sid, html)
        self.assertRegex(html, r'<tr class="array" id="arr_1000001">\s*<td class="name">Mirror</td>')

        page = self.get("/0/arrman.cgi?func=ShowCreate&userid=" + self.sid)
        href, html = self.render(page)
        self.assertEqual(href, "old_createarray.xsl")
        self.assertRegex(html, r'<form class="create box" id="createarray" method="post" action="arrman.cgi"[ >]')
        self.assertIn('name="func" value="CreateArray"', html)
        self.assertIn('name="userid" value="%s"' % self.sid, html)
        # The free disks only: no spare, no member with room left.
        boxes = re.findall(r'name="(check_\d+)" value="(disk_[0-9a-f]+)"', html)
        self.assertEqual(boxes, [("check_0", "disk_10001"), ("check_1", "disk_10002")])
        cache = re.search(r'<select name="cache" id="cache">(.*?)</select>', html, re.S).group(1)
        self.assertIn('<option value="32K">', cache)
        self.assertNotIn("Write Back", cache)
        self.assertNotIn('name="blocksize"', html)
        self.assertNotIn('name="sectorsizeshift"', html)
        types = re.findall(r'<option data-type="(raid[a-z0-9]+)"', html)
        self.assertIn("raid10", types)
        self.assertNotIn("raid50", types)

        self.get("/0/arrman.cgi", "func=CreateArray&userid=%s&arraytype=RAID%%200&arrayname=Old0&cache=32K"
                                  "&initmethod=Quick%%20Init&check_0=disk_10001&check_1=disk_10002&capacity=Maximum"
                                  % self.sid)
        created = self.agent.journal_calls("zem_create_array_v2")
        self.assertEqual(len(created), 1, self.agent.journal()[-20:])
        self.assertIn(" type=1 count=2 block=0x6 ", created[0])
        self.assertIn(" capacity=0 ", created[0])
        self.assertTrue(created[0].endswith(" name=Old0"), created[0])
        self.assertIn('name="Old0"', self.agent.zemsim("show").stdout)


if __name__ == "__main__":
    zemtest.main()
