"""ctlagent's start-up and the users file, as a whole process: the default
management user comes only from the installation's initial password."""

import os
import stat
import unittest

import zemtest

NO_PASSWORD = "No initial management password is configured"
SECRET = "Zq8-initial-pw"


def start_and_stop(agent):
    agent.start()
    assert agent.wait_listening(), agent.stderr()
    assert agent.stop() == 0


class DefaultUser(unittest.TestCase):
    def agent(self, env_password=None):
        agent = zemtest.Agent()
        agent.env.pop("ZEM_INITIAL_PASSWORD", None)
        if env_password is not None:
            agent.env["ZEM_INITIAL_PASSWORD"] = env_password
        return agent

    def password_file(self, agent, mode):
        path = os.path.join(agent.bin_dir, "initial_password")
        with open(path, "w") as f:
            f.write(SECRET + "\n")
        os.chmod(path, mode)

    def assert_secret_nowhere(self, agent):
        for text in [agent.stdout(), agent.stderr()] + agent.event_log():
            self.assertNotIn(SECRET, text)
        users = agent.data_file("zemuser.dat")
        if os.path.exists(users):
            with open(users, encoding="latin-1") as f:
                self.assertNotIn(SECRET, f.read())

    def test_no_setting_creates_no_user_and_logs_an_error(self):
        cases = [("nothing configured", None), ("file readable by others", 0o644)]
        for what, mode in cases:
            with self.subTest(what), self.agent() as agent:
                if mode is not None:
                    self.password_file(agent, mode)
                start_and_stop(agent)
                self.assertFalse(os.path.exists(agent.data_file("zemuser.dat")))
                errors = [line for line in agent.event_log() if NO_PASSWORD in line]
                self.assertEqual(len(errors), 1, agent.event_log())
                self.assertEqual(errors[0].split("\t")[2], "E")
                self.assert_secret_nowhere(agent)

    def test_setting_creates_the_management_user_once(self):
        cases = [("environment", SECRET, None), ("owner-only file", None, 0o600)]
        for what, env_password, mode in cases:
            with self.subTest(what), self.agent(env_password) as agent:
                if mode is not None:
                    self.password_file(agent, mode)
                start_and_stop(agent)
                users = agent.data_file("zemuser.dat")
                self.assertEqual(stat.S_IMODE(os.stat(users).st_mode), 0o600)
                with open(users, "rb") as f:
                    first = f.read()
                lines = first.split(b"\r\n")
                self.assertEqual(lines[-1], b"")
                self.assertEqual(len(lines), 2, first)
                name, scrambled, rights, rights2, flags, description = lines[0].split(b":")
                self.assertEqual((name, rights, rights2, flags), (b"RAID", b"ffffffff", b"ffffffff", b"1"))
                self.assertEqual(len(scrambled), 32)
                self.assertEqual(description, b"Automatically created user for management")
                self.assertFalse([line for line in agent.event_log() if NO_PASSWORD in line])
                self.assert_secret_nowhere(agent)
                # The password file has served its turn and is gone.
                self.assertFalse(os.path.exists(os.path.join(agent.bin_dir, "initial_password")))

                # A second start finds the user and leaves the file as it was.
                start_and_stop(agent)
                with open(users, "rb") as f:
                    self.assertEqual(f.read(), first)


if __name__ == "__main__":
    zemtest.main()
