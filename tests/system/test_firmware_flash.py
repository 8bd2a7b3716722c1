"""devman.cgi's flashing commands as a whole process on the simulated
machine: an image uploaded with the request reaches the controller (its
firmware or its option ROM, by series) or the enclosure processor, checked
by zemsim show's length and checksum; what is no image changes nothing;
the uploaded file is gone after every attempt, a file left in the data
folder is never flashed, and nothing is written without the right."""

import glob
import os
import re
import struct
import unittest
import urllib.parse
import zlib

import console
import zemtest
from test_login import Page

ENCLOSURE_DONE = "Firmware has been updated. It will take effect after power off enclosure and restart."
FIRMWARE_DONE = "Firmware has been updated. It will take effect after reboot."
FIRMWARE_FAILED = "Failed to update firmware."
BIOS_DONE = "BIOS has been updated. It will take effect after reboot."
BIOS_FAILED = "Failed to update BIOS."
FLASHES = ("zem_load_flash", "zem_load_bios", "zem_i2c_transaction")
TEXT = b"Release notes: nothing to flash here.\n" * 20


def enclosure_image(kind, length):
    words = (0x12345678, 0xB0EABCA7, 0xB0BCEAA7, 0xB0BCA7EA) if kind == 0 else (0x081004F9, 0x0100FFFF, 0, 0)
    body = bytes((i * 13 + 5) & 0xFF for i in range(length - 16))
    return struct.pack("<4I", *words) + body


def field(text):
    """length/crc32 as zemsim show gives a written flash area."""
    return "%d/%08x" % (len(text), zlib.crc32(text))


