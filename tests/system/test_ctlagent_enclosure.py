"""ctlagent and the enclosure library: what each outcome of its start
leads to, up to the shutdown."""

import unittest

import zemtest


class EnclosureLibrary(unittest.TestCase):
    def run_agent(self, fail=None):
        env = {"ZEM_FAIL": fail} if fail else None
        agent = zemtest.Agent(env=env)
        agent.start()
        self.assertTrue(agent.wait_listening())
        self.assertEqual(agent.stop(), 0)
        return agent

    def test_outcomes_of_the_start(self):
        cases = [
            # injected result, deinit at the stop, error line in the event log
            ("zem_baymon_init=-2", False, False),
            ("zem_baymon_init=-1", False, True),
            ("zem_baymon_init=5", False, True),
            ("zem_baymon_init=0", True, False),
        ]
        for fail, deinit, logged in cases:
            with self.subTest(fail=fail):
                agent = self.run_agent(fail)
                try:
                    journal = agent.journal()
                    self.assertEqual(len(agent.journal_calls("zem_baymon_init")), 1)
                    self.assertEqual(agent.journal_calls("zem_baymon_deinit") != [], deinit)
                    if deinit:
                        # Nothing of the enclosure library follows its shut-down.
                        after = journal[journal.index("zem_baymon_deinit") + 1:]
                        self.assertEqual([l for l in after if l.startswith("zem_baymon_")], [])
                    errors = [l for l in agent.event_log()
                              if l.endswith("\tFailed to initialize SAF-TE enclosure.")]
                    self.assertEqual(len(errors), 1 if logged else 0, agent.event_log())
                    if logged:
                        fields = errors[0].split("\t")
                        self.assertEqual((fields[0], fields[2]), ("A", "E"))
                        # The stop marked the newest line mailed.
                        self.assertEqual(fields[1], "1")
                finally:
                    agent.close()


if __name__ == "__main__":
    zemtest.main()
