r"""The "CmdSystem" action in real installs against a substitute impersonation service that
answers badly: a connection broken after the service took the command, a process handle
that is this process's own, a service that never answers, and answers whose values cross
message boundaries. Each install ends, and the command runs at most once."""

import unittest

import tevra_e2e as e2e
from test_cmd_system_action import CONFIG, PROBE, files, recorded, service

DEFAULT_PIPE = r"\\.\pipe\KDX_pipe {110D2F0F-F073-4021-AB73-C7886FB9BD1E}"
RECONNECT = ". Trying to reconnect again."


def debug(*entries):
    return [e2e.RegistryEntry(CONFIG, "Debug", 1, view=32), *entries]


class CmdSystemFaults(e2e.InstallTestCase):
    def test_bad_answers_fail_the_action_once(self):
        cases = (
            ("--break-after-count", [], "Completed only 0 of 8 bytes", 1),
            ("--answer-handle 0xFFFFFFFF", [], "Invalid answer from server: (process handle FFFFFFFF)", 1),
            ("--silent", [e2e.RegistryEntry(CONFIG, "PipeAnswerTimeout", 1000, view=32)],
             f"(Error code 1460) at waiting for the service on {DEFAULT_PIPE}", 0),
        )
        for options, registry, failure, commands in cases:
            with self.subTest(options):
                rows = [e2e.Row("normal", "CmdSystem", rf"{PROBE} --out ran", "Failing as system", 1, 1, "1")]
                result = self.install(e2e.Package(rows=rows, services=[service(options)], registry=debug(*registry),
                                                  existing_files=files()))
                self.assertEqual(result.exit_code, 1603, result.module_lines())
                text = "\n".join(result.module_lines())
                self.assertIn("Critical action 'Failing as system' failed:\n", text)
                self.assertIn(failure, text)
                self.assertNotIn(RECONNECT, text)
                self.assertEqual(len(recorded(result, "command")), commands)
                self.assertEqual(len(recorded(result, "connection")), 1)

    def test_answers_across_message_boundaries_are_read(self):
        rows = [e2e.Row("normal", "CmdSystem", rf"{PROBE} --out ran", "Running as system", 1, 1, "1")]
        result = self.install(e2e.Package(rows=rows, services=[service("--one-message --split-values")],
                                          registry=debug(), existing_files=files()))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        lines = result.module_lines()
        after = lines[lines.index(rf"Execute {PROBE} --out ran") + 1:]
        self.assertEqual(after[:2], ["Output:", "ran"])
        self.assertNotIn(RECONNECT, "\n".join(lines))
        self.assertEqual(recorded(result, "command"), [rf"{PROBE} --out ran"])


if __name__ == "__main__":
    unittest.main()
