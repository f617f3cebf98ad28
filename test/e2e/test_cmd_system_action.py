r"""The "CmdSystem" action in real installs, served by the substitute impersonation service
(test/impersonation) that the prefix's service control manager runs for the install, with
the test child program placed in the prefix."""

import unittest

import tevra_e2e as e2e

CONFIG = r"HKLM\SOFTWARE\Tevra\KDX Config\Config"
PROBE = r"C:\tools\child-probe.exe"
RECORD = r"C:\impersonation\record.txt"
PRINTING = rf"{PROBE} --out out1\r\nout2 --err err1"


def service(options=""):
    return e2e.Service("TevraImpersonation", f"--record {RECORD} {options}".rstrip(),
                       program="tevra_impersonation_service.exe", started=True)


def files():
    return {PROBE: e2e.environment().dll.with_name("child-probe.exe").read_bytes(), RECORD: b""}


def recorded(result, key):
    """The values of the service's record lines of this key ("" for a bare key)."""
    lines = result.prefix.read_bytes(RECORD).decode("utf-8").splitlines()
    return [line[len(key) + 1:] for line in lines if line == key or line.startswith(key + " ")]


def following(lines, first, count):
    at = lines.index(first)
    return lines[at + 1:at + 1 + count]


class CmdSystemAction(e2e.InstallTestCase):
    def test_streams_exit_codes_reboot_and_the_request(self):
        rows = [
            e2e.Row("normal", "CmdSystem", PRINTING, "Printing as system", 1, 1, "1"),
            e2e.Row("normal", "CmdSystem", f"{PRINTING} --exit 1", "Failing as system", 2, 0, "1"),
            e2e.Row("normal", "CmdSystem", rf"{PROBE} --cwd --exit 3010", "Asking for a reboot", 3, 1, "1"),
        ]
        result = self.install(e2e.Package(rows=rows, services=[service()], existing_files=files()))
        self.assertEqual(result.exit_code, 3010, result.module_lines())
        lines = result.module_lines()
        self.assertEqual(following(lines, f"Execute {PRINTING}", 1), ["Output:"])
        # The streams arrive side by side; each keeps its order.
        printed = following(lines, f"Execute {PRINTING}", 4)[1:]
        self.assertEqual(sorted(printed), ["err1", "out1", "out2"])
        self.assertLess(printed.index("out1"), printed.index("out2"))
        text = "\n".join(lines)
        self.assertIn(f"Non-critical action 'Failing as system' failed:\nCommand {PRINTING} --exit 1 failed with code 1."
                      " Output: out1\nout2\n Stderr: err1\n\n   at ", text)
        self.assertIn("Action 'Asking for a reboot' request a reboot", lines)
        self.assertIn("ScheduleReboot", [block.name for block in e2e.action_blocks(result.log)])
        # The service got the request as the wire says, in the installer's current directory.
        self.assertEqual(recorded(result, "sid"), ["S-1-5-18"] * 3)
        self.assertEqual(recorded(result, "flags"), ["2"] * 3)
        self.assertEqual(recorded(result, "environment"), ["0"] * 3)
        directories = recorded(result, "directory")
        self.assertEqual(len(set(directories)), 1, directories)
        self.assertRegex(directories[0], r"^[A-Z]:\\[^/]*$")
        self.assertEqual(following(lines, rf"Execute {PROBE} --cwd --exit 3010", 2), ["Output:", directories[0]])
        self.assertEqual(recorded(result, "command"), [PRINTING, f"{PRINTING} --exit 1", rf"{PROBE} --cwd --exit 3010"])

    def test_a_dropped_connection_costs_one_reconnect(self):
        registry = [e2e.RegistryEntry(CONFIG, "Debug", 1, view=32),
                    e2e.RegistryEntry(CONFIG, "KDX_pipe", "TevraE2E impersonation", view=32)]
        rows = [e2e.Row("normal", "CmdSystem", rf"{PROBE} --out ran", "Running after a drop", 1, 1, "1")]
        result = self.install(e2e.Package(rows=rows, services=[service("--drop-once")], registry=registry,
                                          existing_files=files()))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        lines = result.module_lines()
        # The reconnect's lines come between the command and its output.
        after = following(lines, rf"Execute {PROBE} --out ran", len(lines))
        self.assertEqual(after[after.index("Output:") + 1], "ran")
        errors = [line for line in lines if line.startswith("Info: Tevra impersonation pipe communication error: ")]
        self.assertEqual(len(errors), 1, lines)
        self.assertEqual("\n".join(lines).count(". Trying to reconnect again."), 1)
        self.assertEqual(recorded(result, "connection"), ["", ""])
        self.assertEqual(recorded(result, "dropped"), [""])
        self.assertEqual(recorded(result, "command"), [rf"{PROBE} --out ran"])

    def test_answers_of_the_service(self):
        for options, failure in (("--fail NoSuchAccount", "NoSuchAccount"),
                                 ("--answer-size 6", "Invalid answer from server: (abc)")):
            with self.subTest(options):
                rows = [e2e.Row("normal", "CmdSystem", rf"{PROBE} --out never", "Failing to start", 1, 1, "1")]
                result = self.install(e2e.Package(rows=rows, services=[service(options)], existing_files=files()))
                self.assertEqual(result.exit_code, 1603)
                self.assertIn(f"Critical action 'Failing to start' failed:\n{failure}\n   at ",
                              "\n".join(result.module_lines()))
                self.assertNotIn("never", result.module_lines())

    def test_a_process_left_holding_the_output_does_not_hold_the_install(self):
        late = r"C:\impersonation\late.txt"
        rows = [e2e.Row("normal", "CmdSystem", e2e.held_output_command(PROBE, late), "Starting a server", 1, 1, "1"),
                e2e.Row("normal", "CmdSystem", rf"{PROBE} --out next", "Running on", 2, 1, "1")]
        result = self.install(e2e.Package(rows=rows, services=[service()], existing_files=files()))
        self.assert_left_holding_output(result, f"Execute {PROBE} --out first", late)
        self.assertEqual(following(result.module_lines(), f"Execute {PROBE} --out next", 2), ["Output:", "next"])


if __name__ == "__main__":
    unittest.main()
