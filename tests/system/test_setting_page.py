"""setting.cgi as a whole process on the simulated machine: the rights each
command needs, the System Port and remote access against the test's own
DrvSvr.ini (read back with configparser), the controller parameters as the
device library's journal records them, the user's own password through a
real login, the mail server file and the recipients, and a test mail to a
real SMTP server (aiosmtpd) that holds its reply while the console goes on
answering."""

import json
import os
import struct
import sys
import threading
import urllib.parse
import unittest

import console
import zemtest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mail"))
from test_mail_agent import SmtpServer  # noqa: E402

NO_PRIVILEGE = [("error", "Insufficient privilege!")]
RESTART_TEXT = ("System configuration changed, but it will not take effect until you restart its Diz ORUV "
                "Udoravurir Odadeve.")
WRITES = ("zem_set_", "zem_i2c_transaction")
SYSTEM, MAIL, USERS = 0x10000000, 0x00200000, 0x00100000
SAFTE_CHANGED = ("info", "Change config file successfully! You should restart the server!.")
# An enclosure configuration file beside baymon.conf, which SetSAFTE copies over it.
CANDIDATE = b"# Enclosure: OTHERBAY 2\n# Drives: enclosure 1 of controller 0 of the served port\nenclosure 1\n"


def ini_text(sections):
    return "".join("[%s]\r\n%s\r\n" % (name, "".join("%s=%s\r\n" % kv for kv in keys.items()))
                   for name, keys in sections)


def mail_settings(path):
    """The head of zemmailset.dat as a dict, and the recipients' addresses."""
    with open(path, "rb") as f:
        data = f.read()
    server, port, tls, flags, _, user, password, sender, _ = struct.unpack("<64sHBBB64s64s64s128s", data[:389])
    text = lambda b: b.split(b"\0", 1)[0].decode("latin-1")
    recipients = []
    for i in range(389, len(data) - 131, 132):
        address, _name, level = struct.unpack("<64s64sI", data[i:i + 132])
        if level & 0x80:
            recipients.append(text(address))
    return dict(server=text(server), port=port, tls=tls, flags=flags, user=text(user), password=password,
                sender=text(sender)), recipients


class SettingPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD})
        # Auto Rebuild and Rebuild Priority of the second kind (the query
        # clears the caller's flag byte), a stored priority of 90, and a
        # second controller driver whose section holds ports of its own.
        def change(m):
            port = zemtest.Agent.our_port(m)
            for p in port["controllers"][0]["parameters"]:
                if p["name"] in ("Auto Rebuild", "Rebuild Priority"):
                    p["kind"] = 2
                if p["name"] == "Rebuild Priority":
                    p["value"] = 90
            # Another controller (discovery tells controllers apart by
            # their miniport record) on SCSI port 3.
            second = json.loads(json.dumps(port))
            second.update(number=3, driver="zemraid2")
            second["controllers"][0].update(product="Stellarray 3540 SAS RAID", serial="ZT35400900001", pciBus=5)
            m["ports"].append(second)
        cls.agent.edit_hardware(change)
        cls.other_port = zemtest.free_port()
        cls.ini = os.path.join(cls.agent.bin_dir, "DrvSvr.ini")
        with open(cls.ini, "w", newline="") as f:
            f.write(ini_text([
                ("zemraid", {"Start Server": 1, "System Port": cls.agent.port, "Event Port": cls.agent.port + 1}),
                ("zemraid2", {"Start Server": 1, "System Port": cls.other_port, "Event Port": cls.other_port + 1}),
                ("Connection Options", {"Remote Access": 0}),
            ]))
        with open(os.path.join(cls.agent.bin_dir, "other.conf"), "wb") as f:
            f.write(CANDIDATE)
        cls.console = console.Console(cls.agent)
        cls.users = {rights: cls.console.add_user("u%08x" % rights, rights)
                     for rights in (0xFFFFFFFF & ~SYSTEM, 0xFFFFFFFF & ~MAIL, USERS, 0)}

    @classmethod
    def tearDownClass(cls):
        cls.agent.close()

    def setting(self, sid=None, **params):
        page = self.console.request("/0/setting.cgi", dict(params, userid=sid or self.console.sid))
        self.assertEqual(page.stylesheet(), "setting.xsl", page.body)
        html = page.render()
        self.assertIn('id="settings"', html)
        return page

    def files(self):
        out = {}
        for path in (self.ini, self.agent.data_file("zemmailset.dat"), self.agent.data_file("zemuser.dat"),
                     os.path.join(self.agent.bin_dir, "baymon.conf")):
            try:
                with open(path, "rb") as f:
                    out[path] = f.read()
            except FileNotFoundError:
                out[path] = None
        return out

    def writes(self, since):
        return [line for line in self.agent.journal()[since:] if line.startswith(WRITES)]

    def test_rights_of_each_command(self):
        # (func, fields, right needed: None for user administration, which
        # is always refused, 0 for none, "set" of a refusal)
        commands = [
            ("SetSys", {"alarm": "1", "port": str(self.other_port + 2), "MAID": "7", "RebuildPriority": "0"},
             SYSTEM, "0"),
            ("SetSAFTE", {"saftefile": "other.conf"}, SYSTEM, "0"),
            ("SetSmtp", {"smtpadd": "mail.test", "fromadd": "a@b.test", "lognamedd": "", "passdd": ""}, MAIL, "-1"),
            ("AddRecipient", {"email": "x@y.test", "name": "x", "check_error": "1"}, MAIL, "-1"),
            ("DeleteRecipient", {"check_1": "x@y.test"}, MAIL, "-1"),
            ("SetPrivilege", {"name": "RAID"}, None, "0"),
            ("AddUser", {"name": "new"}, None, "0"),
            ("DeleteUser", {"name": "RAID"}, None, "0"),
        ]
        everyone = [(rights, sid) for rights, sid in self.users.items()] + [(0xFFFFFFFF, self.console.sid)]
        for rights, sid in everyone:
            for func, fields, needed, set_value in commands:
                if needed is not None and rights & needed:
                    continue
                with self.subTest(rights="%08x" % rights, func=func):
                    before, since = self.files(), len(self.agent.journal())
                    page = self.setting(sid, func=func, **fields)
                    self.assertEqual(page.messages(), NO_PRIVILEGE)
                    self.assertEqual(page.xpath("string(/zem_morvane_page/setting/@set)"), set_value)
                    self.assertEqual(page.xpath("string(/zem_morvane_page/setting/@email)"), "0")
                    self.assertEqual(self.files(), before)
                    self.assertEqual(self.writes(since), [])
        # The same SetSAFTE from a user with the right does change the file.
        conf = os.path.join(self.agent.bin_dir, "baymon.conf")
        self.assertNotEqual(self.files()[conf], CANDIDATE)
        page = self.setting(func="SetSAFTE", saftefile="other.conf")
        self.assertEqual(page.messages(), [SAFTE_CHANGED])
        self.assertEqual(self.files()[conf], CANDIDATE)

    def test_what_each_user_sees(self):
        for rights, sid in list(self.users.items()) + [(0xFFFFFFFF, self.console.sid)]:
            with self.subTest(rights="%08x" % rights):
                for params in ({}, {"func": "NoSuchCommand"}):
                    page = self.setting(sid, **params)
                    self.assertEqual(page.messages(), [])
                    self.assertEqual(page.xpath("string(//setting/@set)"), "0")
                    self.assertEqual(page.xpath("string(//setting/@email)"), "-1")
                    self.assertEqual(page.xpath("string(//server_port/@modify)"), "1" if rights & SYSTEM else "0")
                    self.assertEqual(page.xpath("string(//server_port)"), self.agent.drvsvr()["zemraid"]["System Port"])
                    mail = "1" if rights & MAIL else "0"
                    self.assertEqual(page.xpath("count(//setting/smtp) + count(//setting/recipients)"),
                                     "2" if rights & MAIL else "0", mail)
                    self.assertEqual(page.xpath("count(/zem_morvane_page/adapters)"), "1")
                    html = page.render()
                    self.assertEqual('id="setsmtp"' in html, bool(rights & MAIL))
                    self.assertEqual('id="setsys"' in html, bool(rights & SYSTEM))

    def test_system_ports(self):
        own = self.agent.port
        # (fields, messages, System Port stored afterwards, remote access afterwards)
        cases = [
            ({"port": "70000"}, [("error", "Port number should be in the range 1 to 65535.")], own, "0"),
            # Beyond 32 bits: refused, never read as the port it wraps to.
            ({"port": str(2 ** 32 + own), "localhost": "1"},
             [("error", "Port number should be in the range 1 to 65535.")], own, "0"),
            ({"port": str(2 ** 32 + self.other_port + 2)},
             [("error", "Port number should be in the range 1 to 65535.")], own, "0"),
            ({"port": "abc"}, [("error", "Parameter error.")], own, "0"),
            ({"port": str(own + 1)}, [("error", "System Port can't be the same as Event Port.")], own, "0"),
            ({"port": str(own), "localhost": "0"}, [], own, "0"),
            ({"port": str(self.other_port)}, [("error", "Port number conflicts with another ZEM Driver's.")], own,
             "0"),
            ({"port": str(self.other_port + 2)}, [("info", RESTART_TEXT)], self.other_port + 2, "0"),
            ({"localhost": "1"}, [("info", RESTART_TEXT)], self.other_port + 2, "1"),
            ({"port": str(own), "localhost": "0"}, [("info", RESTART_TEXT)], own, "0"),
        ]
        for fields, messages, stored, remote in cases:
            with self.subTest(fields=fields):
                before = self.files()[self.ini]
                page = self.setting(func="SetSys", **fields)
                self.assertEqual(page.messages(), messages)
                ini = self.agent.drvsvr()
                self.assertEqual(ini["zemraid"]["System Port"], str(stored))
                self.assertEqual(ini["zemraid"]["Event Port"], str(own + 1))
                self.assertEqual(ini["zemraid2"]["System Port"], str(self.other_port))
                self.assertEqual(ini["Connection Options"]["Remote Access"], remote)
                self.assertEqual(page.xpath("string(//server_port)"), str(stored))
                self.assertEqual(page.xpath("string(//server_port/@modify)"), "1")
                if not messages or messages[0][0] == "error":
                    self.assertEqual(self.files()[self.ini], before)

    def test_controller_parameters(self):
        page = self.setting()
        self.assertEqual(page.xpath("string(//setting/RebuildPriority)"), "100")  # 90 stored
        self.assertEqual(page.xpath("string(//setting/auto_rebuild)"), "1")
        self.assertEqual(page.xpath("string(//setting/rebcononerr)"), "0")
        self.assertEqual(page.xpath("string(//setting/MAID)"), "0")
        self.assertEqual(page.xpath("string(//setting/EventLogPath)"), self.agent.windows_dir)
        # (fields, parameter writes as journalled: name, value, type byte,
        # flag byte, controller)
        cases = [
            ({"RebuildPriority": "40"}, ["Rebuild Priority 50 1 0 0"], "50"),
            ({"RebuildPriority": "12"}, ["Rebuild Priority 0 1 0 0"], "0"),
            ({"RebuildPriority": "13"}, ["Rebuild Priority 25 1 0 0"], "25"),
            ({"RebuildPriority": "300"}, ["Rebuild Priority 50 1 0 0"], "50"),
            ({"autorebuild": "0", "rebcononerr": "1"},
             ["Auto Rebuild 0 2 1 0", "Continue Rebuilding on Error 1 2 1 0"], "50"),
            ({"MAID": "15"}, ["Spindown Idle Disk (minutes) 15 1 1 0"], "50"),
        ]
        for fields, written, shown in cases:
            with self.subTest(fields=fields):
                since = len(self.agent.journal())
                page = self.setting(func="SetSys", **fields)
                self.assertEqual(page.messages(), [])
                calls = [line.split(" ", 1)[1] for line in self.writes(since)]
                self.assertEqual(calls, written)
                self.assertEqual(page.xpath("string(//setting/RebuildPriority)"), shown)
        page = self.setting()
        self.assertEqual(page.xpath("string(//setting/auto_rebuild)"), "0")
        self.assertEqual(page.xpath("string(//setting/rebcononerr)"), "1")
        self.assertEqual(page.xpath("string(//setting/MAID)"), "15")

    def test_alarm(self):
        # (alarm field, i2c command bytes sent, alarm_disabled shown, zemsim's alarm)
        cases = [("1", "0 2 2 1 1", "1", "alarm=muted"), ("0", "0 2 2 1 0", "0", "alarm=on"),
                 ("2", "0 2 2 1 1", "1", "alarm=muted"), ("0", "0 2 2 1 0", "0", "alarm=on")]
        for value, sent, shown, state in cases:
            with self.subTest(alarm=value):
                since = len(self.agent.journal())
                # A port error after it leaves the alarm changed.
                page = self.setting(func="SetSys", alarm=value, port="70000")
                self.assertEqual(page.messages(), [("error", "Port number should be in the range 1 to 65535.")])
                self.assertEqual(page.xpath("string(//setting/alarm_disabled)"), shown)
                i2c = [line for line in self.writes(since) if line.startswith("zem_i2c_transaction")]
                self.assertEqual(i2c, ["zem_i2c_transaction 5 %s 0" % sent])
                self.assertIn(state, self.agent.zemsim("show").stdout)

    def test_own_password(self):
        users_file = self.agent.data_file("zemuser.dat")
        long_password = "p" * 64
        # (fields, message)
        refused = [
            ({}, "Parameter error."),
            ({"password": "  \r\n", "confirm": ""}, "Parameter error."),
            ({"password": long_password, "confirm": long_password}, "The password length must less than 63."),
            ({"password": "Good-Pass-1", "confirm": ""}, "The passwords you typed do not match."),
            ({"password": "Tab\tPass", "confirm": "Tab\tPass"}, "Parameter error."),
        ]
        for fields, message in refused:
            with self.subTest(fields=fields):
                before = self.files()[users_file]
                page = self.setting(func="SetPassword", **fields)
                self.assertEqual(page.messages(), [("error", message)])
                self.assertEqual(self.files()[users_file], before)
        # An encoded '<' is dropped by decoding: what arrives is not what was typed.
        before = self.files()[users_file]
        form = "func=SetPassword&userid=%s&password=a%%3Cb&confirm=a%%3Cb" % self.console.sid
        page = self.console.request("/0/setting.cgi", form)
        self.assertEqual(page.messages(), [("error", "Parameter error.")])
        self.assertEqual(self.files()[users_file], before)

        user = self.console.add_user("pwduser", 0x00000001)
        page = self.setting(user, func="SetPassword", password=" New-Pass-7 ", confirm="New-Pass-7")
        self.assertEqual(page.messages(), [("info", "Password has been changed.")])
        self.assertTrue(self.console.login("pwduser", "New-Pass-7").startswith("pwduser_"))
        page = self.console.request("/0/login.cgi", {"func": "Auth", "user": "pwduser", "pwd": console.PASSWORD})
        self.assertFalse(page.session()[2].startswith("pwduser_"))

    def test_mail_server_and_recipients(self):
        path = self.agent.data_file("zemmailset.dat")
        secret = "S" * 62 + "!"
        page = self.setting(func="SetSmtp", smtpadd="mail.example.test", fromadd="raid@example.test",
                            lognamedd="mailer", passdd=secret)
        self.assertEqual(page.messages(), [])
        self.assertEqual(page.xpath("string(//smtp/server)"), "mail.example.test")
        self.assertEqual(page.xpath("string(//smtp/logname)"), "mailer")
        self.assertEqual(page.xpath("string(//smtp/port)"), "0")
        self.assertEqual(page.xpath("string(//smtp/@enabled)"), "0")
        self.assertEqual(page.xpath("string(//setting/@set)"), "-1")
        self.assertEqual(page.xpath("string(//setting/@email)"), "0")
        self.assertNotIn(secret.encode(), page.body)
        stored, _ = mail_settings(path)
        self.assertEqual((stored["server"], stored["user"], stored["port"], stored["flags"]),
                         ("mail.example.test", "mailer", 0, 0x03))
        with open(path, "rb") as f:
            self.assertNotIn(b"SSSSSSSS", f.read())

        # (fields changed from a valid form, message); nothing is stored.
        valid = dict(smtpadd="mail.example.test", fromadd="raid@example.test", lognamedd="", passdd="",
                     port="25", enable="1")
        refused = [
            (dict(passdd="p" * 64), "The password length must less than 63."),
            (dict(smtpadd="m" * 64), "Parameter error."),
            (dict(port="65536"), "Port number should be in the range 1 to 65535."),
            (dict(port=str(2 ** 32 + 25)), "Port number should be in the range 1 to 65535."),
            (dict(lognamedd=None), "Parameter error."),
        ]
        for change, message in refused:
            with self.subTest(change=change):
                fields = {k: v for k, v in dict(valid, **change).items() if v is not None}
                before = self.files()[path]
                page = self.setting(func="SetSmtp", **fields)
                self.assertEqual(page.messages(), [("error", message)])
                self.assertEqual(self.files()[path], before)

        # Recipients: a level is needed; two deleted in one request, a
        # failure of one reported while the other is still deleted.
        page = self.setting(func="AddRecipient", email="a@example.test", name="A")
        self.assertEqual(page.messages(), [("error", "Parameter error.")])
        for address in ("a@example.test", "b@example.test"):
            page = self.setting(func="AddRecipient", email=address, name="N", check_info="1", check_error="1")
            self.assertEqual(page.messages(), [])
        page = self.setting(func="AddRecipient", email="a@example.test", name="N", check_warn="1")
        self.assertEqual(page.messages(), [("error", "E-mail address already exists")])
        self.assertEqual(page.xpath("string(//recipient[email='a@example.test']/information)"), " Information")
        self.assertEqual(page.xpath("string(//recipient[email='a@example.test']/error)"), " Error")
        self.assertEqual(page.xpath("count(//recipient[email='a@example.test']/warning)"), "0")
        self.assertEqual(mail_settings(path)[1], ["a@example.test", "b@example.test"])
        html = page.render()
        self.assertIn('name="check_1" value="a@example.test"', html)
        page = self.setting(func="DeleteRecipient", check_1="gone@example.test", check_2="a@example.test",
                            check_3="b@example.test")
        self.assertEqual(page.messages(), [("error", "Unknown error.")])
        self.assertEqual(mail_settings(path)[1], [])
        self.assertEqual(page.xpath("count(//recipient)"), "0")

    def test_test_mail(self):
        server = SmtpServer(self.agent.dir, "--auth", "mailer:" + "k" * 63, "--data-delay", "8")
        self.addCleanup(server.close)
        path = self.agent.data_file("zemmailset.dat")
        page = self.setting(func="SetSmtp", smtpadd="127.0.0.1", fromadd="raid@example.test", lognamedd="mailer",
                            passdd="k" * 63, port=str(server.port), enable="1")
        self.assertEqual(page.messages(), [])
        recipients_before = mail_settings(path)[1]

        answer = {}
        form = urllib.parse.urlencode(dict(func="AddRecipient", userid=self.console.sid, email="t@example.test",
                                           name="T", check_error="1", TestSubmit="Send"))
        sender = threading.Thread(target=lambda: answer.update(page=self.console.request("/0/setting.cgi", form)))
        sender.start()
        self.addCleanup(sender.join)
        zemtest.wait_for(lambda: os.path.exists(os.path.join(server.spool, "data-started.txt")), 20,
                         "the server to hold the test mail's reply")
        # The server holds its reply: other pages are answered meanwhile.
        other = self.console.get("event.cgi")
        self.assertEqual(other.stylesheet(), "event.xsl")
        self.assertTrue(sender.is_alive(), "the test mail was still waiting on the server")
        sender.join(60)
        page = answer["page"]
        self.assertEqual(page.messages(), [("error", "Mail has been sent successfully.")])
        messages = server.messages()
        self.assertEqual(len(messages), 1)
        self.assertEqual(messages[0]["to"], ["t@example.test"])
        self.assertEqual(messages[0]["login"], "mailer")
        self.assertEqual(mail_settings(path)[1], recipients_before)
        with open(path, "rb") as f:
            self.assertNotIn(b"k" * 16, f.read())

        server.close()
        page = self.setting(func="AddRecipient", email="t@example.test", name="T", check_error="1",
                            TestSubmit="Send")
        self.assertEqual(page.messages(), [("error", "Failed to send mail.")])


