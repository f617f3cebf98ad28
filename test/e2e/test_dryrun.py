"""tevra-dryrun on the sample package: the four stage lists, conditions under the given
properties, the factory's rejections, and a machine left as it was."""

import dataclasses
import re
import unittest

import sample_package as sample
import tevra_e2e as e2e

FLAG_ROW = e2e.Row("normal", "WriteRegistryDWORD", rf"LM,{sample.SAMPLE_KEY},DryRunFlag,1", "Only with the flag", 80, 1,
                   'DRYRUN_FLAG="on"')
SECRET_ROW = e2e.Row("normal", "Cmd", r"cmd.exe /c echo -password=DrySecret42 done,C:\web", "A masked command", 90, 1, "1")
# WriteRegistryDWORD takes four pieces.
UNBUILDABLE_ROW = e2e.Row("postinstall", "WriteRegistryDWORD", rf"LM,{sample.SAMPLE_KEY}", "Two pieces only", 3, 1, "1")
# FixIniFile takes four or five: a second rejection in the same stage.
SECOND_UNBUILDABLE_ROW = e2e.Row("postinstall", "FixIniFile", r"C:\php\php.ini,PHP", "Two pieces again", 4, 1, "1")
STAGELESS_ROW = e2e.Row("Normal", "Cmd", "cmd.exe /c echo never", "No stage reads this", 5, 1, "1")
# Cmd takes one or two pieces: the refusal names the parameters, not the password in them.
REFUSED_SECRET_ROW = e2e.Row("postinstall", "Cmd", r"cmd.exe /c setup -password=RefusedSecret7 x,C:\web,more",
                             "A refused command", 6, 1, "1")
PACKAGE = dataclasses.replace(sample.PACKAGE, rows=[*sample.ROWS, FLAG_ROW, SECRET_ROW, UNBUILDABLE_ROW,
                                                    SECOND_UNBUILDABLE_ROW, STAGELESS_ROW, REFUSED_SECRET_ROW])


def key(row):
    """The key the harness gives the row in the table."""
    return f"Row{PACKAGE.rows.index(row) + 1}"

STAGES = ("normal", "precommit", "postinstall", "preinstall")
# A stage's line holds its whole list, over several lines, up to the next stage's report.
STAGE_LIST = re.compile(r"^\[(\w+)\] [^\n]*?: \w+ = (.*?)(?=^\[)", re.DOTALL | re.MULTILINE)


class DryRun(e2e.InstallTestCase):
    def dry_run(self, prefix, *properties):
        folder = prefix.folder / f"package{prefix.runs + 1}"
        folder.mkdir()
        msi = e2e.build_package(PACKAGE, prefix.env.dll, folder)
        code, out = prefix.run(prefix.env.programs / "tevra-dryrun.exe", e2e._host_to_windows(msi), *properties)
        return code, out.decode("utf-8")

    def stage_lists(self, out):
        return dict(STAGE_LIST.findall(out))

    def test_lists_conditions_rejections_and_no_change(self):
        prefix = self.new_prefix()
        code_off, out_off = self.dry_run(prefix, "DRYRUN_FLAG=off")
        code_on, out_on = self.dry_run(prefix, "DRYRUN_FLAG=on")

        for out in (out_off, out_on):
            lists = self.stage_lists(out)
            self.assertEqual(sorted(lists), sorted(STAGES), out)
            self.assertIn("Reconfiguring installed components: CustomActionData = <", out)
            self.assertIn("Performing post-installation actions: Action_OnStagePostinstall = <", out)
            self.assertIn("Marking the pre-installation", lists["preinstall"])
            self.assertIn("Marking the commit", lists["precommit"])
            self.assertNotIn("Never runs", lists["normal"])
            self.assertNotIn("DrySecret42", out)
            self.assertIn("-password=* done", lists["normal"])
            # Every row the stage would reject, each with its key; then the rows of no stage.
            self.assertIn(f"[postinstall] rejected: row '{key(UNBUILDABLE_ROW)}': Invalid arguments on call "
                          "WriteRegistryDWORD", out)
            self.assertIn(f"[postinstall] rejected: row '{key(SECOND_UNBUILDABLE_ROW)}': Invalid arguments on call "
                          "FixIniFile", out)
            self.assertIn(f"[postinstall] rejected: row '{key(REFUSED_SECRET_ROW)}': Invalid arguments on call "
                          r"CreateAction:", out)
            self.assertNotIn("RefusedSecret7", out)
            self.assertNotRegex(out, r"\[postinstall\] \d+ actions? would run")
            self.assertIn(f"row '{key(STAGELESS_ROW)}': the stage 'Normal' is none of preinstall, normal, precommit, "
                          "postinstall", out)
            # One action is "1 action".
            self.assertIn("[preinstall] 1 action would run", out)
            self.assertIn("[precommit] 1 action would run", out)
            # The stages in the order they run.
            firsts = [out.index(f"[{stage}] ") for stage in ("preinstall", "normal", "precommit", "postinstall")]
            self.assertEqual(firsts, sorted(firsts), out)
        self.assertEqual((code_off, code_on), (1, 1), out_on)
        self.assertNotIn("Only with the flag", self.stage_lists(out_off)["normal"])
        self.assertIn("Only with the flag", self.stage_lists(out_on)["normal"])
        # The sample's normal rows that always run, and the secret row; the flag row only with the flag.
        always = sum(row.stage == "normal" and row.condition == "1" for row in PACKAGE.rows)
        self.assertIn(f"[normal] {always} actions would run", out_off)
        self.assertIn(f"[normal] {always + 1} actions would run", out_on)

        for path in sample.FILES[:5]:
            self.assertFalse(prefix.host_path(path).exists(), path)
        for name in ("Preinstalled", "Committed", "Postinstalled", "DryRunFlag"):
            self.assertIsNone(prefix.registry_value("HKLM\\" + sample.SAMPLE_KEY, name, view=32), name)

    def test_bad_arguments(self):
        prefix = self.new_prefix()
        code, out = prefix.run(prefix.env.programs / "tevra-dryrun.exe", r"C:\no-such-package.msi")
        self.assertEqual(code, 2, out)
        self.assertIn(r"cannot open C:\no-such-package.msi", out.decode("utf-8"))
        code, out = self.dry_run(prefix, "NOEQUALS")
        self.assertEqual(code, 2, out)
        self.assertIn("not PROPERTY=VALUE: NOEQUALS", out)


if __name__ == "__main__":
    unittest.main()
