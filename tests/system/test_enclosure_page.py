"""The enclosure page (baymon.cgi) over the default machine's enclosure:
the properties and slots it lists and renders, the gauge pictures it draws
(read back by an independent decoder), the threshold and buzzer changes
with their events, and its refusals: no right, no enclosure library."""

import os
import time
import unittest

from PIL import Image

import console
import zemtest

RED = (255, 0, 0)
FAN, TEMPERATURE, THRESHOLD, BUZZER, NOTIFY, MODEL = 0, 2, 3, 5, 6, 7
NO_PRIVILEGE = ("error", "Insufficient privilege!")
NO_ENCLOSURE = [("error", "Failed to get SAF-TE Enclosure Information.")]


def property_value(agent, pid):
    """The property's value as zemsim show gives it on the enclosure line."""
    line = next(l for l in agent.zemsim("show").stdout.splitlines() if l.startswith("enclosure 0-0 "))
    field = next(f for f in line.split(" property.")[1:] if f.startswith("%d=" % pid))
    return int(field.rsplit("=", 1)[1])


def pixel(picture, x, y):
    """A pixel with y counted upward from the bottom row, as the page draws."""
    with Image.open(picture) as image:
        return image.convert("RGB").getpixel((x, image.height - 1 - y))


class EnclosurePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD}, own_webroot=True)

        def add_model_property(m):
            enclosure = zemtest.Agent.our_port(m)["controllers"][0]["enclosures"][0]
            enclosure["properties"].append({"id": MODEL, "name": "quorvanta marbleshade100 model", "readOnly": True,
                                            "value": 0, "type": 0})
        cls.agent.edit_hardware(add_model_property)
        cls.console = console.Console(cls.agent)
        cls.images = os.path.join(cls.agent.bin_dir, "webguiroot", "images")

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()

    def page(self, sid=None, **params):
        page = self.console.get("baymon.cgi", sid, post=bool(params), **params)
        self.assertEqual(page.stylesheet(), "baymon.xsl", page.body)
        return page

    def calls(self, since, name="zem_baymon_set_property"):
        return [l for l in self.agent.journal()[since:] if l.startswith(name)]

    def events(self, text):
        return [l for l in self.agent.event_log() if l.split("\t")[-1] == text]

    def test_properties_and_slots_as_listed_and_rendered(self):
        self.assertEqual(self.agent.zemsim("set", "c0e0", "Buzzer", "0").returncode, 0)
        page = self.page()
        names = [page.xpath("string(//attribute[%d]/name)" % i) for i in range(1, 9)]
        self.assertEqual(names, ["Fan 1 Status(RPM)", "Fan 2 Status(RPM)", "Enclosure Temperature(C)",
                                 "Temperature Threshold", "12V Output(mv)", "Buzzer", "Email Notify",
                                 "quorvanta marbleshade100 model"])
        buzzer = "//attribute[index='%d']" % BUZZER
        self.assertEqual(page.xpath("string(%s/valuestring)" % buzzer), "Off")
        self.assertEqual([page.xpath("string(%s/othervaluestring[%d]/@num)" % (buzzer, i)) for i in (1, 2)],
                         ["0", "1"])
        self.assertEqual(page.xpath("string(%s/othervaluestring[2]/@id)" % buzzer), "On")
        self.assertEqual(page.xpath("string(//attribute[index='%d']/valuestring)" % NOTIFY), "N/A")
        self.assertEqual(page.xpath("string(//attribute[index='%d']/valuestring)" % FAN),
                         str(property_value(self.agent, FAN)))
        # One slot per device position of the controller's six channels.
        slots = int(float(page.xpath("count(//zem_raid/slot)")))
        self.assertEqual(slots, 8)
        self.assertEqual(page.xpath("string(//slot[@id='0']/name)"), "Slot 0 Status")
        self.assertEqual(page.xpath("string(//slot[@id='0']/status)"), "normal")
        self.assertTrue(page.xpath("string(//slot[@id='0']/location)").startswith("Device_1_"))
        html = page.render()
        for text in ('src="%d.bmp"' % FAN, 'src="%d.bmp"' % TEMPERATURE, 'name="indexthreshold" value="3"',
                     'name="indexbuzzer" value="5"', "Slot 7 Status", "Enclosure Temperature(C)"):
            self.assertIn(text, html)
        self.assertNotIn('name="indexthreshold" value="%d"' % FAN, html)  # read only

    def test_device_page_shows_the_enclosure(self):
        page = self.console.get("devman.cgi")
        enclosure = "//controller/enclosure[@id='0']"
        self.assertEqual(page.xpath("string(%s/enclosure_name)" % enclosure), "KQ4820")
        self.assertEqual(page.xpath("string(%s/Fmwversion)" % enclosure), "v1.0.4.11")
        self.assertEqual(page.xpath("count(%s/disks/disk)" % enclosure), "3")
        self.assertEqual(page.xpath("count(//controller/enclosure[@id='-1']/disks/disk)"), "5")
        html = page.render()
        for text in ('id="enclosure_0"', "Voltage 12V", "v1.0.4.11", 'id="disk_10008"', 'id="disk_10001"'):
            self.assertIn(text, html)

    def test_gauge_pictures(self):
        picture = os.path.join(self.images, "%d.bmp" % FAN)
        # fan speed, where the needle ends (x, y from the bottom left)
        for speed, end in ((1, (36, 36)), (4000, (60, 95)), (8000, (84, 36)), (9000, (84, 36))):
            with self.subTest(speed=speed):
                self.assertEqual(self.agent.zemsim("set", "c0e0", "Fan 1 Status(RPM)", str(speed)).returncode, 0)
                self.page()
                self.assertEqual(pixel(picture, *end), RED)
                self.assertEqual(pixel(picture, 60, 60), RED)
                with Image.open(picture) as image:
                    self.assertEqual((image.mode, image.width >= 121, image.height >= 121), ("RGB", True, True))
        self.assertNotEqual(pixel(picture, 60, 98), RED)  # nothing beyond the end (of the last needle)

        self.assertEqual(self.agent.zemsim("set", "c0e0", "Enclosure Temperature(C)", "50").returncode, 0)
        self.page()
        bar = os.path.join(self.images, "%d.bmp" % TEMPERATURE)
        for x in range(42, 134):
            for y in range(17, 25):
                self.assertEqual(pixel(bar, x, y), RED, (x, y))
        for x, y in ((41, 20), (134, 20), (80, 16), (80, 25)):
            self.assertNotEqual(pixel(bar, x, y), RED, (x, y))
        # The templates are untouched.
        self.assertNotEqual(pixel(os.path.join(self.images, "fan.bmp"), 60, 95), RED)

    def test_threshold(self):
        since = len(self.agent.journal())
        # Without a new value nothing changes and nothing is recorded.
        self.page(indexthreshold=THRESHOLD, oldname="Temperature Threshold", oldvalue="55")
        self.assertEqual(self.calls(since), [])
        page = self.page(indexthreshold=THRESHOLD, valuethreshold="45.9", oldname="Temperature Threshold",
                         oldvalue="55")
        self.assertEqual(self.calls(since), ["zem_baymon_set_property %d 45" % THRESHOLD])
        self.assertEqual(property_value(self.agent, THRESHOLD), 45)
        self.assertEqual(page.xpath("string(//attribute[index='%d']/value)" % THRESHOLD), "45")
        self.assertEqual(len(self.events("Temperature Threshold change (55 - 45.9)")), 1, self.agent.event_log())
        # A line end in the sent name stays out of the log: one line.
        lines = len(self.agent.event_log())
        self.console.request("/0/baymon.cgi", "userid=%s&indexthreshold=%d&valuethreshold=50&oldvalue=45"
                             "&oldname=Evil%%0AInjected" % (self.console.sid, THRESHOLD))
        self.assertEqual(len(self.agent.event_log()), lines + 1)
        self.assertEqual(len(self.events("EvilInjected change (45 - 50)")), 1, self.agent.event_log()[-2:])
        # Numbers beyond the library's fields change nothing.
        since = len(self.agent.journal())
        self.page(indexthreshold="4294967296", valuethreshold="1", oldname="x", oldvalue="y")
        self.page(indexthreshold=THRESHOLD, valuethreshold="2147483648", oldname="x", oldvalue="y")
        self.assertEqual(self.calls(since), [])

    def test_buzzer(self):
        since = len(self.agent.journal())
        lines = len(self.agent.event_log())
        start = time.monotonic()
        self.page(indexbuzzer=BUZZER)
        self.assertGreaterEqual(time.monotonic() - start, 0.1)
        self.assertEqual(self.calls(since), ["zem_baymon_set_property %d 1" % BUZZER])
        self.assertEqual(len(self.agent.event_log()), lines)
        self.assertEqual(property_value(self.agent, BUZZER), 1)
        self.page(indexbuzzer=BUZZER, oldname="Buzzer silenced")
        self.assertEqual(len(self.events("Buzzer silenced")), 1)

    def test_email_notify_on_every_view(self):
        self.assertEqual(self.agent.zemsim("set", "c0e0", "Email Notify", "3").returncode, 0)
        text = "Fan failure. Temperature over threshold. "

        def warnings():
            return len([l for l in self.agent.event_log() if l.split("\t")[-1] in (text, text.strip())])

        before, since = warnings(), len(self.agent.journal())
        for _ in range(2):
            page = self.page()
            self.assertEqual(page.xpath("string(//attribute[index='%d']/valuestring)" % NOTIFY), text)
        # The poll thread's notification pass logs the same warning; it reads
        # the properties once under the lock a view holds too, so each read
        # in the window beyond the two views' own is one of its passes.
        polls = len(self.calls(since, "zem_baymon_get_properties")) - 2
        self.assertGreaterEqual(polls, 0)
        self.assertEqual(warnings() - before - polls, 2)
        self.assertEqual(self.agent.zemsim("set", "c0e0", "Email Notify", "0").returncode, 0)

    def test_the_picture_model_has_its_own_stylesheet(self):
        self.assertEqual(self.agent.zemsim("set", "c0e0", "quorvanta marbleshade100 model", "1").returncode, 0)
        try:
            page = self.console.get("baymon.cgi")
            self.assertEqual(page.stylesheet(), "baymon_bmp.xsl")
            html = page.render()
            self.assertIn('<figure', html)
            self.assertIn('src="%d.bmp"' % FAN, html)
        finally:
            self.assertEqual(self.agent.zemsim("set", "c0e0", "quorvanta marbleshade100 model", "0").returncode, 0)

    def test_changes_need_the_device_right(self):
        sid = self.console.add_user("nodev", 0x00FF00FF)
        since = len(self.agent.journal())
        for params in ({"indexbuzzer": BUZZER, "oldname": "x"},
                       {"indexthreshold": THRESHOLD, "valuethreshold": "1", "oldname": "x", "oldvalue": "y"}):
            with self.subTest(params=params):
                page = self.page(sid, **params)
                self.assertEqual(page.messages()[-1], NO_PRIVILEGE)
                self.assertEqual(int(float(page.xpath("count(//attribute)"))), 8)
        self.assertEqual(self.calls(since), [])
        self.assertEqual(self.events("x"), [])
        # Looking needs no right.
        self.assertEqual(self.page(sid).messages(), [])


