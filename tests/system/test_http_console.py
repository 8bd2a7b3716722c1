"""ctlagent's web console as a whole process: the web root beside the
program, its error pages, and the console line of each request."""

import os
import unittest

import zemtest


def curl(port, path, *options):
    """Status line, headers (a dict) and body of one answer."""
    out = zemtest.curl(port, path, options=["-i", "--path-as-is", *options])
    head, _, body = out.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name] = value.strip()
    return lines[0], headers, body


class WebRoot(unittest.TestCase):
    def test_error_pages_come_from_the_web_root_beside_the_program(self):
        root = os.path.join(zemtest.BIN_DIR, "webguiroot", "images", "HTML")
        with open(os.path.join(root, "fnf.html"), "rb") as f:
            fnf = f.read()
        with open(os.path.join(root, "mna.html"), "rb") as f:
            mna = f.read()
        with zemtest.Agent() as agent:
            agent.start()
            self.assertTrue(agent.wait_listening())
            # The agent runs in a folder of its own: the pages are found
            # through the program's folder, not the current one.
            status, headers, body = curl(agent.port, "/0/no_such_picture.gif?userid=admin_12&pwd=x",
                                         "-H", "Connection: Keep-Alive")
            self.assertEqual(status, "HTTP/1.0 404 Resource not found")
            self.assertEqual(body, fnf)
            self.assertEqual(headers["Content-Length"], str(len(fnf)))
            self.assertEqual(headers["Content-Type"], "text/html")
            self.assertEqual(headers["Connection"], "close")

            status, headers, body = curl(agent.port, "/0/logo.gif", "-X", "PUT")
            self.assertEqual(status, "HTTP/1.0 501 Not Implemented")
            self.assertEqual(body, mna)

            status, _, body = curl(agent.port, "/0/zem_zemraid.log")
            self.assertEqual(status, "HTTP/1.0 404 Resource not found")

            # Session ids and passwords never reach the console.
            self.assertTrue(zemtest.wait_until(
                lambda: "/no_such_picture.gif?userid=***&pwd=***\n" in agent.stdout(), 5), agent.stdout())
            self.assertNotIn("admin_12", agent.stdout())
            self.assertEqual(agent.stop(), 0)


if __name__ == "__main__":
    zemtest.main()
