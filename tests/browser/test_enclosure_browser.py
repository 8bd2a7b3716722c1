"""The default machine's enclosure in a real browser (Debian's headless
chromium), logged in through the rendered form: the device page shows the
enclosure's sensors with its disks and every other disk under the
controller; the enclosure page changes a threshold through its form,
refuses a value that is no number with a message, and its gauge pictures
load; the settings page makes another enclosure configuration file the
active one through its form. Screenshots stay in the build tree."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cdp  # noqa: E402
import zemtest  # noqa: E402
from test_enclosure_page import property_value  # noqa: E402

PASSWORD = "Browser-Pass-4"
THRESHOLD = 3
OTHER = "# Enclosure: OTHERBAY 2\n# Drives: enclosure 1 of controller 0 of the served port\nenclosure 1\n"


def add_other_conf(agent):
    with open(os.path.join(agent.bin_dir, "other.conf"), "w") as f:
        f.write(OTHER)


def disks_of(browser, enclosure):
    return browser.evaluate("Array.from(document.querySelectorAll('#enclosure_%s .disk')).map(d => d.id).join(' ')"
                            % enclosure).split()


class Enclosure(unittest.TestCase):
    @cdp.needs_chromium
    def test_device_page_and_a_threshold_through_the_enclosure_page(self):
        with cdp.console(self, PASSWORD, own_webroot=True, before_start=add_other_conf) as (agent, browser):
            html = "document.documentElement.outerHTML"
            self.assertTrue(browser.log_in(agent.port, "RAID", PASSWORD), browser.evaluate(html))

            # Devices: the enclosure's sensors and disks, the other disks
            # under the controller itself.
            browser.evaluate("document.querySelector('nav a[href^=\"devman.cgi\"]').click(); true")
            self.assertTrue(browser.wait_for("!!document.querySelector('#enclosure_0 tr.sensor.fan')"),
                            browser.evaluate(html))
            sensors = browser.evaluate("Array.from(document.querySelectorAll('#enclosure_0 tr.sensor td.name'))"
                                       ".map(t => t.textContent).join('|')")
            self.assertIn("Fan 1", sensors)
            self.assertIn("Voltage 12V", sensors)
            self.assertEqual(disks_of(browser, "0"), ["disk_10006", "disk_10007", "disk_10008"])
            self.assertEqual(disks_of(browser, "-1"), ["disk_1000%d" % n for n in range(1, 6)])
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "enclosure_devices_page.png"))

            # Enclosures: a threshold through its form.
            browser.evaluate("document.querySelector('nav a[href^=\"baymon.cgi\"]').click(); true")
            form = "document.querySelector('#attribute_%d form.threshold')" % THRESHOLD
            self.assertTrue(browser.wait_for("!!%s" % form), browser.evaluate(html))
            browser.evaluate("%s.valuethreshold.value = '48'; %s.querySelector('input[type=submit]').click(); true"
                             % (form, form))
            value = "document.querySelector('#attribute_%d td.value')" % THRESHOLD
            self.assertEqual(browser.wait_for("%s && %s.textContent == '48' && %s.textContent" % (value, value, value)),
                             "48", browser.evaluate(html))
            self.assertEqual(property_value(agent, THRESHOLD), 48)
            self.assertTrue(any(l.endswith("\tTemperature Threshold change (55 - 48)") for l in agent.event_log()),
                            agent.event_log())
            # A value that is no number: told so, nothing sent, nothing logged.
            events = len(agent.event_log())
            browser.evaluate("%s.valuethreshold.value = 'abc'; %s.querySelector('input[type=submit]').click(); true"
                             % (form, form))
            self.assertTrue(browser.wait_for("(document.querySelector('.messages li.error') || {}).textContent == "
                                             "'Parameter error.'"), browser.evaluate(html))
            self.assertEqual(browser.evaluate("%s.textContent" % value), "48")
            self.assertEqual(property_value(agent, THRESHOLD), 48)
            self.assertEqual(len(agent.event_log()), events)
            # Every gauge picture loads.
            self.assertTrue(browser.wait_for(
                "Array.from(document.images).filter(i => i.classList.contains('gauge')).length >= 4 && "
                "Array.from(document.images).filter(i => i.classList.contains('gauge'))"
                ".every(i => i.complete && i.naturalWidth >= 121)"), browser.evaluate(html))
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "enclosure_page.png"))

            # Settings: another configuration file through the SAF-TE form.
            browser.evaluate("document.querySelector('nav a[href^=\"setting.cgi\"]').click(); true")
            radio = "document.querySelector('#safte input[value=\"other.conf\"]')"
            self.assertTrue(browser.wait_for("!!%s" % radio), browser.evaluate(html))
            self.assertFalse(browser.evaluate("%s.closest('tr').classList.contains('active')" % radio))
            browser.evaluate("%s.click(); document.getElementById('setsafte').click(); true" % radio)
            self.assertTrue(browser.wait_for("!!document.querySelector('.messages li.info') && "
                                             "%s.closest('tr').classList.contains('active')" % radio),
                            browser.evaluate(html))
            with open(os.path.join(agent.bin_dir, "baymon.conf")) as f:
                self.assertEqual(f.read(), OTHER)
            # The next page marks it too.
            browser.evaluate("document.querySelector('nav a[href^=\"setting.cgi\"]').click(); true")
            self.assertTrue(browser.wait_for("!document.querySelector('.messages li.info') && !!%s && "
                                             "%s.closest('tr').classList.contains('active')" % (radio, radio)),
                            browser.evaluate(html))
            browser.screenshot(os.path.join(cdp.ARTIFACTS, "enclosure_config_setting.png"))
            self.assertEqual(agent.stop(), 0)


if __name__ == "__main__":
    zemtest.main()
