"""Helpers for the tray program's tests under Xvfb.

Each test gets a display of its own (Xvfb picks a free number) with trayer
as the tray host, a private copy of the program folder (its DrvSvr.ini, its
zemsvr as the installed service), its own Windows folder and a simulated
machine with two controllers. The forms layer writes what is on the screen
to a state file (ZEM_VCL_STATE); input goes in through xdotool as a
person's would, and ImageMagick's import leaves a screenshot per step in
build/tests/artifacts."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import zemtest

BIN = os.environ["ZEM_BIN_DIR"]
TEST_BIN = os.environ.get("ZEM_TEST_BIN_DIR", os.path.join(os.path.dirname(BIN), "tests", "bin"))
ARTIFACTS = os.environ.get("ZEM_ARTIFACTS", os.path.join(os.path.dirname(BIN), "tests", "artifacts"))


def gui_env(env):
    """GTK without a session bus or settings daemon; under the sanitizers the
    GUI processes report no leaks (the toolkit's caches live until exit)."""
    env = dict(env)
    env.update({"NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11", "GSETTINGS_BACKEND": "memory",
                "GTK_THEME": "Adwaita"})
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    asan = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "detect_leaks=0"
    return env


def programs_running_from(folder):
    """Pids of the processes whose program file lies in folder."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % entry)
        except OSError:
            continue
        if os.path.dirname(exe) == folder.rstrip("/"):
            pids.append(int(entry))
    return pids


class Desktop:
    """An Xvfb display with trayer as its system tray."""

    def __init__(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "800x600x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.xvfb.kill()
            raise AssertionError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.trayer = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                        "--width", "120", "--height", "32", "--SetDockType", "false"],
                                       env=gui_env(self.env), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, capture_output=True,
                              text=True, timeout=20)

    def click_at(self, x, y, button=1, repeat=1):
        # One command: the click follows the move (a second "--sync" move to
        # where the pointer already is would wait for nothing).
        self.xdotool("mousemove", x, y, "click", "--repeat", repeat, "--delay", 80, button)

    def screenshot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, name + ".png")], env=self.env,
                       capture_output=True, timeout=30)

    def close(self):
        for p in (self.trayer, self.xvfb):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


class World:
    """A private program folder with two simulated controllers, and the tray
    program run from it."""

    def __init__(self, desktop, folder_name="bin", controllers=2, env=None):
        base = TEST_BIN if os.access(TEST_BIN, os.W_OK) else None
        self.root = tempfile.mkdtemp(prefix="traypanel-", dir=base)
        self.desktop = desktop
        self.bin = zemtest.private_programs(os.path.join(self.root, folder_name))
        self.windows = os.path.join(self.root, "windows")
        os.makedirs(self.windows)
        self.state_path = os.path.join(self.root, "vcl-state.json")
        self.env = gui_env(desktop.env)
        self.env.update({"ZEM_WINDOWS_DIR": self.windows,
                         "ZEM_HARDWARE": os.path.join(self.windows, "machine.json"),
                         "ZEM_VCL_STATE": self.state_path})
        for k in ("ZEM_OS_VERSION", "ZEM_FAIL", "ZEM_JOURNAL"):
            self.env.pop(k, None)
        if env:
            self.env.update(env)
        subprocess.run([os.path.join(TEST_BIN, "zem_seed_machine"), self.env["ZEM_HARDWARE"], str(controllers)],
                       check=True)
        self.ports = zemtest.free_ports(2 * controllers)
        names = ["zemraid"] + ["zemraid%d" % i for i in range(2, controllers + 1)]
        self.names = names
        self.write_ini({n: True for n in names})
        self.procs = []
        self.log_path = os.path.join(self.root, "traypanel.err")
        self.log = open(self.log_path, "w+")

    def write_ini(self, served):
        with open(os.path.join(self.bin, "DrvSvr.ini"), "w", newline="\r\n") as f:
            for i, name in enumerate(self.names):
                f.write("[%s]\nStart Server=%d\nSystem Port=%d\nEvent Port=%d\n"
                        % (name, 1 if served.get(name) else 0, self.ports[2 * i], self.ports[2 * i + 1]))
            f.write("[Connection Options]\nRemote Access=0\n")

    def ini(self):
        with open(os.path.join(self.bin, "DrvSvr.ini"), encoding="latin-1") as f:
            return f.read()

    def start_server_value(self, name):
        m = re.search(r"\[%s\]\r?\n(?:[^\[]*?\n)?Start Server=(\d)" % re.escape(name), self.ini())
        return m.group(1) if m else None

    def start(self, *args):
        if os.path.exists(self.state_path):
            os.remove(self.state_path)
        proc = subprocess.Popen([os.path.join(self.bin, "traypanel")] + list(args), env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log)
        self.procs.append(proc)
        return proc

    def stderr(self):
        self.log.flush()
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def state(self):
        try:
            with open(self.state_path, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def wait_state(self, predicate, timeout=30, what="the screen"):
        def check():
            s = self.state()
            try:
                return s if s and predicate(s) else None
            except (KeyError, IndexError, TypeError):
                return None
        return zemtest.wait_for(check, timeout, what)

    @staticmethod
    def component(state, path):
        """path "MainForm.StartBitBtn"; the component's description."""
        form, name = path.split(".", 1)
        return state["forms"][form]["components"][name]

    def click(self, path, button=1, repeat=1, dx=None):
        s = self.wait_state(lambda s: "rect" in self.component(s, path), 20, path + " on the screen")
        x, y, w, h = self.component(s, path)["rect"]
        self.desktop.click_at(x + (dx if dx is not None else w // 2), y + h // 2, button, repeat)

    def click_rect(self, rect, button=1, repeat=1):
        x, y, w, h = rect
        self.desktop.click_at(x + w // 2, y + h // 2, button, repeat)

    def message_box(self, timeout=30):
        """Waits for a message box; its caption and text."""
        s = self.wait_state(lambda s: "rect" in s["shown"]["MessageBox"]["ok"], timeout, "a message box")
        return s["shown"]["MessageBox"]

    def dismiss_message_box(self):
        box = self.message_box()
        self.click_rect(box["ok"]["rect"])
        self.wait_state(lambda s: "MessageBox" not in s["shown"], 20, "the message box to close")
        return box

    def tray(self, timeout=30):
        s = self.wait_state(lambda s: s["shown"]["TrayIcon"]["embedded"] and "rect" in s["shown"]["TrayIcon"],
                            timeout, "the tray icon")
        return s["shown"]["TrayIcon"]

    def shot(self, name):
        self.desktop.screenshot(name)

    def service(self, *args):
        return subprocess.run([os.path.join(self.bin, a) if i == 0 else a for i, a in enumerate(args)],
                              env=self.env, capture_output=True, text=True, timeout=60)

    def pid_file(self):
        return os.path.join(self.windows, "run", "zemsvr.pid")

    def service_pid(self):
        try:
            with open(self.pid_file()) as f:
                return int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            return None

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        complaints = [line for line in self.stderr().splitlines() if "-CRITICAL **" in line or "-WARNING **" in line]
        # The detached service and its instances, when a test left them.
        pid = self.service_pid()
        if pid:
            try:
                os.kill(pid, signal.SIGCONT)
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
            zemtest.wait_until(lambda: not os.path.exists(self.pid_file()), 60)
        # What the programs of this folder left running (zemsvr98, instances).
        for pid in programs_running_from(self.bin):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)
        # The toolkit's complaints are faults of the forms layer.
        if complaints:
            raise AssertionError("the tray program's toolkit complained:\n" + "\n".join(complaints))


class WorldTest(unittest.TestCase):
    """A test case with a desktop of its own and the default world on it."""

    def setUp(self):
        self.desktop = Desktop()
        self.world = World(self.desktop)

    def tearDown(self):
        self.world.close()
        self.desktop.close()