class FirmwareFlash(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD})
        cls.console = console.Console(cls.agent)
        cls.no_devices = cls.console.add_user("nodev", 0x00FF00FF)

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()

    def post(self, content, sid="", **params):
        """A multipart POST of the image with every field in the address."""
        if sid is not None:
            params["userid"] = sid or self.console.sid
        path = os.path.join(self.agent.dir, "image.upload")
        options = ["-i"]
        if content is not None:
            with open(path, "wb") as f:
                f.write(content)
            options += ["-F", "image=@" + path]
        else:
            options += ["--data", ""]
        raw = zemtest.curl(self.agent.port, "/0/devman.cgi?" + urllib.parse.urlencode(params), None, options,
                           max_time=30)
        page = Page(raw, self.console.pages)
        self.assertTrue(page.well_formed, raw[:400])
        return page

    def area(self, prefix, name):
        match = re.search(r" %s=(\S+)" % name, self.agent.show_line(prefix))
        return match and match.group(1)

    def flashes(self, mark):
        # The device page itself reads the enclosure processor's firmware
        # and alarm registers (areas 34 and 37): no flashing.
        return [l for l in self.agent.journal()[mark:] if l.startswith(FLASHES) and not zemtest.register_read(l)]

    def uploads_left(self):
        return glob.glob(os.path.join(self.agent.windows_dir, "zembios.bin.scsi2.*"))

    def test_enclosure_images(self):
        fields = {"func": "UpgradekqFirmware", "ControlId": "con_0", "EnclosureId": "0"}
        kind0, kind1 = enclosure_image(0, 2500), enclosure_image(1, 70000)
        # (image, message, flash area fields afterwards)
        cases = [
            (kind0, ENCLOSURE_DONE, {"flash82": field(kind0)}),
            (kind1, ENCLOSURE_DONE, {"flash82": field(kind0), "flash83": field(kind1)}),
            (TEXT, FIRMWARE_FAILED, {"flash82": field(kind0), "flash83": field(kind1)}),
            (None, FIRMWARE_FAILED, {"flash82": field(kind0), "flash83": field(kind1)}),
        ]
        for image, message, areas in cases:
            with self.subTest(size=image and len(image)):
                page = self.post(image, **fields)
                self.assertEqual(page.messages(), [("error", message)])
                self.assertEqual(page.xpath("string(//zem_raid/@active_enc)"), "0")
                for name, value in areas.items():
                    self.assertEqual(self.area("enclosure 0-0 ", name), value)
                self.assertEqual(self.uploads_left(), [])
        out = self.agent.stdout()
        self.assertIn("KQ4820 product flash utility v1.0.11.603", out)
        self.assertIn("========= KQ4820 41 =========", out)
        self.assertIn("invalid fw image", out)
        self.assertIn("Verifing .....  Success", out)  # 70000 bytes: a mark at 0 and at 64 KB

    def test_controller_images_by_series(self):
        firmware = b"ZEMFWIMG" + bytes(range(256)) * 40
        rom = b"\x55\xaa\x08" + bytes(5000)
        stale = [os.path.join(self.agent.windows_dir, name) for name in ("zembios.bin0", "zembios.bin.scsi3.0")]
        for path in stale:
            with open(path, "wb") as f:
                f.write(firmware + b"stale")
        self.addCleanup(lambda: [os.remove(p) for p in stale if os.path.exists(p)])

        def product(name):
            self.agent.edit_hardware(lambda m: zemtest.Agent.our_port(m)["controllers"][0].update(product=name))

        self.addCleanup(product, "Stellarray 3520 SATA/SAS RAID")
        # (product, image, message, call, area, its field afterwards)
        cases = [
            ("Stellarray 3520 SATA/SAS RAID", firmware, FIRMWARE_DONE, "zem_load_flash", "firmware", field(firmware)),
            ("Stellarray 3520 SATA/SAS RAID", TEXT, FIRMWARE_FAILED, "zem_load_flash", "firmware", field(firmware)),
            # No upload: a file left beside the data files is not flashed.
            ("Stellarray 3520 SATA/SAS RAID", None, FIRMWARE_FAILED, None, "firmware", field(firmware)),
            ("Vexlomir 2100", rom, BIOS_DONE, "zem_load_bios", "rom", field(rom)),
            ("Vexlomir 2100", firmware, BIOS_FAILED, "zem_load_bios", "rom", field(rom)),
        ]
        for name, image, message, call, area, value in cases:
            with self.subTest(product=name, size=image and len(image)):
                product(name)
                mark = len(self.agent.journal())
                page = self.post(image, func="UpgradeFirmware", ControlId="con_0")
                self.assertEqual(page.messages(), [("error", message)])
                self.assertIn(message, page.render())
                calls = self.flashes(mark)
                if call:
                    self.assertEqual(len(calls), 1, calls)
                    self.assertRegex(calls[0], r"^%s 0 \S*/zembios\.bin\.scsi2\.0( 0)?$" % call)
                else:
                    self.assertEqual(calls, [])
                self.assertEqual(self.area("controller 0 ", area), value)
                self.assertEqual(self.uploads_left(), [])
        self.assertTrue(all(os.path.exists(p) for p in stale))

    def test_unreadable_ids_flash_nothing(self):
        # An id that cannot be read never stands for controller or enclosure 0.
        image = enclosure_image(0, 3000)
        cases = [("UpgradekqFirmware", {"ControlId": "con_zz", "EnclosureId": "0"}),
                 ("UpgradekqFirmware", {"ControlId": "con_100000000", "EnclosureId": "0"}),
                 ("UpgradekqFirmware", {"ControlId": "con_0", "EnclosureId": "4294967296"}),
                 ("UpgradekqFirmware", {"ControlId": "con_0", "EnclosureId": "x"}),
                 ("UpgradeFirmware", {"ControlId": "con_zz"}),
                 ("UpgradeFirmware", {"ControlId": "con_100000000"})]
        for func, ids in cases:
            with self.subTest(func=func, **ids):
                mark = len(self.agent.journal())
                page = self.post(image, func=func, **ids)
                self.assertEqual(page.messages(), [("error", FIRMWARE_FAILED)])
                self.assertEqual(self.flashes(mark), [])
                self.assertFalse(glob.glob(os.path.join(self.agent.windows_dir, "zembios*")))

    def test_nothing_without_session_or_right(self):
        image = enclosure_image(0, 3000)
        cases = [("no right", self.no_devices), ("no session", None), ("a stale session", "RAID_" + "0" * 32)]
        for what, sid in cases:
            for func in ("UpgradeFirmware", "UpgradekqFirmware"):
                with self.subTest(what=what, func=func):
                    mark = len(self.agent.journal())
                    page = self.post(image, sid=sid, func=func, ControlId="con_0", EnclosureId="0")
                    if what == "no right":
                        self.assertEqual(page.messages(), [("error", "Insufficient privilege!")])
                    else:
                        self.assertIn(page.stylesheet(), ("login.xsl", "old_login.xsl"))
                    self.assertEqual(self.flashes(mark), [])
                    self.assertFalse(glob.glob(os.path.join(self.agent.windows_dir, "zembios*")))


if __name__ == "__main__":
    zemtest.main()
