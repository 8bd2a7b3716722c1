"""The spare pool, the recover list and the flashing form in a real
browser (Debian's headless chromium), logged in through the rendered
form: a free disk checked and switched into the pool, an array that was
made at level 3 and deleted recovered through its form, a saved list too
big for an upload refused aloud, and an image uploaded through the device
page's file inputs, the controller's and the enclosure's, a real one and a
text file each.
After each step the simulated machine and the page agree. Screenshots stay
in the build tree."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cdp  # noqa: E402
import console  # noqa: E402
import test_firmware_flash  # noqa: E402
import zemtest  # noqa: E402

PASSWORD = console.PASSWORD


class SpareRecoverFlash(unittest.TestCase):
    @cdp.needs_chromium
    def test_spare_recover_and_flash_through_the_pages(self):
        def machine(m):
            m["rate"] = 0
            # 10002 carries an old layout: joining the pool would wipe it.
            zemtest.Agent.our_port(m)["disks"][1]["legacy"] = True

        with cdp.console(self, PASSWORD, machine) as (agent, browser):
            html = "document.documentElement.outerHTML"
            self.assertTrue(browser.log_in(agent.port, "RAID", PASSWORD), browser.evaluate(html))

            def follow(page, marker):
                browser.evaluate("document.querySelector('nav a[href^=\"%s\"]').click(); true" % page)
                self.assertTrue(browser.wait_for("!!document.getElementById('%s')" % marker), browser.evaluate(html))

            def submit(selector, done):
                browser.evaluate("document.body.setAttribute('data-old', '1');"
                                 "document.querySelector(%r).click(); true" % selector)
                self.assertTrue(browser.wait_for("!document.body.hasAttribute('data-old') && (%s)" % done, 30),
                                browser.evaluate(html))

            # 1. The spare pool: disk 10001 checked and switched in.
            follow("spareman.cgi", "spareman")
            browser.evaluate("document.getElementById('check_disk_10001').checked = true; true")
            submit("#switch", "!!document.querySelector('table.pool #check_disk_10001')")
            self.assertIn(" spare ", agent.show_line("disk 10001 "))
            self.assertIn("spare pool successfully",
                          browser.evaluate("document.querySelector('.messages li.info').textContent"))
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "spare_pool.png"))
            browser.evaluate("document.getElementById('check_disk_10001').checked = true; true")
            submit("#switch", "!!document.querySelector('table.valid #check_disk_10001')")
            self.assertIn(" free ", agent.show_line("disk 10001 "))
            # The legacy disk is marked, and the form asks first; declined,
            # nothing is sent.
            self.assertIn("initialized before it joins",
                          browser.evaluate("document.getElementById('check_disk_10002').closest('tr').textContent"))
            browser.evaluate("document.getElementById('check_disk_10002').checked = true; true")
            kind, question = browser.answer_confirm("document.getElementById('switch')", False)
            self.assertEqual(kind, "confirm")
            self.assertIn("will be lost", question)
            self.assertIn(" legacy ", agent.show_line("disk 10002 "))
            self.assertEqual(agent.journal_calls("zem_init_disks"), [])

            # 2. The recover list: a mirror made and deleted at level 3 is
            # made again from its record through the list's form.
            c = console.Console(agent, start=False)
            page = c.get("arrman.cgi", post=True, func="CreateArray", arraytype="RAID 1", arrayname="Records",
                         capacity="Maximum", check_0="disk_10001", check_1="disk_10002")
            self.assertEqual(page.messages()[0][0], "info", page.messages())
            self.assertTrue(zemtest.wait_until(lambda: "flashrecords=1" in agent.show_line("controller 0 "), 20))
            created = re.search(r'^array ([0-9a-f]+) .*name="Records"', agent.zemsim("show").stdout, re.M).group(1)
            c.get("arrman.cgi", post=True, func="Delete", devid="arr_" + created)
            self.assertEqual(agent.show_line("array %s " % created), "")
            follow("recman.cgi", "recman")
            self.assertIn("Records", browser.evaluate("document.getElementById('recover_0').textContent"))
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "recover_list.png"))
            submit("#recover_0 form.Recover input[type=submit]", "!!document.getElementById('arrman')")
            self.assertRegex(agent.zemsim("show").stdout, r'array [0-9a-f]+ normal RAID1 name="Records" '
                                                          r'members=10001,10002')
            self.assertEqual(browser.evaluate("document.querySelectorAll('.messages li.error').length"), 0)
            # A saved list beyond what an upload holds is not taken, and the
            # page says so; the controller's table stays as it was.
            follow("recman.cgi", "recman")
            oversized = os.path.join(agent.dir, "oversized.bin")
            with open(oversized, "wb") as f:
                f.write(b"\0" * 1100000)
            node = browser.page("Runtime.evaluate",
                                expression="document.querySelector('form.rebackup input[type=file]')")
            browser.page("DOM.setFileInputFiles", files=[oversized], objectId=node["result"]["objectId"])
            mark = len(agent.journal())
            self.assertEqual(browser.answer_confirm("document.querySelector('form.rebackup input[type=submit]')",
                                                    True, mark=True)[0], "confirm")
            self.assertTrue(browser.wait_for("!document.body.hasAttribute('data-old') &&"
                                             " !!document.getElementById('recman')", 30), browser.evaluate(html))
            self.assertEqual(browser.evaluate("Array.from(document.querySelectorAll('.messages li'))"
                                              ".map(l => l.className + ': ' + l.textContent).join('|')"),
                             "error: Cannot open the Recoverlists file.")
            self.assertEqual([l for l in agent.journal()[mark:] if l.startswith("zem_flash_write")], [])
            self.assertIn("Records", browser.evaluate("document.getElementById('recover_0').textContent"))

            # 3. The device page's file inputs, the controller's and the
            # KQ4820 enclosure's: an image, then a text file, which leaves
            # the flash as it was.
            def image(name, content):
                path = os.path.join(agent.dir, name)
                with open(path, "wb") as f:
                    f.write(content)
                return path, test_firmware_flash.field(content)

            firmware, firmware_area = image("firmware.img", b"ZEMFWIMG" + bytes(range(256)) * 16)
            kq, kq_area = image("enclosure.img", test_firmware_flash.enclosure_image(0, 2500))
            text, _ = image("notes.txt", b"These are release notes, not an image.\n")
            # (form, file, message, zemsim show line, its flash area afterwards)
            cases = [("UpgradeFirmware", firmware, test_firmware_flash.FIRMWARE_DONE, "controller 0 ",
                      "firmware=" + firmware_area),
                     ("UpgradeFirmware", text, test_firmware_flash.FIRMWARE_FAILED, "controller 0 ",
                      "firmware=" + firmware_area),
                     ("UpgradekqFirmware", kq, test_firmware_flash.ENCLOSURE_DONE, "enclosure 0-0 ",
                      "flash82=" + kq_area),
                     ("UpgradekqFirmware", text, test_firmware_flash.FIRMWARE_FAILED, "enclosure 0-0 ",
                      "flash82=" + kq_area)]
            for name, path, message, prefix, area in cases:
                with self.subTest(form=name, file=os.path.basename(path)):
                    follow("devman.cgi", "devices")
                    form = "form." + name
                    node = browser.page("Runtime.evaluate",
                                        expression="document.querySelector('%s input[type=file]')" % form)
                    browser.page("DOM.setFileInputFiles", files=[path], objectId=node["result"]["objectId"])
                    # The form asks first.
                    kind, question = browser.answer_confirm("document.querySelector('%s input[type=submit]')" % form,
                                                            True, mark=True)
                    self.assertEqual(kind, "confirm")
                    self.assertIn("firmware", question)
                    self.assertTrue(browser.wait_for("!document.body.hasAttribute('data-old') &&"
                                                     " !!document.querySelector('.messages li')", 30),
                                    browser.evaluate(html))
                    self.assertEqual(browser.evaluate("document.querySelector('.messages li').textContent"),
                                     message)
                    self.assertIn(" %s " % area, agent.show_line(prefix) + " ")
                    browser.screenshot(os.path.join(cdp.ARTIFACTS, "flash_%s_%s.png" % (name, os.path.basename(path))))
            self.assertEqual([n for n in os.listdir(agent.windows_dir) if n.startswith("zembios")], [])
            self.assertEqual(agent.stop(), 0)


if __name__ == "__main__":
    zemtest.main()
