"""weblaunch opens the console's URL through the desktop's opener (or the
program ZEM_BROWSER names) and ends with 0, whatever it was given."""

import os
import shutil
import subprocess
import tempfile
import unittest

import zemtest

URL = "http://127.0.0.1:7402/"


class Launcher(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="weblaunch-")
        self.env = dict(os.environ, ZEM_WINDOWS_DIR=os.path.join(self.dir, "windows"),
                        ZEM_HARDWARE=os.path.join(self.dir, "machine.json"))
        self.env.pop("ZEM_BROWSER", None)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def recorder(self, path, out):
        with open(path, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" > "%s.new"\nmv "%s.new" "%s"\n' % (out, out, out))
        os.chmod(path, 0o755)

    def launch(self, *args, env=None):
        return subprocess.run([zemtest.program("weblaunch")] + list(args), env=env or self.env,
                              capture_output=True, timeout=30)

    def recorded(self, out):
        self.assertTrue(zemtest.wait_until(lambda: os.path.exists(out), 10), "the opener did not run")
        with open(out) as f:
            return f.read()

    def test_opener_gets_exactly_the_url(self):
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        out = os.path.join(self.dir, "xdg.txt")
        self.recorder(os.path.join(bin_dir, "xdg-open"), out)
        env = dict(self.env, PATH=bin_dir + os.pathsep + self.env.get("PATH", ""))
        # Arguments change nothing.
        done = self.launch("--help", "http://elsewhere/", env=env)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertEqual(self.recorded(out), URL + "\n")

    def test_browser_setting_takes_the_place_of_the_opener(self):
        out = os.path.join(self.dir, "browser.txt")
        browser = os.path.join(self.dir, "my browser")
        self.recorder(browser, out)
        done = self.launch(env=dict(self.env, ZEM_BROWSER=browser))
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertEqual(self.recorded(out), URL + "\n")

    def test_no_opener_still_ends_with_zero(self):
        env = dict(self.env, PATH=os.path.join(self.dir, "empty"), ZEM_BROWSER=os.path.join(self.dir, "none"))
        done = self.launch("-x", env=env)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        env.pop("ZEM_BROWSER")
        self.assertEqual(self.launch(env=env).returncode, 0)


if __name__ == "__main__":
    zemtest.main()
