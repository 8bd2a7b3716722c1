"""The tray program's window in its states: the service not installed (and
its message shown once), starting in the tray only, a second start, and a
start with no controller chosen."""

import os
import subprocess

import traytest
import zemtest

MISSING = "[Error] The service does not exist."


def comp(state, name):
    return traytest.World.component(state, "MainForm." + name)


class WindowStates(traytest.WorldTest):
    def test_not_installed_in_the_tray_then_a_second_start_restores_the_window(self):
        w = self.world
        os.remove(os.path.join(w.bin, "zemsvr"))
        first = w.start("-s")
        box = w.message_box()
        self.assertEqual((box["caption"], box["text"]), ("Error", "The service does not exist."))
        self.assertEqual((box["icon"]["name"], box["icon"]["found"]), ("dialog-error", True))
        w.shot("states-1-missing-service")
        w.dismiss_message_box()
        tray = w.tray()
        self.assertEqual((tray["tip"], tray["picture"]), ("Service isn't installed", 0))
        s = w.wait_state(lambda s: comp(s, "StatusBar1")["panels"][0] == "Not installed", 20, "Not installed")
        self.assertFalse(s["forms"]["MainForm"]["visible"])
        self.assertEqual(comp(s, "StatusImage")["picture"], 0)
        self.assertEqual([comp(s, n)["enabled"] for n in ("StartBitBtn", "StopBitBtn", "CheckBox1", "Run1", "Stop1")],
                         [True, False, False, False, False])
        w.shot("states-2-tray-only")

        second = subprocess.run([os.path.join(w.bin, "traypanel")], env=w.env, capture_output=True, timeout=30)
        self.assertEqual((second.returncode, second.stderr), (0, b""))
        s = w.wait_state(lambda s: s["forms"]["MainForm"]["visible"] and "rect" in comp(s, "StatusBar1"), 20,
                         "the restored window")
        self.assertIsNone(first.poll())
        # The state text shows whole in its panel (the screenshot shows it).
        bar = comp(s, "StatusBar1")
        self.assertEqual((bar["panels"][0], bar["cut"][0]), ("Not installed", False))
        w.shot("states-3-restored")

        # A refresh asks again, and says nothing again.
        w.click("MainForm.File1")
        w.click("MainForm.Refresh1")
        w.wait_state(lambda s: not s["shown"].get("MessageBox") and "rect" not in comp(s, "Refresh1"), 20,
                     "the menu to close")
        self.assertEqual(w.stderr().count(MISSING), 1, w.stderr())
        self.assertNotIn("MessageBox", w.state()["shown"])

        # The tray menu: Start and Stop cannot be chosen.
        tray = w.tray()
        w.click_rect(tray["rect"], button=3)
        s = w.wait_state(lambda s: comp(s, "SystrayMenu")["shown"], 20, "the tray menu")
        self.assertEqual([comp(s, n)["enabled"] for n in ("Open1", "Run1", "Stop1", "Exit1")],
                         [True, False, False, True])
        w.shot("states-4-tray-menu")
        w.click("MainForm.Exit1")
        self.assertEqual(first.wait(20), 0)
        self.assertEqual(w.stderr().count(MISSING), 1)

    def test_tray_only_start_then_double_click_and_nothing_chosen(self):
        w = self.world
        w.write_ini({})
        w.start("-s")
        tray = w.tray()
        self.assertEqual(tray["tip"], "Service is stopped")
        s = w.wait_state(lambda s: comp(s, "StatusBar1")["panels"][0] == "Stopped", 20, "Stopped")
        self.assertFalse(s["forms"]["MainForm"]["visible"])
        w.click_rect(tray["rect"], repeat=2)
        s = w.wait_state(lambda s: s["forms"]["MainForm"]["visible"], 20, "the window after a double click")
        self.assertEqual([i["checked"] for i in comp(s, "DriverCheckListBox")["items"]], [False, False])
        w.shot("states-5-nothing-chosen")

        # The pointer over a control puts its hint in the second panel (a
        # disabled control, here Stop, takes no mouse).
        for name, hint in (("StatusImage", "RAID service is Stopped"), ("CheckBox1", "Set start type"),
                           ("StartBitBtn", "Start RAID service")):
            x, y, cw, ch = comp(w.state(), name)["rect"]
            self.desktop.xdotool("mousemove", x + cw // 2, y + ch // 2, "mousemove_relative", "1", "1")
            w.wait_state(lambda s: comp(s, "StatusBar1")["panels"][1] == hint, 20, hint)

        w.click("MainForm.StartBitBtn")
        box = w.dismiss_message_box()
        self.assertEqual((box["caption"], box["text"]), ("Information", "Please select a driver."))
        self.assertEqual((box["icon"]["name"], box["icon"]["found"]), ("dialog-information", True))
        self.assertFalse(os.path.exists(w.pid_file()))
        self.assertNotIn("PendingForm", w.state()["forms"])
        self.assertEqual(comp(w.state(), "StatusBar1")["panels"][0], "Stopped")
        self.assertIn("[Information] Please select a driver.", w.stderr())

        # A "Start Server" that cannot be written puts the mark back, silently.
        blocker = os.path.join(w.bin, "DrvSvr.ini.tmp")
        os.mkdir(blocker)
        x, y, _, _ = comp(w.state(), "DriverCheckListBox")["rect"]
        self.desktop.click_at(x + 7, y + 1 + 6)
        s = w.wait_state(lambda s: comp(s, "DriverCheckListBox")["selected"] == 0, 20, "the clicked item")
        self.assertFalse(comp(s, "DriverCheckListBox")["items"][0]["checked"])
        self.assertEqual(w.start_server_value("zemraid"), "0")
        self.assertNotIn("MessageBox", s["shown"])
        os.rmdir(blocker)
        self.desktop.click_at(x + 7, y + 1 + 6)
        w.wait_state(lambda s: comp(s, "DriverCheckListBox")["items"][0]["checked"], 20, "the checked item")
        self.assertEqual(w.start_server_value("zemraid"), "1")
        w.shot("states-6-chosen-again")


if __name__ == "__main__":
    zemtest.main()
