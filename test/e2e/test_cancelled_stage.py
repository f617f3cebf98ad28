"""A stage cancelled by another module of the custom-action host: the installer sees a failure.

The host runs each export on a thread of its own and takes the thread's exit code as the
action's result. The cancel probe (test/tools/cancel-probe.cpp), a second module built on the
same library, runs first as an immediate custom action, turns on the tracking of cancellation
points and cancels the module's thread once the stage's child has started.
"""

import unittest

import tevra_e2e as e2e

PROBE = r"C:\tools\child-probe.exe"
MARKER = r"C:\tools\child-started"
KEY = r"SOFTWARE\TevraE2E"

CANCELLER = """<CustomAction Id='StartCanceller' BinaryKey='CancelProbe' DllEntry='StartCanceller'
                             Execute='immediate' Return='check'/>"""


class CancelledStage(e2e.InstallTestCase):
    def test_a_stage_cancelled_in_an_actions_wait_fails_the_install(self):
        rows = [e2e.Row("normal", "Cmd", rf"{PROBE} --hold-file {MARKER}", "Waiting for the child", 1, 1, "1"),
                e2e.Row("normal", "WriteRegistryDWORD", rf"LM,{KEY},After,1", "After the child", 2, 1, "1")]
        result = self.install(e2e.Package(
            rows=rows, properties={"CANCEL_MARKER": MARKER},
            existing_files={PROBE: e2e.BuildProgram("child-probe.exe")},
            binaries={"CancelProbe": e2e.BuildProgram("tevra_cancel_probe.dll")},
            wix=CANCELLER, sequence_wix="<Custom Action='StartCanceller' Sequence='1390'/>"))
        lines = result.module_lines()
        self.assertFalse(result.prefix.host_path(MARKER).exists(), "the probe did not cancel")
        self.assertIn("Tevra custom action start", "\n".join(lines))
        self.assertFalse(any("finished successfully" in line for line in lines), lines)
        self.assertEqual(result.exit_code, 1603, lines)
        self.assertIsNone(result.prefix.registry_value("HKLM\\" + KEY, "After", view=32))

if __name__ == "__main__":
    unittest.main()
