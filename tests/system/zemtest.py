"""Shared helpers for whole-process tests of ctlagent.

Every test gets its own temporary folder holding the Windows folder
(ZEM_WINDOWS_DIR), the simulated machine's state file (ZEM_HARDWARE) and
the device library's call journal (ZEM_JOURNAL), and picks free ports, so
tests run in parallel and leave nothing behind.

    import zemtest
    with zemtest.Agent() as agent:        # temp folders, free System Port
        agent.start()                     # ctlagent 2 new PORT PORT+1 0 zemraid
        agent.wait_listening()
        ...                               # curl http://127.0.0.1:agent.port/
        assert agent.stop() == 0          # zemevent set zem_terminate_ctlagent_<pid hex>
        lines = agent.journal()           # "zem_set_array_state 0x1000002 8", ...

Programs come from ZEM_BIN_DIR (set by CTest); ctlagent runs from a private
copy of the program folder (agent.bin_dir), where its DrvSvr.ini sits. The
machine can be changed with agent.zemsim(...) or edited as JSON with
agent.edit_hardware(fn).
Every tests/system/test_*.py is one CTest test (system_<file name>); end
such a file with zemtest.main(), which fails when no case ran.
"""

import configparser
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BIN_DIR = os.environ.get("ZEM_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "bin")


def program(name):
    """Path of a program of the build."""
    return os.path.join(BIN_DIR, name)


def sanitized():
    """True when the build under test carries AddressSanitizer, which runs
    the programs two to three times slower: speed gates widen their bounds
    by SANITIZER_SLOWDOWN then."""
    with open(program("ctlagent"), "rb") as f:
        return b"__asan_init" in f.read()


SANITIZER_SLOWDOWN = 3


def private_programs(folder):
    """Fills folder with the run layout of the build: the programs as hard
    links (copies across file systems), everything else beside them as
    symbolic links, and no DrvSvr.ini (nor a developer's initial password
    from scripts/run). A program's own folder is its program
    folder, so each test gets a DrvSvr.ini of its own there."""
    os.makedirs(folder, exist_ok=True)
    for entry in os.listdir(BIN_DIR):
        if entry in ("DrvSvr.ini", "windows", "initial_password"):
            continue
        src = os.path.join(BIN_DIR, entry)
        dst = os.path.join(folder, entry)
        if os.path.isfile(src) and os.access(src, os.X_OK):
            try:
                os.link(src, dst)
            except OSError:
                shutil.copy2(src, dst)
        else:
            os.symlink(os.path.abspath(src), dst)
    return folder


def register_read(line):
    """True for a journal line of the enclosure processor's firmware or
    alarm register read (opcode 60, areas 34 and 37), which every page with
    the device tree makes: no change of the machine."""
    fields = line.split()
    return fields[:1] == ["zem_i2c_transaction"] and fields[6:8] in (["60", "34"], ["60", "37"])


def free_port():
    """A TCP port on 127.0.0.1 that was free a moment ago, whose successor
    (the Event Port) was free too."""
    for _ in range(50):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if port >= 65535:
            continue
        try:
            with socket.socket() as t:
                t.bind(("127.0.0.1", port + 1))
            return port
        except OSError:
            continue
    raise RuntimeError("no free port")


def free_ports(n):
    """n distinct TCP ports on 127.0.0.1 that were free a moment ago."""
    socks, ports = [], []
    for _ in range(n):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        socks.append(s)
        ports.append(s.getsockname()[1])
    for s in socks:
        s.close()
    return ports


def wait_until(predicate, timeout=10.0, interval=0.05):
    """Polls predicate until it returns a true value (which is returned) or
    the time runs out (None)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def wait_for(predicate, timeout, what, interval=0.05):
    """wait_until that fails the test with what it waited for."""
    value = wait_until(predicate, timeout, interval)
    if not value:
        raise AssertionError("timed out after %ss waiting for %s" % (timeout, what))
    return value


def can_connect(port, host="127.0.0.1", timeout=0.5):
    try:
        with socket.create_connection((host, port), timeout=timeout):
            return True
    except OSError:
        return False


# -- the console as curl and xmllint see it -----------------------------------

XSL_DIR = os.path.join(BIN_DIR, "webguiroot", "xsl")


def curl(port, path, data=None, options=(), max_time=10):
    """The raw answer of one HTTP/1.0 request to 127.0.0.1:port, a POST of
    data (form text) when given; options go to curl before the data."""
    args = ["curl", "-s", "--http1.0", "--max-time", str(max_time), *options]
    if data is not None:
        args += ["--data", data]
    return subprocess.run(args + ["http://127.0.0.1:%d%s" % (port, path)], capture_output=True).stdout


def xml_file(body, folder):
    """Keeps an answer's body as a new .xml file in folder; its path and
    what xmllint said of it (returncode 0 when it is well formed)."""
    fd, path = tempfile.mkstemp(suffix=".xml", dir=folder)
    with os.fdopen(fd, "wb") as f:
        f.write(body)
    return path, subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)


def xpath(path, expression):
    """The XPath value in the XML file, as xmllint prints it."""
    return subprocess.run(["xmllint", "--xpath", expression, path], capture_output=True,
                          text=True).stdout.rstrip("\n")


def xslt(stylesheet, path):
    """xsltproc's run of the web root's stylesheet over the XML file."""
    return subprocess.run(["xsltproc", os.path.join(XSL_DIR, stylesheet), path], capture_output=True, text=True)


class Agent:
    """One ctlagent process in a temporary world of its own."""

    def __init__(self, port=None, env=None, keep=False, own_webroot=False):
        """own_webroot: the web root is a copy of the build's instead of a
        link to it, for a test whose agent writes there (the enclosure
        page draws its gauge pictures into it)."""
        self.dir = tempfile.mkdtemp(prefix="zemtest-")
        self.windows_dir = os.path.join(self.dir, "windows")
        os.makedirs(self.windows_dir)
        self.hardware = os.path.join(self.dir, "hardware.json")
        self.journal_path = os.path.join(self.dir, "journal.txt")
        self.bin_dir = private_programs(os.path.join(self.dir, "bin"))
        if own_webroot:
            webroot = os.path.join(self.bin_dir, "webguiroot")
            os.remove(webroot)
            shutil.copytree(os.path.join(BIN_DIR, "webguiroot"), webroot)
        self.port = port or free_port()
        self.env = dict(os.environ)
        self.env.update({
            "ZEM_WINDOWS_DIR": self.windows_dir,
            "ZEM_HARDWARE": self.hardware,
            "ZEM_JOURNAL": self.journal_path,
        })
        self.env.pop("ZEM_FAIL", None)
        if env:
            self.env.update(env)
        self.keep = keep
        self.proc = None
        self._stdout = None
        self._stderr = None

    # -- the process ---------------------------------------------------------

    def args(self, scsi_port=2, flag="new", remote=0, instance="zemraid"):
        """The seven words the starter gives."""
        return [os.path.join(self.bin_dir, "ctlagent"), str(scsi_port), flag, str(self.port),
                str(self.port + 1), str(remote), instance]

    def start(self, args=None, **kw):
        """Starts ctlagent with args (default: self.args(**kw)); standard
        output and error go to files in the temporary folder."""
        self._stdout = open(os.path.join(self.dir, "stdout.txt"), "wb")
        self._stderr = open(os.path.join(self.dir, "stderr.txt"), "wb")
        self.proc = subprocess.Popen(args if args is not None else self.args(**kw),
                                     env=self.env, cwd=self.dir, stdin=subprocess.DEVNULL,
                                     stdout=self._stdout, stderr=self._stderr)
        return self.proc

    def run(self, args, timeout=10):
        """Runs ctlagent to its end; its exit code (Linux shows -1 as 255)."""
        self.start(args)
        return self.wait(timeout)

    @property
    def pid(self):
        return self.proc.pid

    @property
    def event_name(self):
        return "zem_terminate_ctlagent_%x" % self.proc.pid

    def cpu_seconds(self):
        """The processor time ctlagent has used so far, its threads' (also
        ended ones') user and system time. Unlike the time an answer takes,
        it does not grow with what else the machine runs."""
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def wait_listening(self, timeout=30):
        """True once the System Port takes connections. The start walks the
        whole machine before it listens, which under a loaded sanitizer build
        can take well over ten seconds; a healthy start returns at once."""
        return bool(wait_until(lambda: self.proc.poll() is not None or can_connect(self.port), timeout)) \
            and self.proc.poll() is None

    def set_terminate_event(self):
        """Sets the terminate event from another process, as the service does."""
        return subprocess.run([program("zemevent"), "set", self.event_name], env=self.env,
                              capture_output=True).returncode == 0

    def stop(self, timeout=15):
        """Sets the terminate event and waits for the exit code."""
        self.set_terminate_event()
        return self.wait(timeout)

    def signal(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)

    def wait(self, timeout=15):
        """The exit code, or None when the process did not end in time."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stdout(self):
        if self._stdout:
            self._stdout.flush()
        with open(os.path.join(self.dir, "stdout.txt"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(os.path.join(self.dir, "stderr.txt"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    # -- the device library's journal ----------------------------------------

    def journal(self):
        """Every device- and enclosure-library call so far, oldest first."""
        try:
            with open(self.journal_path, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def journal_calls(self, name):
        """The journal lines of one call, e.g. "zem_set_array_state"."""
        return [line for line in self.journal() if line.split(" ", 1)[0] == name]

    def wait_journal(self, name, count=1, timeout=10):
        """Waits until the call was made count times; its lines, or None."""
        return wait_until(lambda: len(self.journal_calls(name)) >= count and self.journal_calls(name), timeout)

    # -- the simulated machine -----------------------------------------------

    def zemsim(self, *args):
        """Runs zemsim on this agent's machine; its CompletedProcess."""
        return subprocess.run([program("zemsim")] + [str(a) for a in args], env=self.env,
                              capture_output=True, text=True)

    def drvsvr(self):
        """The program folder's DrvSvr.ini as configparser reads it, the
        keys' case kept."""
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(os.path.join(self.bin_dir, "DrvSvr.ini"))
        return parser

    def show_line(self, prefix):
        """The line of zemsim show that starts with prefix; "" when none does."""
        return next((line for line in self.zemsim("show").stdout.splitlines() if line.startswith(prefix)), "")

    def ensure_hardware(self):
        """Makes sure the state file exists (the default machine)."""
        if not os.path.exists(self.hardware):
            subprocess.run([program("zemsim"), "show"], env=self.env, capture_output=True)
        if not os.path.exists(self.hardware):
            # The device library writes the default machine when it opens a
            # missing state file: let a short-lived ctlagent do it.
            env = dict(self.env, ZEM_JOURNAL=os.path.join(self.dir, "materialize.txt"))
            proc = subprocess.Popen(self.args(), env=env, cwd=self.dir, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(lambda: os.path.exists(self.hardware), 10)
            proc.kill()
            proc.wait()
        return os.path.exists(self.hardware)

    def load_hardware(self):
        self.ensure_hardware()
        with open(self.hardware, encoding="utf-8") as f:
            return json.load(f)

    def save_hardware(self, machine):
        tmp = self.hardware + ".new"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(machine, f, indent=1)
        os.replace(tmp, self.hardware)

    def edit_hardware(self, change):
        """Loads the state file, calls change(machine) and saves it."""
        machine = self.load_hardware()
        change(machine)
        self.save_hardware(machine)
        return machine

    @staticmethod
    def our_port(machine, number=2):
        """The SCSI port record of our driver in a loaded machine."""
        return next(p for p in machine["ports"] if p["number"] == number)

    # -- files -----------------------------------------------------------------

    def set_baymon_conf(self, text):
        """Puts a baymon.conf with text into the private program folder, or
        removes it (text None), so the enclosure library starts, or reports
        that it has no configuration (-2)."""
        path = os.path.join(self.bin_dir, "baymon.conf")
        if os.path.lexists(path):
            os.remove(path)
        if text is not None:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)

    def data_file(self, name):
        """A data file of the default data folder (the Windows folder)."""
        return os.path.join(self.windows_dir, name)

    def event_log(self, instance="zemraid"):
        """The lines of this instance's event log ([] when there is none)."""
        for root, _dirs, files in os.walk(self.windows_dir):
            if "zem_%s.log" % instance in files:
                with open(os.path.join(root, "zem_%s.log" % instance), encoding="latin-1") as f:
                    return f.read().splitlines()
        return []

    # -- clean-up --------------------------------------------------------------

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for f in (self._stdout, self._stderr):
            if f:
                f.close()
        if not self.keep:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def main():
    """Runs the unittest cases of the calling file; fails when none ran."""
    program_name = os.path.basename(sys.argv[0])
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules["__main__"])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if result.testsRun == 0:
        print("%s: no test ran" % program_name)
        sys.exit(1)
    sys.exit(0 if result.wasSuccessful() else 1)
