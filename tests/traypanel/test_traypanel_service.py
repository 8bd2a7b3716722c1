"""The tray program drives the real zemsvr over two simulated controllers:
start with the progress dialog, serving switched off for one controller,
the start type, and the stop."""

import os
import re

import traytest
import zemtest


def item(state, index):
    return traytest.World.component(state, "MainForm.DriverCheckListBox")["items"][index]


def panel0(state):
    return traytest.World.component(state, "MainForm.StatusBar1")["panels"][0]


class ServiceRoad(traytest.WorldTest):
    def test_start_serve_start_type_and_stop(self):
        w = self.world
        w.start()
        s = w.wait_state(lambda s: s["forms"]["MainForm"]["visible"] and panel0(s) == "Stopped", 30, "Stopped")
        self.assertEqual([item(s, i)["checked"] for i in (0, 1)], [True, True])
        self.assertEqual(item(s, 0)["text"], "zemraid, Stopped, Port: %d" % w.ports[0])
        self.assertEqual(w.tray()["tip"], "Service is stopped")
        w.shot("service-1-stopped")

        w.click("MainForm.StartBitBtn")
        s = w.wait_state(lambda s: "PendingForm" in s["forms"] and s["forms"]["PendingForm"]["visible"], 20,
                         "the progress dialog")
        self.assertEqual(w.component(s, "PendingForm.PendLabel")["caption"], "Start the service...")
        self.assertEqual(s["forms"]["PendingForm"]["caption"], "Quorvanta RAID Management Service")
        w.shot("service-2-starting")
        s = w.wait_state(lambda s: "PendingForm" not in s["forms"] and panel0(s) == "Running", 60, "Running")
        self.assertEqual(item(s, 0)["text"], "zemraid, Active, Port: %d" % w.ports[0])
        self.assertEqual(item(s, 1)["text"], "zemraid2, Active, Port: %d" % w.ports[2])
        self.assertFalse(w.component(s, "MainForm.StartBitBtn")["enabled"])
        self.assertTrue(w.component(s, "MainForm.StopBitBtn")["enabled"])
        self.assertEqual(w.tray()["tip"], "Service is running")
        self.assertTrue(zemtest.wait_until(lambda: zemtest.can_connect(w.ports[2]), 30))
        w.shot("service-3-running")

        # Unchecking the second controller's box writes its "Start Server".
        box = w.component(s, "MainForm.DriverCheckListBox")
        x, y, _, _ = box["rect"]
        self.desktop.click_at(x + 7, y + 1 + 13 + 6)
        w.wait_state(lambda s: not item(s, 1)["checked"], 20, "the unchecked item")
        self.assertEqual(w.start_server_value("zemraid2"), "0")
        self.assertEqual(w.start_server_value("zemraid"), "1")
        w.shot("service-4-unchecked")

        # The start type follows the check box.
        services = os.path.join(w.windows, "services.ini")
        w.click("MainForm.CheckBox1")
        w.wait_state(lambda s: w.component(s, "MainForm.CheckBox1")["checked"], 20, "automatic start")
        self.assertTrue(zemtest.wait_until(
            lambda: os.path.exists(services) and re.search(r"Start Type=2", open(services).read()), 10))
        w.click("MainForm.CheckBox1")
        w.wait_state(lambda s: not w.component(s, "MainForm.CheckBox1")["checked"], 20, "demand start")
        self.assertRegex(open(services).read(), r"Start Type=3")
        w.shot("service-5-start-type")

        w.click("MainForm.StopBitBtn")
        s = w.wait_state(lambda s: "PendingForm" in s["forms"], 20, "the stop dialog")
        self.assertEqual(w.component(s, "PendingForm.PendLabel")["caption"], "Stop the service...")
        w.shot("service-6-stopping")
        s = w.wait_state(lambda s: "PendingForm" not in s["forms"] and panel0(s) == "Stopped", 90, "Stopped")
        self.assertFalse(os.path.exists(w.pid_file()))
        self.assertEqual(traytest.programs_running_from(w.bin), [p.pid for p in w.procs if p.poll() is None])
        self.assertFalse(zemtest.can_connect(w.ports[0]))
        self.assertEqual(item(s, 0)["text"], "zemraid, Stopped, Port: %d" % w.ports[0])
        self.assertNotIn("Failed", w.stderr())
        self.assertEqual(w.component(s, "MainForm.StatusBar1")["panels"][1], "Stop RAID service")
        w.shot("service-7-stopped")


if __name__ == "__main__":
    zemtest.main()
