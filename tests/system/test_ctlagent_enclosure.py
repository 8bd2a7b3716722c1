"""ctlagent and the enclosure library: what each outcome of its start
leads to, up to the shutdown."""

import unittest

import zemtest

FAILED_TEXT = "Failed to initialize SAF-TE enclosure."


class EnclosureLibrary(unittest.TestCase):
    def run_agent(self, fail=None, conf=None):
        agent = zemtest.Agent(env={"ZEM_FAIL": fail} if fail else None)
        self.addCleanup(agent.close)
        agent.set_baymon_conf(conf)
        agent.start()
        self.assertTrue(agent.wait_listening())
        self.assertEqual(agent.stop(), 0)
        return agent

    def check(self, agent, deinit, logged):
        journal = agent.journal()
        self.assertEqual(len(agent.journal_calls("zem_baymon_init")), 1)
        self.assertEqual("zem_baymon_deinit" in journal, deinit)
        if deinit:
            # Nothing of the enclosure library follows its shut-down.
            after = journal[journal.index("zem_baymon_deinit") + 1:]
            self.assertEqual([l for l in after if l.startswith("zem_baymon_")], [])
        errors = [l for l in agent.event_log() if l.endswith("\t" + FAILED_TEXT)]
        self.assertEqual(len(errors), 1 if logged else 0, agent.event_log())
        if logged:
            letter, mailed, level = errors[0].split("\t")[:3]
            self.assertEqual((letter, level), ("A", "E"))
            # The stop marked the newest line mailed.
            self.assertEqual(mailed, "1")

    def test_injected_results_of_the_start(self):
        # result of zem_baymon_init, deinit at the stop, error line in the log
        cases = [("-2", False, False), ("-1", False, True), ("5", False, True), ("0", True, False)]
        for result, deinit, logged in cases:
            with self.subTest(result=result):
                self.check(self.run_agent(fail="zem_baymon_init=" + result), deinit, logged)

    def test_missing_and_present_configuration(self):
        self.check(self.run_agent(conf=None), False, False)
        agent = self.run_agent(conf="# the first enclosure of the served controller\n")
        self.check(agent, True, False)
        # Started for real: the slot lights were set at start.
        self.assertTrue(agent.journal_calls("zem_baymon_set_status"))


if __name__ == "__main__":
    zemtest.main()