class ParameterKinds(unittest.TestCase):
    """Kinds as the machine reports them: the default machine's parameters
    are of the first kind, so the page neither shows nor sends Auto Rebuild
    and Rebuild Priority; a spin-down time the controller does not know is
    neither shown nor sent. At the older interface level the page names
    old_setting.xsl."""

    def test_kind_gating(self):
        def older_level(m):
            zemtest.Agent.our_port(m).update(version=0x1010001)

        def no_spindown(m):
            controller = zemtest.Agent.our_port(m)["controllers"][0]
            controller["parameters"] = [p for p in controller["parameters"]
                                        if p["name"] != "Spindown Idle Disk (minutes)"]

        # (machine change, stylesheet, parameter writes, MAID shown)
        cases = [
            (older_level, "old_setting.xsl", ["Spindown Idle Disk (minutes) 3 1 1 0"], "3"),
            (no_spindown, "setting.xsl", [], None),
        ]
        for change, stylesheet, written, maid in cases:
            with self.subTest(machine=change.__name__), \
                    zemtest.Agent(env={"ZEM_INITIAL_PASSWORD": console.PASSWORD}) as agent:
                agent.edit_hardware(change)
                c = console.Console(agent)
                since = len(agent.journal())
                page = c.get("setting.cgi", post=True, func="SetSys", autorebuild="0", RebuildPriority="0",
                             MAID="3")
                self.assertEqual(page.stylesheet(), stylesheet)
                self.assertEqual([line.split(" ", 1)[1] for line in agent.journal()[since:]
                                  if line.startswith("zem_set_parameter")], written)
                self.assertEqual(page.xpath("count(//setting/auto_rebuild) + count(//setting/RebuildPriority)"), "0")
                html = page.render()
                self.assertNotIn('name="RebuildPriority"', html)
                if maid is None:
                    self.assertEqual(page.xpath("count(//setting/MAID)"), "0")
                    self.assertNotIn('name="MAID"', html)
                else:
                    self.assertEqual(page.xpath("string(//setting/MAID)"), maid)
                    self.assertIn('id="MAID" value="%s"' % maid, html)


if __name__ == "__main__":
    zemtest.main()
