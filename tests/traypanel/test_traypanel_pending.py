"""The progress dialog over the real service: an instance that never
answers keeps it for every pass and the start still succeeds, the tray
takes no clicks meanwhile; a service that does not take the stop gives
"Failed to stop service."."""

import os
import signal
import socket
import time

import traytest
import zemtest


def comp(state, path):
    return traytest.World.component(state, path)


class ProgressDialog(traytest.WorldTest):
    def test_silent_instance_keeps_every_pass_then_a_stalled_stop_fails(self):
        w = self.world
        # zemraid2's System Port is taken: its ctlagent cannot listen and ends.
        taken = socket.socket()
        taken.bind(("127.0.0.1", w.ports[2]))
        taken.listen(1)
        self.addCleanup(taken.close)
        w.start()
        w.wait_state(lambda s: comp(s, "MainForm.StatusBar1")["panels"][0] == "Stopped", 30, "Stopped")
        tray = w.tray()

        w.click("MainForm.StartBitBtn")
        s = w.wait_state(lambda s: "PendingForm" in s["forms"], 20, "the progress dialog")
        opened = time.monotonic()
        first = w.wait_state(lambda s: "PendingForm" in s["forms"] and
                             comp(s, "PendingForm.ProgressBar1")["position"] >= 4, 30, "the first passes")
        # A right click on the tray icon while the worker runs opens nothing.
        w.click_rect(tray["rect"], button=3)
        start_position = comp(first, "PendingForm.ProgressBar1")["position"]
        seen = []

        def two_more_passes(s):
            seen.append(comp(s, "MainForm.SystrayMenu")["shown"])
            return "PendingForm" not in s["forms"] or \
                comp(s, "PendingForm.ProgressBar1")["position"] >= start_position + 2
        w.wait_state(two_more_passes, 30, "two more passes")
        self.assertNotIn(True, seen)
        w.shot("pending-1-tray-ignored")

        positions = []

        def closed(s):
            if "PendingForm" in s["forms"]:
                positions.append(comp(s, "PendingForm.ProgressBar1")["position"])
                return False
            return comp(s, "MainForm.StatusBar1")["panels"][0] == "Running"
        s = w.wait_state(closed, 60, "the end of the passes")
        self.assertGreaterEqual(time.monotonic() - opened, 15)
        self.assertGreaterEqual(max(positions), 18)
        self.assertNotIn("Failed to start service.", w.stderr())
        items = comp(s, "MainForm.DriverCheckListBox")["items"]
        self.assertEqual([i["text"].split(", ")[1] for i in items], ["Active", "Stopped"])
        w.shot("pending-2-started")

        # The service stops taking requests: the stop is not taken in time.
        pid = w.service_pid()
        self.assertTrue(pid)
        os.kill(pid, signal.SIGSTOP)
        w.click("MainForm.StopBitBtn")
        box = w.message_box(60)
        self.assertEqual((box["caption"], box["text"]), ("Error", "Failed to stop service."))
        w.shot("pending-3-stop-failed")
        os.kill(pid, signal.SIGCONT)
        w.dismiss_message_box()
        self.assertIn("[Error] Failed to stop service.", w.stderr())
        # Once it runs again it takes the stop it was sent.
        self.assertTrue(zemtest.wait_until(lambda: not os.path.exists(w.pid_file()), 90))


if __name__ == "__main__":
    zemtest.main()
