"""The enclosure configuration files on the settings page of a running
ctlagent: the candidates of its program folder with the active one marked,
and SetSAFTE, whose refusals and failed copy leave baymon.conf byte for
byte as it was, and whose copy replaces the link the test's program folder
holds instead of writing through it into the build."""

import os
import unittest

import console
import zemtest

CHANGED = ("info", "Change config file successfully! You should restart the server!.")
PARAMETER_ERROR = [("error", "Parameter error.")]
OTHER = "# Enclosure: OTHERBAY 2\n# Drives: enclosure 1 of controller 0 of the served port\nenclosure 1\n"


class SafteFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD})
        cls.active = os.path.join(cls.agent.bin_dir, "baymon.conf")
        cls.build_conf = os.path.realpath(cls.active)
        with open(cls.active, "rb") as f:
            cls.original = f.read()
        with open(os.path.join(cls.agent.bin_dir, "kq4820.conf"), "wb") as f:
            f.write(cls.original)
        with open(os.path.join(cls.agent.bin_dir, "other.conf"), "w") as f:
            f.write(OTHER)
        os.mkdir(os.path.join(cls.agent.bin_dir, "x.conf"))  # listed, but no file to copy
        cls.console = console.Console(cls.agent)

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()

    def files(self, page):
        return [(page.xpath("string(//SAFTE/file[%d]/filepath)" % i), page.xpath("string(//SAFTE/file[%d]/flag)" % i))
                for i in range(1, int(float(page.xpath("count(//SAFTE/file)"))) + 1)]

    def active_bytes(self):
        with open(self.active, "rb") as f:
            return f.read()

    def test_list_refusals_and_the_copy(self):
        page = self.console.get("setting.cgi")
        self.assertEqual(self.files(page), [("kq4820.conf", "1"), ("other.conf", "0"), ("x.conf", "0")])
        self.assertEqual(page.xpath("name(/zem_morvane_page/setting/*[last()])"), "SAFTE")
        html = page.render()
        self.assertIn('id="safte"', html)
        self.assertIn('value="other.conf"', html)

        refusals = [("N/A", [("error", "No i2c config file is changed.")]), ("", PARAMETER_ERROR),
                    ("baymon.conf", PARAMETER_ERROR), ("missing.conf", PARAMETER_ERROR),
                    ("../bin/other.conf", PARAMETER_ERROR), (self.agent.bin_dir + "/other.conf", PARAMETER_ERROR),
                    ("x.conf", PARAMETER_ERROR), ("oth<er.conf", PARAMETER_ERROR)]
        for name, messages in refusals:
            with self.subTest(name=name):
                page = self.console.get("setting.cgi", post=True, func="SetSAFTE", saftefile=name)
                self.assertEqual(page.messages(), messages)
                self.assertEqual(self.active_bytes(), self.original)
                self.assertTrue(os.path.islink(self.active))

        page = self.console.get("setting.cgi", post=True, func="SetSAFTE", saftefile="other.conf")
        self.assertEqual(page.messages(), [CHANGED])
        self.assertEqual(self.active_bytes(), OTHER.encode())
        self.assertFalse(os.path.islink(self.active))
        with open(self.build_conf, "rb") as f:
            self.assertEqual(f.read(), self.original)  # the build's file stays
        self.assertEqual(self.files(page), [("kq4820.conf", "0"), ("other.conf", "1"), ("x.conf", "0")])
        self.assertIn("Change config file successfully!", page.render())


if __name__ == "__main__":
    zemtest.main()
