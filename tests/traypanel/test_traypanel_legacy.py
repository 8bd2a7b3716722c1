"""The older systems' roads: on 9x the tray program runs zemsvr98 from a
folder with a blank in its name, keeps the quoted Run values, and stops it
with window messages; on NT 4 it probes each instance's System Port instead
of asking the service."""

import os
import socket
import unittest

import traytest
import zemtest

RUN = "Software\\Microsoft\\Windows\\CurrentVersion\\Run"
RUN_SERVICES = "Software\\Microsoft\\Windows\\CurrentVersion\\Runservices"


def comp(state, path):
    return traytest.World.component(state, "MainForm." + path)


def panel0(state):
    return comp(state, "StatusBar1")["panels"][0]


class LegacyRoads(unittest.TestCase):
    def setUp(self):
        self.desktop = traytest.Desktop()

    def tearDown(self):
        self.desktop.close()

    def registry_value(self, world, key):
        """The value "zemsvr" of key as the registry stand-in stores it, or None."""
        path = os.path.join(world.windows, "registry.ini")
        if not os.path.exists(path):
            return None
        section = None
        for line in open(path, encoding="latin-1").read().splitlines():
            if line.startswith("["):
                section = line[1:-1]
            elif section and section.lower() == key.lower() and line.lower().startswith("zemsvr="):
                value = line.split("=", 1)[1]
                # The store keeps one more pair of quotes around a quoted value.
                return value[1:-1] if value.startswith('""') else value
        return None

    def test_9x_runs_zemsvr98_from_a_folder_with_a_blank(self):
        w = traytest.World(self.desktop, folder_name="my programs", env={"ZEM_OS_VERSION": "9x"})
        self.addCleanup(w.close)
        with open(os.path.join(w.windows, "registry.ini"), "w", newline="\r\n") as f:
            f.write("[%s]\nzemsvr=left over\n" % RUN_SERVICES)
        self.assertEqual(self.registry_value(w, RUN_SERVICES), "left over")
        w.start()
        s = w.wait_state(lambda s: s["forms"]["MainForm"]["visible"] and panel0(s) == "Stopped", 30, "Stopped")
        # No Run value: the first refresh clears the box, which removes both values.
        self.assertFalse(comp(s, "CheckBox1")["checked"])
        self.assertIsNone(self.registry_value(w, RUN_SERVICES))
        # The controller list is not used: the form is shorter by it and its label.
        self.assertEqual(s["forms"]["MainForm"]["rect"][3], 220 - 81 - 20)
        self.assertIsNone(self.registry_value(w, RUN))
        w.shot("legacy-1-stopped")

        w.click("MainForm.StartBitBtn")
        s = w.wait_state(lambda s: panel0(s) == "Running", 30, "Running")
        self.assertNotIn("PendingForm", s["forms"])
        self.assertTrue(zemtest.wait_until(lambda: zemtest.can_connect(w.ports[0]) and
                                           zemtest.can_connect(w.ports[2]), 30))
        self.assertTrue(any(os.readlink("/proc/%d/exe" % p).endswith("/my programs/zemsvr98")
                            for p in traytest.programs_running_from(w.bin)))
        w.shot("legacy-2-running")

        quoted = '"%s"' % os.path.join(w.bin, "zemsvr98")
        w.click("MainForm.CheckBox1")
        w.wait_state(lambda s: comp(s, "CheckBox1")["checked"], 20, "the checked box")
        self.assertTrue(zemtest.wait_until(lambda: self.registry_value(w, RUN_SERVICES) == quoted, 10))
        self.assertEqual(self.registry_value(w, RUN), quoted)
        w.click("MainForm.CheckBox1")
        w.wait_state(lambda s: not comp(s, "CheckBox1")["checked"], 20, "the cleared box")
        self.assertTrue(zemtest.wait_until(lambda: self.registry_value(w, RUN_SERVICES) is None, 10))
        self.assertIsNone(self.registry_value(w, RUN))

        w.click("MainForm.StopBitBtn")
        w.wait_state(lambda s: panel0(s) == "Stopped", 90, "Stopped")
        self.assertTrue(zemtest.wait_until(
            lambda: traytest.programs_running_from(w.bin) == [p.pid for p in w.procs if p.poll() is None], 60))
        self.assertFalse(zemtest.can_connect(w.ports[0]))
        w.shot("legacy-3-stopped")

    def test_nt4_probes_the_system_port(self):
        w = traytest.World(self.desktop, env={"ZEM_OS_VERSION": "nt4"})
        self.addCleanup(w.close)
        # Something else answers on zemraid2's System Port: the service has no
        # instance there, yet the probe finds the port taken.
        taken = socket.socket()
        taken.bind(("127.0.0.1", w.ports[2]))
        taken.listen(8)
        self.addCleanup(taken.close)
        w.start()
        w.wait_state(lambda s: panel0(s) == "Stopped", 30, "Stopped")
        w.click("MainForm.StartBitBtn")
        s = w.wait_state(lambda s: "PendingForm" not in s["forms"] and panel0(s) == "Running", 60, "Running")
        items = [i["text"].split(", ")[1] for i in comp(s, "DriverCheckListBox")["items"]]
        self.assertEqual(items, ["Active", "Active"])
        w.shot("legacy-4-nt4")


if __name__ == "__main__":
    zemtest.main()