class OlderInterfaceLevel(unittest.TestCase):
    def test_old_stylesheet(self):
        with zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD}, own_webroot=True) as agent:
            agent.edit_hardware(lambda m: zemtest.Agent.our_port(m).update(version=0x1010001))
            page = console.Console(agent).get("baymon.cgi")
            self.assertEqual(page.stylesheet(), "old_baymon.xsl")
            self.assertIn("Temperature Threshold", page.render())


class WithoutTheEnclosureLibrary(unittest.TestCase):
    def test_failure_page_and_no_call(self):
        with zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD}, own_webroot=True) as agent:
            agent.set_baymon_conf(None)
            c = console.Console(agent)
            page = c.get("baymon.cgi", post=True, indexbuzzer=BUZZER, oldname="Buzzer silenced")
            self.assertEqual(page.stylesheet(), "baymon.xsl")
            self.assertEqual(page.messages(), NO_ENCLOSURE)
            self.assertEqual(page.xpath("count(//zem_baymon | //zem_raid)"), "0")
            page = c.get("baymon.cgi", post=True, indexthreshold=THRESHOLD, valuethreshold="40",
                         oldname="Temperature Threshold", oldvalue="55")
            self.assertEqual(page.messages(), NO_ENCLOSURE)
            self.assertEqual([l for l in agent.journal() if l.startswith("zem_baymon_") and
                              not l.startswith("zem_baymon_init")], [])
            # Nothing was sent, so no event tells of a change.
            self.assertEqual([l for l in agent.event_log() if "Buzzer silenced" in l or " change (" in l], [])
            self.assertIn("Failed to get SAF-TE Enclosure Information.", page.render())


if __name__ == "__main__":
    zemtest.main()
