r"""The "ExecPHPScript" action in real installs: the panel's PHP scripts run as LocalSystem
through the substitute impersonation service, with the stand-in PHP engine at the root that
the substitute management service names; the command line, folder, environment, output and
exit codes it reports."""

import unittest

import tevra_e2e as e2e

ROOT = r"C:\Panel"
ENGINE = ROOT + r"\admin\engine\php.exe"
RECORD = ROOT + r"\admin\engine\php-engine-record.txt"
WINE_ADDS = ("WINE", "SystemDrive=", "SystemRoot=")


def services():
    return [e2e.Service("TevraE2EManagement", rf"--setting PRODUCT_ROOT_D={ROOT}", program="tevra_mgmt_service.exe",
                        started=True),
            e2e.Service("TevraE2EImpersonation", program="tevra_impersonation_service.exe", started=True)]


def panel_files(scripts):
    files = {ENGINE: e2e.BuildProgram("tevra_php_engine.exe")}
    files.update({ROOT + "\\" + name: content for name, content in scripts.items()})
    return files


def runs(result):
    """The engine's reports, one dict of lists per run."""
    host = result.prefix.host_path(RECORD)
    found = []
    for line in host.read_text(encoding="utf-8").splitlines() if host.exists() else []:
        if line == "run":
            found.append({})
            continue
        key, _, value = line.partition("=")
        found[-1].setdefault(key, []).append(value)
    return found


class ExecPHPScript(e2e.InstallTestCase):
    def test_script_arguments_folder_environment_and_output(self):
        rows = [e2e.Row("normal", "ExecPHPScript", r"admin\bin\setup.php,--mode=upgrade,-password secret",
                        "Upgrading the panel", 1, 1, "1")]
        scripts = {r"admin\bin\setup.php": "<?php\n#out upgraded one\n#out upgraded two\n#exit 0\n"}
        result = self.install(e2e.Package(rows=rows, services=services(), existing_files=panel_files(scripts)))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        [run] = runs(result)
        # Each argument is quoted as needed and put after a blank of its own.
        self.assertEqual(run["commandline"], [rf'"{ENGINE}" -q "{ROOT}\admin\bin\setup.php"  "--mode=upgrade" '
                                              '"-password secret"'])
        self.assertEqual(run["directory"], [ROOT + r"\admin\bin"])
        # Wine adds its own variables to every environment block a process is created with;
        # the module gives the engine the few of its own that Windows needs beside its marker.
        own = [entry for entry in run["env"] if not entry.startswith(WINE_ADDS)]
        self.assertEqual([entry.split("=", 1)[0] for entry in own], ["TEMP", "TEVRA_INTERNAL_PHP_EXEC", "TMP", "WINDIR"])
        self.assertIn("TEVRA_INTERNAL_PHP_EXEC=1", own)
        self.assertTrue(all(entry.split("=", 1)[1] for entry in own), own)
        lines = result.module_lines()
        # The display form ends at the marker: no "'" follows it, so the rest of the line goes.
        shown = "Execute PHP script '" + rf'{ENGINE} -q {ROOT}\admin\bin\setup.php "--mode=upgrade" "\"-password *' + "'"
        at = lines.index(shown)
        self.assertEqual(lines[at + 1:at + 4], ["Output:", "upgraded one", "upgraded two"])
        self.assertFalse([line for line in lines if "secret" in line])

    def test_non_zero_exit_codes_fail(self):
        rows = [
            e2e.Row("normal", "ExecPHPScript", r"admin\bin\fail.php", "Failing", 1, 0, "1"),
            e2e.Row("normal", "ExecPHPScript", r"admin\bin\reboot.php", "Asking for a reboot", 2, 1, "1"),
        ]
        scripts = {r"admin\bin\fail.php": "<?php\n#out partial\n#err broken\n#exit 1\n",
                   r"admin\bin\reboot.php": "<?php\n#exit 3010\n"}
        result = self.install(e2e.Package(rows=rows, services=services(), existing_files=panel_files(scripts)))
        self.assertEqual(result.exit_code, 1603)
        text = "\n".join(result.module_lines())
        fail = rf"{ENGINE} -q {ROOT}\admin\bin\fail.php"
        self.assertIn(f"Non-critical action 'Failing' failed:\nExecution of PHP script '{fail}' failed with code = 1. "
                      # The installer's log shows each line end of the texts as a line feed.
                      "Output: partial\n\n Stderr: broken\n\n\n   at (ExecPHPScriptAction::Commit line ", text)
        self.assertIn(r"ExecPHPScript(admin\bin\fail.php)(ExecPHPScriptAction::Commit line ", text)
        reboot = rf"{ENGINE} -q {ROOT}\admin\bin\reboot.php"
        self.assertIn(f"Critical action 'Asking for a reboot' failed:\nExecution of PHP script '{reboot}' failed with "
                      "code = 3010. Output: \n Stderr: \n", text)
        self.assertEqual(len(runs(result)), 2)

    def test_a_server_left_holding_the_output_does_not_hold_the_install(self):
        probe, late = r"C:\tools\child-probe.exe", r"C:\Panel\late.txt"
        rows = [e2e.Row("normal", "ExecPHPScript", r"admin\bin\serve.php", "Starting a server", 1, 1, "1"),
                e2e.Row("normal", "ExecPHPScript", r"admin\bin\next.php", "Running on", 2, 1, "1")]
        scripts = {r"admin\bin\serve.php": f'<?php\n#out first\n#start "{probe}" --hold 30000 --to {late} --cmdline\n'
                                            "#out last\n",
                   r"admin\bin\next.php": "<?php\n#out next\n"}
        files = panel_files(scripts)
        files[probe] = e2e.environment().dll.with_name("child-probe.exe").read_bytes()
        result = self.install(e2e.Package(rows=rows, services=services(), existing_files=files))
        self.assert_left_holding_output(result, "Execute PHP script '" + rf"{ENGINE} -q {ROOT}\admin\bin\serve.php", late)
        lines = result.module_lines()
        at = lines.index("Execute PHP script '" + rf"{ENGINE} -q {ROOT}\admin\bin\next.php" + "'")
        self.assertEqual(lines[at + 1:at + 3], ["Output:", "next"])


if __name__ == "__main__":
    unittest.main()
