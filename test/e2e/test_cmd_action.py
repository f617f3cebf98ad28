r"""The "Cmd" action in real installs: output lines, exit codes, reboots, the working
directory and the masked command line, with the test child program placed in the prefix."""

import unittest

import tevra_e2e as e2e

PROBE = r"C:\tools\child-probe.exe"


def probe_files():
    return {PROBE: e2e.environment().dll.with_name("child-probe.exe").read_bytes(), r"C:\work\keep.txt": ""}


def following(lines, first, count):
    """The `count` lines after the first line equal to `first`."""
    at = lines.index(first)
    return lines[at + 1:at + 1 + count]


class CmdAction(e2e.InstallTestCase):
    def test_output_directory_password_and_reboot(self):
        password_line = rf'{PROBE} --to C:\work\received.txt --cmdline -password="s3cret" -x'
        rows = [
            e2e.Row("normal", "Cmd", rf"{PROBE} --out one\r\ntwo", "Printing two lines", 1, 1, "1"),
            e2e.Row("normal", "Cmd", rf"{PROBE} --cwd,C:\work", "Reporting the directory", 2, 1, "1"),
            e2e.Row("normal", "Cmd", password_line, "Passing a password", 3, 1, "1"),
            e2e.Row("postinstall", "Cmd", rf"{PROBE} --exit 3010", "Asking for a reboot", 1, 1, "1"),
        ]
        result = self.install(e2e.Package(rows=rows, existing_files=probe_files()))
        self.assertEqual(result.exit_code, 3010, result.module_lines())
        lines = result.module_lines()
        self.assertEqual(following(lines, rf"Execute  {PROBE} --out one\r\ntwo", 3), ["Output:", "one", "two"])
        self.assertEqual(following(lines, rf"Execute  {PROBE} --cwd", 2), ["Output:", r"C:\work"])
        # The line is shown masked while the child gets it as it stands.
        self.assertIn(rf'Execute  {PROBE} --to C:\work\received.txt --cmdline "-password=* -x', lines)
        self.assertFalse([line for line in lines if "s3cret" in line])
        self.assertEqual(result.prefix.read_bytes(r"C:\work\received.txt"), password_line.encode() + b"\n")
        self.assertIn("Action 'Asking for a reboot' request a reboot", lines)
        self.assertIn("ScheduleReboot", [block.name for block in e2e.action_blocks(result.log)])

    def test_exit_codes_fail_with_the_whole_output(self):
        rows = [
            e2e.Row("normal", "Cmd", rf"{PROBE} --exit 0xC0000005", "Crashing", 1, 0, "1"),
            e2e.Row("normal", "Cmd", rf"{PROBE} --out oops --exit 1", "Failing", 2, 1, "1"),
            e2e.Row("normal", "Cmd", rf"{PROBE} --out never", "Never runs", 3, 1, "1"),
        ]
        result = self.install(e2e.Package(rows=rows, existing_files=probe_files()))
        self.assertEqual(result.exit_code, 1603)
        text = "\n".join(result.module_lines())
        self.assertIn(f"Non-critical action 'Crashing' failed:\nCommand {PROBE} --exit 0xC0000005 failed with code "
                      "-1073741819. Output: \n\n   at ", text)
        self.assertIn(f"Critical action 'Failing' failed:\nCommand {PROBE} --out oops --exit 1 failed with code 1. "
                      "Output: oops\n\n   at ", text)
        self.assertNotIn("never", result.module_lines())

    def test_a_process_left_holding_the_output_does_not_hold_the_install(self):
        late = r"C:\work\late.txt"
        rows = [e2e.Row("normal", "Cmd", e2e.held_output_command(PROBE, late), "Starting a server", 1, 1, "1"),
                e2e.Row("normal", "Cmd", rf"{PROBE} --out next", "Running on", 2, 1, "1")]
        result = self.install(e2e.Package(rows=rows, existing_files=probe_files()))
        self.assert_left_holding_output(result, f"Execute  {PROBE} --out first", late)
        self.assertEqual(following(result.module_lines(), f"Execute  {PROBE} --out next", 2), ["Output:", "next"])


if __name__ == "__main__":
    unittest.main()
