"""The tray program beside the service as scripts/run starts it (zemsvr in
the foreground, DrvSvr.ini without "Connection Options"): it sees the service
running with each served controller active and a switched-off one stopped,
and its Stop ends the service, the dialog closing right after. The window's
close box puts it back in the tray."""

import os
import subprocess
import time

import traytest
import zemtest


def comp(state, path):
    return traytest.World.component(state, path)


def items(state):
    return [i["text"] for i in comp(state, "MainForm.DriverCheckListBox")["items"]]


def panel0(state):
    return comp(state, "MainForm.StatusBar1")["panels"][0]


class TerminalService(traytest.WorldTest):
    def test_running_service_from_a_terminal_and_its_stop(self):
        self.world.close()
        w = self.world = traytest.World(self.desktop, controllers=3)
        with open(os.path.join(w.bin, "DrvSvr.ini"), "w", newline="\r\n") as f:
            for i, (name, served) in enumerate(zip(w.names, (1, 1, 0))):
                f.write("[%s]\nStart Server=%d\nSystem Port=%d\nEvent Port=%d\n"
                        % (name, served, w.ports[2 * i], w.ports[2 * i + 1]))
        service = subprocess.Popen([os.path.join(w.bin, "zemsvr")], env=w.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        w.procs.append(service)
        self.assertTrue(zemtest.wait_until(lambda: all(zemtest.can_connect(p) for p in w.ports[0:4:2]), 60))

        w.start()
        expected = ["zemraid, Active, Port: %d" % w.ports[0], "zemraid2, Active, Port: %d" % w.ports[2],
                    "zemraid3, Stopped, Port: %d" % w.ports[4]]
        s = w.wait_state(lambda s: s["forms"]["MainForm"]["visible"] and items(s) == expected, 30,
                         "Running with its controllers")
        self.assertEqual(panel0(s), "Running")
        self.assertEqual([i["checked"] for i in comp(s, "MainForm.DriverCheckListBox")["items"]],
                         [True, True, False])
        self.assertEqual([comp(s, "MainForm." + n)["enabled"] for n in ("StartBitBtn", "StopBitBtn")],
                         [False, True])
        self.assertEqual(w.tray()["tip"], "Service is running")
        w.shot("terminal-1-running")

        w.click("MainForm.StopBitBtn")
        w.wait_state(lambda s: "PendingForm" in s["forms"], 20, "the stop dialog")
        ended = closed = None
        deadline = time.monotonic() + 90
        while (ended is None or closed is None) and time.monotonic() < deadline:
            now = time.monotonic()
            if ended is None and service.poll() is not None:
                ended = now
            s = w.state()
            if closed is None and s and "PendingForm" not in s["forms"]:
                closed = now
            time.sleep(0.02)
        self.assertIsNotNone(ended, "the service did not end")
        self.assertIsNotNone(closed, "the dialog did not close")
        self.assertEqual(service.returncode, 0)
        self.assertLess(closed - ended, 2.0)
        s = w.wait_state(lambda s: panel0(s) == "Stopped", 20, "Stopped")
        self.assertNotIn("Failed", w.stderr())
        self.assertFalse(os.path.exists(w.pid_file()))
        self.assertEqual(traytest.programs_running_from(w.bin), [p.pid for p in w.procs if p.poll() is None])
        w.shot("terminal-2-stopped")

    def test_close_box_hides_the_window_to_the_tray(self):
        w = self.world
        proc = w.start()
        w.wait_state(lambda s: s["forms"]["MainForm"]["visible"] and "rect" in s["forms"]["MainForm"], 30,
                     "the window")
        found = w.desktop.xdotool("search", "--onlyvisible", "--name", "^Service Manager$")
        windows = found.stdout.split()
        self.assertEqual(len(windows), 1, found)
        sent = subprocess.run([os.path.join(traytest.TEST_BIN, "zem_wm_delete"), windows[0]], env=w.env,
                              capture_output=True, text=True, timeout=20)
        self.assertEqual(sent.returncode, 0, sent.stderr)
        s = w.wait_state(lambda s: not s["forms"]["MainForm"]["visible"], 20, "the hidden window")
        self.assertTrue(s["shown"]["TrayIcon"]["embedded"])
        self.assertIsNone(proc.poll())
        w.shot("terminal-3-closed-to-tray")
        # The tray icon brings it back.
        w.click_rect(w.tray()["rect"], repeat=2)
        w.wait_state(lambda s: s["forms"]["MainForm"]["visible"], 20, "the window again")
        self.assertIsNone(proc.poll())


if __name__ == "__main__":
    zemtest.main()
