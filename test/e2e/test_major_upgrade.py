r"""A real major upgrade, v1 → v2 made the WiX way (<MajorUpgrade/>: RemoveExistingProducts
right after InstallValidate): v2 backs up the data folder with the reference's rows before the
old product is removed, and restores it once v2's files are in."""

import sys
import unittest
from pathlib import Path

import tevra_e2e as e2e

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from docs_examples import example_rows  # noqa: E402

PAGE = Path(__file__).resolve().parents[2] / "docs" / "actions.md"
DATA = r"C:\Program Files (x86)\TevraE2E\data"
KEY = r"SOFTWARE\TevraE2E\Upgrade"
UPGRADE = "<MajorUpgrade DowngradeErrorMessage='A newer version is installed.'/>"


def flag(name: str, condition: str, order: int) -> e2e.Row:
    return e2e.Row("normal", "WriteRegistryDWORD", rf"LM,{KEY},{name},1", f"Flag {name}", order, 0, condition)


def packages():
    # The reference's rows that keep the data folder across an upgrade, as the reference writes them.
    keep = [e2e.Row(r.stage, r.action_type, r.parameters, r.text, int(r.order), int(r.critical), r.condition)
            for r in example_rows(PAGE) if r.action_type in ("BackupFolder", "RestoreFolder")]
    v1 = e2e.Package(
        name="Tevra Upgrade", version="1.0.0", wix=UPGRADE, files={r"data\settings.txt": "v1 settings\r\n"},
        rows=[flag("V1Installed", "NOT Installed", 1),
              # The old package's uninstall inside the upgrade runs its own rows (Wine sets no
              # UPGRADINGPRODUCTCODE there).
              flag("V1RemovedByUpgrade", 'REMOVE~="ALL"', 2)])
    v2 = e2e.Package(
        name="Tevra Upgrade", version="2.0.0", wix=UPGRADE, upgrade_code=v1.upgrade_code,
        files={r"data\settings.txt": "v2 default settings\r\n", r"bin\version.txt": "2\r\n"},
        rows=[*keep, flag("V2SawUpgrade", "WIX_UPGRADE_DETECTED", 3), flag("V2SawInstalled", "Installed", 4)])
    return v1, v2


class MajorUpgrade(e2e.InstallTestCase):
    def test_v2_keeps_the_data_of_v1_across_the_removal_of_v1(self):
        v1, v2 = packages()
        self.assertEqual([r.action_type for r in v2.rows[:2]], ["BackupFolder", "RestoreFolder"])
        prefix = self.new_prefix()
        first = prefix.install(v1)
        self.assertEqual(first.exit_code, 0, "\n".join(first.module_lines()))
        # What the panel's users changed and added since.
        prefix.write_file(DATA + r"\settings.txt", "the user's settings\r\n")
        prefix.write_file(DATA + r"\mail\queue.txt", "queue\r\n")

        upgrade = prefix.install(v2)
        lines = upgrade.module_lines()
        self.assertEqual(upgrade.exit_code, 0, "\n".join(lines))
        for text in ("Backing up the data", "Restoring the data"):
            self.assertIn(f"Action '{text}' finished successfully", lines)
        backed_up = upgrade.log.index("Action 'Backing up the data' finished successfully")
        self.assertLess(backed_up, upgrade.log.index("RemoveExistingProducts"), "the backup ran after the removal")
        self.assertEqual(prefix.read_bytes(DATA + r"\settings.txt"), b"the user's settings\r\n")
        self.assertEqual(prefix.read_bytes(DATA + r"\mail\queue.txt"), b"queue\r\n")
        self.assertFalse(prefix.host_path(DATA + "_upgrade.bak").exists())
        self.assertEqual(prefix.read_bytes(r"C:\Program Files (x86)\TevraE2E\bin\version.txt"), b"2\r\n")

        values = {name: prefix.registry_value("HKLM\\" + KEY, name, view=32)
                  for name in ("V1Installed", "V1RemovedByUpgrade", "V2SawUpgrade", "V2SawInstalled")}
        self.assertEqual({name: value and value.value for name, value in values.items()},
                         {"V1Installed": 1, "V1RemovedByUpgrade": 1, "V2SawUpgrade": 1, "V2SawInstalled": None})


if __name__ == "__main__":
    unittest.main()
