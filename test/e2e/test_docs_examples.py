r"""Every example row of docs/actions.md in real installs: a first install, a repair and the
uninstall each run the rows their conditions let through, and every row finishes
successfully where its condition lets it run; a repair of a product without its data folder
still succeeds."""

import sys
import unittest
from pathlib import Path

import tevra_e2e as e2e

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from docs_examples import example_rows  # noqa: E402

PAGE = Path(__file__).resolve().parents[2] / "docs" / "actions.md"
PANEL = r"C:\Panel"
# The folder properties the examples use, as an install would give them (with the trailing "\").
PROPERTIES = {"INSTALLDIR": PANEL + "\\", "DNSDIR": "C:\\dns\\", "PHPDIR": "C:\\php\\", "WEBDIR": "C:\\web\\"}
# Which runs each condition of the examples lets a row run in: (install, repair, uninstall).
RUNS = {"1": (True, True, True), "NOT Installed": (True, False, False), "Installed": (False, True, True),
        'NOT REMOVE~="ALL"': (True, True, False),
        'Installed AND NOT REMOVE~="ALL" OR WIX_UPGRADE_DETECTED': (False, True, False),
        'REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE': (False, False, True)}
SERVICE_RECORD = r"C:\services\w3svc-events.txt"
FLAG_KEY = r"HKLM\SOFTWARE\Example"


def package(rows):
    return e2e.Package(
        rows=[e2e.Row(r.stage, r.action_type, r.parameters, r.text, int(r.order), int(r.critical), r.condition)
              for r in rows],
        existing_files={
            # Programs that end with 0 whatever their arguments.
            PANEL + r"\bin\tool.exe": e2e.BuildProgram("child-probe.exe"),
            PANEL + r"\bin\register.exe": e2e.BuildProgram("child-probe.exe"),
            PANEL + r"\etc\default.conf": "listen 80\r\n",
            PANEL + r"\etc\site.conf.tpl": "root {ROOT}\nunix {ROOT_U}\n",
            PANEL + r"\data\accounts.db": "accounts\r\n",
            PANEL + r"\data\mail\queue.txt": "queue\r\n",
            PANEL + r"\admin\engine\php.exe": e2e.BuildProgram("tevra_php_engine.exe"),
            PANEL + r"\admin\bin\setup.php": "<?php\n#out The database is up to date\n",
            r"C:\dns\etc\rndc.key": 'key "rndc-key" {\n\talgorithm hmac-sha256;\n\tsecret "ZXhhbXBsZQ==";\n};\n',
            r"C:\php\php.ini": "[PHP]\r\nextension=php_old.dll\r\n",
            r"C:\web\server.conf": "Listen 80\r\nLoadModule old_module modules/old.so\r\n",
            SERVICE_RECORD: "",
        },
        services=[e2e.Service("W3SVC", f"--record {SERVICE_RECORD}"),
                  e2e.Service("TevraDocsImpersonation", program="tevra_impersonation_service.exe", started=True),
                  e2e.Service("TevraDocsManagement", f"--setting PRODUCT_ROOT_D={PANEL}",
                              program="tevra_mgmt_service.exe", started=True)])


class DocsExamples(e2e.InstallTestCase):
    def assert_ran(self, result, rows, run):
        self.assertEqual(result.exit_code, 0, "\n".join(result.module_lines()))
        lines = result.module_lines()
        for row in rows:
            finished = lines.count(f"Action '{row.text}' finished successfully")
            # A group creates no action.
            expected = int(RUNS[row.condition][run] and row.action_type != "GroupAction")
            with self.subTest(line=row.line, run=run):
                self.assertEqual(finished, expected, f"{row.action_type} {row.parameters}")

    def test_every_example_row_runs_where_its_condition_lets_it(self):
        rows = example_rows(PAGE)
        unknown = {r.condition for r in rows} - set(RUNS)
        self.assertFalse(unknown, "conditions of the examples this test has no expectation for")
        built = package(rows)
        prefix = self.new_prefix()
        self.assert_ran(prefix.install(built, PROPERTIES), rows, 0)
        self.assertEqual(prefix.registry_value(FLAG_KEY, "Flag", view=32).value, 1)
        self.assertEqual(prefix.read_bytes(PANEL + r"\etc\site.conf"), b"root C:\\Panel\\\r\nunix C:/Panel/\r\n")
        self.assertEqual(prefix.read_bytes(r"C:\php\php.ini"),
                         b"[PHP]\r\nextension=php_curl.dll\r\n;extension=php_old.dll\r\n")
        self.assertEqual(prefix.read_bytes(r"C:\web\server.conf"),
                         b"Listen 8443\r\n#LoadModule old_module modules/old.so\r\n")
        self.assertIn(b'secret "ZXhhbXBsZQ==";', prefix.read_bytes(r"C:\dns\etc\rndc.conf"))

        self.assert_ran(prefix.repair(built, PROPERTIES), rows, 1)
        # The data folder went through its backup and came back whole; the backup is gone.
        self.assertEqual(prefix.read_bytes(PANEL + r"\data\mail\queue.txt"), b"queue\r\n")
        self.assertEqual(prefix.read_bytes(PANEL + r"\data\accounts.db"), b"accounts\r\n")
        self.assertFalse(prefix.host_path(PANEL + r"\data_upgrade.bak").exists())
        # Each run starts the service and restarts it; the repair's stop finds it stopped (the
        # first run's Wine session ended with it).
        events = prefix.read_bytes(SERVICE_RECORD).decode().split("\r\n")
        self.assertEqual(events, ["start W3SVC", "stop W3SVC", "start W3SVC"] * 2 + [""])

        # The rows of a repair work without the data folder too: its backup and restore only warn.
        for name in ("mail\\queue.txt", "accounts.db"):
            prefix.host_path(PANEL + "\\data\\" + name).unlink()
        prefix.host_path(PANEL + r"\data\mail").rmdir()
        prefix.host_path(PANEL + r"\data").rmdir()
        without_data = prefix.repair(built, PROPERTIES)
        self.assertEqual(without_data.exit_code, 0, "\n".join(without_data.module_lines()))
        warned = [line for line in without_data.module_lines() if "Non-critical action 'Backing up the data'" in line]
        self.assertTrue(warned, "\n".join(without_data.module_lines()))

        # Properties given on the command line are not kept: the uninstall gets them again.
        self.assert_ran(prefix.uninstall(built, PROPERTIES), rows, 2)
        self.assertEqual(prefix.registry_value(FLAG_KEY, "Flag", view=32).value, 0)


if __name__ == "__main__":
    unittest.main()
