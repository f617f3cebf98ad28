"""tools/add-to-package on a package that knows nothing of the module, and the WiX includes
for authors, compiled by wixl as far as it can."""

import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import tevra_e2e as e2e

ROOT = Path(__file__).resolve().parents[2]
TOOL = ROOT / "tools" / "add-to-package"
WIX = ROOT / "docs" / "wix"

# The author's own package: one binary of its own, no custom action.
PRODUCT = """<?xml version='1.0' encoding='utf-8'?>
<Wix xmlns='http://schemas.microsoft.com/wix/2006/wi'>
 <Product Id='{6F1D2C3B-4A5E-4F60-8172-93A4B5C6D7E8}' Name='Author' Language='1033' Version='1.0.0'
          Manufacturer='Tevra' UpgradeCode='{6F1D2C3B-4A5E-4F60-8172-93A4B5C6D7E9}'>
  <Package InstallerVersion='500' Compressed='yes' InstallScope='perMachine'/>
  <Directory Id='TARGETDIR' Name='SourceDir'/>
  <Feature Id='Main' Level='1'/>
  <Binary Id='AuthorsOwn' SourceFile='own.bin'/>
  %s
 </Product>
</Wix>
"""
STAGE_ORDER = ["CostFinalize", "PrepareTevraCustomActions", "OnStagePreinstall", "InstallInitialize",
               "SetOnStageNormal", "OnStageNormal", "SetOnStagePrecommit", "OnStagePrecommit", "InstallFinalize",
               "OnStagePostinstall"]


class AddToPackage(unittest.TestCase):
    def setUp(self):
        # On a fresh build the Wine root exists only once the first prefix is made.
        e2e.environment().wine_root.mkdir(parents=True, exist_ok=True)
        self.folder = Path(tempfile.mkdtemp(prefix="add-to-package-", dir=e2e.environment().wine_root))
        self.addCleanup(shutil.rmtree, self.folder)
        (self.folder / "own.bin").write_bytes(b"the author's binary\0\1\2")
        self.table = self.folder / "table.idt"
        rows = [e2e.Row("normal", "WriteRegistryDWORD", r"LM,SOFTWARE\TevraE2E,A,1", "a", 1, 1, "1"),
                e2e.Row("postinstall", "Cmd", "cmd.exe /c echo b", "b", 2, 0, "1")]
        self.table.write_text(e2e.custom_table_idt(rows), encoding="utf-8", newline="")

    def wixl(self, inside: str = "") -> Path:
        (self.folder / "product.wxs").write_text(PRODUCT % inside, encoding="utf-8")
        subprocess.run(["wixl", "-I", str(WIX), "-o", "package.msi", "product.wxs"], cwd=self.folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return self.folder / "package.msi"

    def tool(self, *args):
        return subprocess.run([str(TOOL), *map(str, args)], stdin=subprocess.DEVNULL, capture_output=True, text=True)

    def test_adds_binary_table_actions_and_stage_path(self):
        msi = self.wixl()
        done = self.tool(msi, e2e.environment().dll, self.table)
        self.assertEqual(done.returncode, 0, done.stderr)

        actions = {row[0]: (int(row[1]), row[2], row[3]) for row in e2e.msi_table(msi, "CustomAction")[1]}
        self.assertEqual(actions, {
            "PrepareTevraCustomActions": (1, "TevraCA", "PrepareTevraCustomActions"),
            "OnStagePreinstall": (1, "TevraCA", "OnStagePreinstall"),
            "SetOnStageNormal": (51, "OnStageNormal", "[Action_OnStageNormal]"),
            "OnStageNormal": (1 + 1024 + 2048 + 8192, "TevraCA", "OnStageNormal"),
            "SetOnStagePrecommit": (51, "OnStagePrecommit", "[Action_OnStagePrecommit]"),
            "OnStagePrecommit": (1 + 512 + 1024 + 2048 + 8192, "TevraCA", "OnStagePrecommit"),
            "OnStagePostinstall": (1, "TevraCA", "OnStagePostinstall"),
        })
        numbers = {row[0]: int(row[2]) for row in e2e.msi_table(msi, "InstallExecuteSequence")[1]}
        self.assertEqual(sorted(STAGE_ORDER, key=numbers.__getitem__), STAGE_ORDER)
        self.assertEqual(numbers["SetOnStageNormal"] + 1, numbers["OnStageNormal"])
        self.assertEqual(len(e2e.msi_table(msi, "TevraCustomActions")[1]), 2)

        self.assertEqual(sorted(row[0] for row in e2e.msi_table(msi, "Binary", cwd=self.folder)[1]), ["AuthorsOwn", "TevraCA"])
        for stream, source in (("Binary.AuthorsOwn", self.folder / "own.bin"), ("Binary.TevraCA", e2e.environment().dll)):
            data = subprocess.run(["msiinfo", "extract", str(msi), stream], capture_output=True, check=True).stdout
            self.assertEqual(data, source.read_bytes(), stream)

        again = self.tool(msi, e2e.environment().dll, self.table)
        self.assertEqual(again.returncode, 1)
        self.assertIn("already has the custom actions OnStageNormal, OnStagePostinstall", again.stderr)

    def test_package_without_binary_and_custom_action_tables_installs(self):
        msi = self.wixl()
        subprocess.run(["msibuild", str(msi), "-q", "DROP TABLE `Binary`", "-q", "DROP TABLE `CustomAction`"], check=True)
        done = self.tool(msi, e2e.environment().dll, self.table)
        self.assertEqual(done.returncode, 0, done.stderr)
        with e2e.Prefix("add-to-package") as prefix:
            result = prefix.msiexec("/i", e2e._host_to_windows(msi))
            self.assertEqual(result.exit_code, 0, result.module_lines())
            self.assertEqual(prefix.registry_value(r"HKLM\SOFTWARE\TevraE2E", "A", view=32).value, 1)

    def test_usage_and_missing_files(self):
        self.assertEqual(self.tool(self.table).returncode, 2)
        missing = self.tool(self.folder / "none.msi", e2e.environment().dll, self.table)
        self.assertEqual(missing.returncode, 1)
        self.assertIn("add-to-package:", missing.stderr)

    def test_wix_includes_compile_with_wixl_and_match_the_tool(self):
        # wixl knows no CustomTable (TevraTable.wxi), writes immediate types for commit actions and
        # does not order actions placed next to custom actions: only the rows themselves are compared.
        shutil.copy(e2e.environment().dll, self.folder / "TevraCustomActions.dll")
        msi = self.wixl("<?include TevraCustomActions.wxi ?>"
                        "<InstallExecuteSequence><?include TevraSequence.wxi ?></InstallExecuteSequence>")
        compiled = {row[0]: (row[2], row[3]) for row in e2e.msi_table(msi, "CustomAction")[1]}
        wanted = {action: (source, target) for action, (_, source, target) in e2e.wiring.custom_actions(e2e.STAGE_PATH).items()}
        self.assertEqual(compiled, wanted)
        sequenced = {row[0] for row in e2e.msi_table(msi, "InstallExecuteSequence")[1]}
        self.assertLessEqual(set(wanted), sequenced)
        self.assertIn("TevraCA", {row[0] for row in e2e.msi_table(msi, "Binary", cwd=self.folder)[1]})


if __name__ == "__main__":
    unittest.main()
