"""The whole stage path in real installs: preparation, the four stages, criticality and rollback."""

import re
import unittest

import tevra_e2e as e2e

KEY = r"SOFTWARE\TevraE2E"
DEBUG_ON = e2e.RegistryEntry(r"HKLM\SOFTWARE\Tevra\KDX Config\Config", "Debug", 1, view=32)


def registry_row(text, name, value="1", *, order=0, critical=1, stage="normal", condition="1", action="WriteRegistryDWORD"):
    return e2e.Row(stage, action, f"LM,{KEY},{name},{value}", text, order, critical, condition)


def failing_row(text, *, order, critical):
    # Fails when committed: the key file to copy does not exist.
    return e2e.Row("normal", "FormBINDKey", r"C:\rndc.conf,C:\no-such-folder\rndc.key", text, order, critical, "1")


def started(result):
    return [m.group(1) for line in result.module_lines()
            for m in [re.match(r"Tevra custom action start \d\d:\d\d:\d\d: (.*)$", line)] if m]


class StagePath(e2e.InstallTestCase):
    def test_rows_run_by_order_and_false_conditions_drop_out(self):
        result = self.install(e2e.Package(rows=[
            registry_row("twenty", "Twenty", order=20),
            registry_row("ten", "Ten", order=10),
            registry_row("never", "Never", order=15, condition="0"),
            registry_row("pre", "Pre", stage="preinstall"),
            registry_row("post", "Post", stage="postinstall"),
            registry_row("commit", "Commit", stage="precommit"),
        ]))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        self.assertEqual(started(result), ["pre", "ten", "twenty", "commit", "post"])
        for name in ("Ten", "Twenty", "Pre", "Post", "Commit"):
            self.assertEqual(result.prefix.registry_value("HKLM\\" + KEY, name, view=32).value, 1, name)
        self.assertIsNone(result.prefix.registry_value("HKLM\\" + KEY, "Never", view=32))
        admin_group = result.properties["AdminGroup"]
        self.assertEqual(admin_group, "Administrators")
        self.assertRegex(result.properties["SSLRANDOM"], r"^\d+$")

    def test_error_mode_full_makes_every_action_critical(self):
        rows = [registry_row("first", "First", order=1, critical=0),
                failing_row("second", order=2, critical=0),
                registry_row("third", "Third", order=3, critical=0)]
        exact = self.install(e2e.Package(rows=rows, properties={"ERRORMODE": "full"}))
        self.assertEqual(exact.exit_code, 1603)
        self.assertEqual(started(exact), ["first", "second"])
        upper = self.install(e2e.Package(rows=rows, properties={"ERRORMODE": "FULL"}))
        self.assertEqual(upper.exit_code, 0, upper.module_lines())
        self.assertEqual(started(upper), ["first", "second", "third"])

    def test_unknown_type_fails_the_stage_before_any_action(self):
        result = self.install(e2e.Package(rows=[
            registry_row("first", "First", order=1),
            e2e.Row("normal", "NoSuchType", "", "bad", 2, 1, "1"),
        ]))
        self.assertEqual(result.exit_code, 1603)
        self.assertEqual(started(result), [])
        self.assertTrue(any("Unable create CustomAction Provider NoSuchType" in line for line in result.module_lines()))
        self.assertIsNone(result.prefix.registry_value("HKLM\\" + KEY, "First", view=32))

    def test_rows_the_list_cannot_hold_fail_the_preparation(self):
        # (what the row holds, its row, the character named)
        cases = [("a formatted NUL", registry_row("nul", "Nul", "1[~]2", order=2), "U+0000"),
                 ("a control character", registry_row("escape", "Escape", "1\x1b", order=2), "U+001B"),
                 ("one in a property", e2e.Row("normal", "WriteRegistryDWORD", f"LM,{KEY},Value,[ODD]", "odd", 2, 1, "1"),
                  "U+0001")]
        for name, row, code in cases:
            with self.subTest(name):
                result = self.install(e2e.Package(rows=[registry_row("pre", "Pre", stage="preinstall", order=1), row],
                                                  properties={"ODD": "1"}), properties={"ODD": "2\x01"})
                self.assertEqual(result.exit_code, 1603)
                self.assertEqual(started(result), [])
                self.assertTrue(any(f"Column Parameters of the row with Order 2 holds the character {code}, which the "
                                    "action list cannot hold" in line for line in result.module_lines()),
                                result.module_lines())
                self.assertIsNone(result.prefix.registry_value("HKLM\\" + KEY, "Pre", view=32))

    def test_non_critical_failure_warns_and_the_stage_goes_on(self):
        result = self.install(e2e.Package(rows=[
            registry_row("first", "First", order=1),
            failing_row("second", order=2, critical=0),
            registry_row("third", "Third", order=3),
        ]))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        self.assertEqual(started(result), ["first", "second", "third"])
        self.assertTrue(any(line.startswith("Non-critical action 'second' failed:") for line in result.module_lines()))

    def test_critical_failure_stops_reports_once_and_rolls_back(self):
        result = self.install(e2e.Package(rows=[
            registry_row("first", "First", order=1),
            failing_row("second", order=2, critical=1),
            registry_row("third", "Third", order=3),
        ], registry=[DEBUG_ON]))
        self.assertEqual(result.exit_code, 1603)
        lines = result.module_lines()
        self.assertEqual(started(result), ["first", "second"])
        # One error: its log line and the message itself, and no second report by the stage.
        self.assertEqual(sum(line.startswith("Critical action 'second' failed:") for line in lines), 2, lines)
        self.assertIn("Warning: Rollback stage is initiated", lines)
        self.assertTrue(any("Rollback action:first" in line for line in result.log.split("\n")), "no rollback data")
        self.assertIsNone(result.prefix.registry_value("HKLM\\" + KEY, "Third", view=32))


if __name__ == "__main__":
    unittest.main()
