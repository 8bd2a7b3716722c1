"""scripts/install-deps's two lists: what building and running need (all that
scripts/run installs) and what only the tests need (added by scripts/test).
A file the build uses must come from the first list, a tool only the tests
run from the second, so a fresh machine's scripts/run installs no test
tool and still builds."""

import os
import subprocess
import unittest

SOURCE = os.environ.get("ZEM_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
INSTALL_DEPS = os.path.join(SOURCE, "scripts", "install-deps")

# What the build reads: the headers and tools CMake looks for.
BUILD_FILES = ["/usr/bin/cmake", "/usr/include/tinyxml.h",
               "/usr/include/nlohmann/json.hpp", "/usr/include/openssl/ssl.h",
               "/usr/include/gtk-3.0/gtk/gtk.h", "/usr/include/mimalloc.h"]
# What only the tests and the benchmarks use.
TEST_FILES = ["/usr/include/gtest/gtest.h", "/usr/include/gmock/gmock.h", "/usr/bin/clang++-14",
              "/usr/bin/curl", "/usr/bin/xsltproc", "/usr/bin/xmllint", "/usr/bin/openssl",
              "/usr/bin/Xvfb", "/usr/bin/trayer", "/usr/bin/xdotool", "/usr/bin/chromium",
              "/usr/sbin/nginx", "/usr/bin/wrk", "/usr/bin/ab", "/sbin/hdparm", "/usr/bin/sg_inq",
              "/usr/lib/python3/dist-packages/PIL/__init__.py"]


def listed(*args):
    out = subprocess.run([INSTALL_DEPS, "--list"] + list(args), capture_output=True, text=True, timeout=60,
                         check=True).stdout
    return set(out.split())


def owner(path):
    """The Debian package that installed path."""
    out = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise AssertionError("no package holds %s: %s" % (path, out.stderr.strip()))
    return out.stdout.split(":", 1)[0].strip()


class PackageLists(unittest.TestCase):
    def test_run_list_builds_and_holds_no_test_tool(self):
        run = listed()
        everything = listed("--tests")
        self.assertTrue(run < everything, "the test list adds to the run list")
        tests_only = everything - run
        for path in BUILD_FILES:
            with self.subTest(path=path):
                self.assertIn(owner(path), run)
        for path in TEST_FILES:
            with self.subTest(path=path):
                package = owner(path)
                self.assertIn(package, tests_only)

    def test_each_package_is_in_one_list_only(self):
        folder = os.path.join(SOURCE, "scripts", "packages.d")
        seen = {}
        for sub in ("", "tests"):
            path = os.path.join(folder, sub)
            for name in sorted(os.listdir(path)):
                if not name.endswith(".txt"):
                    continue
                with open(os.path.join(path, name)) as f:
                    for line in f:
                        package = line.split("#", 1)[0].strip()
                        if package:
                            self.assertNotIn(package, seen, "%s also in %s" % (package, seen.get(package)))
                            seen[package] = os.path.join(sub, name)

    def test_unknown_argument_is_refused(self):
        result = subprocess.run([INSTALL_DEPS, "--everything"], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertIn("usage", result.stderr)


if __name__ == "__main__":
    unittest.main()
