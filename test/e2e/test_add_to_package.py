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
        self.lines = e2e.custom_table_idt(rows).split("\r\n")

    def wixl(self, inside: str = "") -> Path:
        (self.folder / "product.wxs").write_text(PRODUCT % inside, encoding="utf-8")
        subprocess.run(["wixl", "-I", str(WIX), "-o", "package.msi", "product.wxs"], cwd=self.folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return self.folder / "package.msi"

    def tool(self, *args):
        return subprocess.run([str(TOOL), *map(str, args)], stdin=subprocess.DEVNULL, capture_output=True, text=True)

    def package(self, codepage: int = 0, manufacturer: str = "Tevra") -> Path:
        """The author's package with that database codepage and Manufacturer property."""
        msi = self.wixl()
        (self.folder / "_ForceCodepage.idt").write_text(f"\r\n\r\n{codepage}\t_ForceCodepage\r\n", newline="")
        subprocess.run(["msibuild", str(msi), "-i", "_ForceCodepage.idt", "-q",
                        f"UPDATE `Property` SET `Value` = '{manufacturer}' WHERE `Property` = 'Manufacturer'"],
                       cwd=self.folder, check=True)
        return msi

    def table_file(self, name: str, content) -> Path:
        path = self.folder / name
        path.write_bytes(content if isinstance(content, bytes) else content.encode("utf-8"))
        return path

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
        self.assertIn("start again from the package as it was built, without the module", again.stderr)

    def test_hides_the_lists_and_the_generated_password_after_the_authors_own_entries(self):
        seven = ["Action_OnStageNormal", "Action_OnStagePrecommit", "Action_OnStagePostinstall",
                 "Action_OnStagePreinstall", "OnStageNormal", "OnStagePrecommit", "CustomActionData"]
        cases = [
            ("", seven),
            ("<Property Id='MsiHiddenProperties' Value='AUTHOR_PW;OnStageNormal'/>",
             ["AUTHOR_PW", "OnStageNormal"] + [name for name in seven if name != "OnStageNormal"]),
            ("<CustomAction Id='NameTarget' Property='GET_PASSWORD_PROPERTY' Value='DB_PASSWORD'/>"
             "<InstallExecuteSequence><Custom Action='NameTarget' Before='CostFinalize'/></InstallExecuteSequence>",
             seven + ["DB_PASSWORD"]),
            ("<Property Id='GET_PASSWORD_PROPERTY' Value='ADMIN_PW'/>", seven + ["ADMIN_PW"]),
            ("<CustomAction Id='NameTarget' Property='GET_PASSWORD_PROPERTY' Value='[OTHER]'/>", seven),
        ]
        for inside, hidden in cases:
            with self.subTest(inside):
                msi = self.wixl(inside)
                done = self.tool(msi, e2e.environment().dll, self.table)
                self.assertEqual(done.returncode, 0, done.stderr)
                properties = {row[0]: row[1] for row in e2e.msi_table(msi, "Property")[1]}
                self.assertEqual(properties["MsiHiddenProperties"].split(";"), hidden)
                # The actions that carry a list keep their hidden target.
                types = {row[0]: int(row[1]) for row in e2e.msi_table(msi, "CustomAction")[1]}
                self.assertTrue(types["OnStageNormal"] & 8192 and types["OnStagePrecommit"] & 8192)

    def test_table_files_msibuild_would_misread_are_refused(self):
        lines = self.lines  # three header lines, two rows, the empty rest after the last line break

        def edited(number: int, line: str) -> str:
            return "\r\n".join(lines[:number - 1] + [line] + lines[number:])

        word_order = lines[4].split("\t")
        word_order[6] = "two"
        cases = [
            ("row short of fields", edited(4, "Row1\tnormal\t1\tCmd"),
             "line 4 has 4 fields where the column line has 8"),
            ("row with a field too many", edited(5, lines[4] + "\tx"), "line 5 has 9 fields"),
            ("type line short", edited(2, "s72\tS32"), "line 2 has 2 fields"),
            ("word in an integer column", edited(5, "\t".join(word_order)),
             "line 5: Order is an integer column, not 'two'"),
            # msibuild refuses the first and stores the other two as a null.
            ("Order beyond a four-byte column", edited(5, "\t".join(word_order[:6] + ["4294967296", "0"])),
             "line 5: Order is an I4 column, which holds -2147483647 to 2147483647, not 4294967296"),
            ("Order one beyond a four-byte column", edited(5, "\t".join(word_order[:6] + ["2147483648", "0"])),
             "line 5: Order is an I4 column, which holds -2147483647 to 2147483647, not 2147483648"),
            ("Critical at a two-byte column's null", edited(5, "\t".join(word_order[:6] + ["2", "-32768"])),
             "line 5: Critical is an I2 column, which holds -32767 to 32767, not -32768"),
            ("no header", "Id\tStage\r\n", "has no header"),
            ("another table", edited(3, "Other\tId"), "line 3 names the table 'Other', not TevraCustomActions"),
            ("not UTF-8", edited(5, "Row2\tpostinstall\t1\tCmd\techo\tcaf\u00e9\t2\t0").encode("cp1252"),
             "is not UTF-8 text"),
        ]
        msi = self.wixl()
        before = msi.read_bytes()
        for name, content, message in cases:
            with self.subTest(name):
                done = self.tool(msi, e2e.environment().dll, self.table_file("bad.idt", content))
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(f"add-to-package: bad.idt {message}", done.stderr)
                self.assertEqual(msi.read_bytes(), before)

    def test_blank_lines_and_line_ends_are_read_as_msibuild_reads_them(self):
        lines = self.lines
        expected = [line.split("\t") for line in lines[3:5]]
        cases = [
            ("blank lines between and after the rows", "\r\n".join(lines[:4] + ["", lines[4], "", ""])),
            ("line feeds alone", "\n".join(lines)),
            ("no line break after the last row", "\r\n".join(lines[:5])),
            ("an editor's byte-order mark", "\ufeff" + "\r\n".join(lines)),
        ]
        for name, content in cases:
            with self.subTest(name):
                msi = self.wixl()
                done = self.tool(msi, e2e.environment().dll, self.table_file("layout.idt", content))
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(e2e.msi_table(msi, "TevraCustomActions")[1], expected)

    def test_a_failed_import_leaves_the_package_as_it_was_and_a_corrected_rerun_succeeds(self):
        # Two rows with one key pass the file's check; without the checker, msibuild refuses them
        # after the binary and the custom actions are in.
        lines = self.lines
        again = lines[3].replace("\ta\t", "\tagain\t")
        duplicate = self.table_file("duplicate.idt", "\r\n".join(lines[:5] + [again, ""]))
        msi = self.wixl()
        before = msi.read_bytes()
        named = self.tool(msi, e2e.environment().dll, duplicate)
        self.assertEqual(named.returncode, 1)
        self.assertIn("row 'Row1', column key: the key is that of an earlier row", named.stderr)
        failed = self.tool("--no-check", msi, e2e.environment().dll, duplicate)
        self.assertEqual(failed.returncode, 1)
        self.assertIn("add-to-package: importing duplicate.idt failed: msibuild failed", failed.stderr)
        self.assertEqual(msi.read_bytes(), before)
        self.assertEqual(sorted(p.name for p in self.folder.iterdir() if p.name.startswith(".")), [])

        done = self.tool(msi, e2e.environment().dll, self.table)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(e2e.msi_table(msi, "TevraCustomActions")[1]), 2)

    def test_text_beyond_ascii_gets_a_codepage_that_holds_it(self):
        japanese = "\u65e5\u672c\u8a9e\u306e\u9032\u884c\u72b6\u6cc1"
        cases = [
            # package codepage, its Manufacturer, the ProgressText, the codepage afterwards
            (0, "Tevra", "caf\u00e9", 1252),
            (0, "Tevra", japanese, 932),
            (0, "Caf\u00e9", japanese, 936),
            (932, "Tevra", japanese, 932),
            (1251, "Tevra", "\u0423\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430", 1251),
        ]
        for codepage, manufacturer, text, after in cases:
            with self.subTest(codepage=codepage, manufacturer=manufacturer, text=text):
                msi = self.package(codepage, manufacturer)
                rows = [e2e.Row("normal", "Cmd", "cmd.exe /c echo a", text, 1, 1, "1")]
                table = self.table_file("text.idt", e2e.custom_table_idt(rows))
                done = self.tool(msi, e2e.environment().dll, table)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(e2e.wiring.package_codepage(msi), after)
                self.assertEqual([row[5] for row in e2e.msi_table(msi, "TevraCustomActions")[1]], [text])
                properties = dict(e2e.msi_table(msi, "Property")[1])
                self.assertEqual(properties["Manufacturer"], manufacturer)

    def test_text_no_codepage_of_the_package_holds_is_refused(self):
        japanese = "\u65e5\u672c\u8a9e"
        cases = [
            (1252, "Tevra", japanese, "the package's codepage 1252 cannot hold the characters \u65e5\u672c\u8a9e of "
                                      "text.idt: build the package with a codepage that holds them (932 does)"),
            (0, "\u00c5ngstr\u00f6m", japanese, "no Windows codepage holds all the text beyond ASCII of text.idt "
                                                  "and the package"),
            (0, "Tevra", japanese + " \u0639\u0631\u0628\u064a", "no Windows codepage holds"),
        ]
        for codepage, manufacturer, text, message in cases:
            with self.subTest(codepage=codepage, manufacturer=manufacturer, text=text):
                msi = self.package(codepage, manufacturer)
                before = msi.read_bytes()
                rows = [e2e.Row("normal", "Cmd", "cmd.exe /c echo a", text, 1, 1, "1")]
                done = self.tool(msi, e2e.environment().dll, self.table_file("text.idt", e2e.custom_table_idt(rows)))
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertEqual(msi.read_bytes(), before)

    def test_package_without_binary_and_custom_action_tables_installs(self):
        msi = self.wixl()
        subprocess.run(["msibuild", str(msi), "-q", "DROP TABLE `Binary`", "-q", "DROP TABLE `CustomAction`"], check=True)
        done = self.tool(msi, e2e.environment().dll, self.table)
        self.assertEqual(done.returncode, 0, done.stderr)
        with e2e.Prefix("add-to-package") as prefix:
            result = prefix.msiexec("/i", e2e._host_to_windows(msi))
            self.assertEqual(result.exit_code, 0, result.module_lines())
            self.assertEqual(prefix.registry_value(r"HKLM\SOFTWARE\TevraE2E", "A", view=32).value, 1)

    def own_actions(self, msi: Path, sequence: dict, standard: dict) -> None:
        """Adds the author's own property-setting actions at those sequence numbers, and the
        standard actions of standard at theirs."""
        queries = [f"INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('{a}', 51, 'P{a}', '1')"
                   for a in sequence]
        # None: a row without a number, which the installer never runs.
        queries += [f"INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('{a}', {n})"
                    if n is not None else f"INSERT INTO `InstallExecuteSequence` (`Action`) VALUES ('{a}')"
                    for a, n in {**sequence, **standard}.items()]
        if queries:
            subprocess.run(["msibuild", str(msi), *[arg for q in queries for arg in ("-q", q)]], check=True)

    def test_places_the_actions_in_the_free_numbers_next_to_their_anchors(self):
        cases = [
            # name, the package's own actions, standard actions added, numbers wanted
            ("nothing of the author's", {}, {},
             {"PrepareTevraCustomActions": 1001, "OnStagePreinstall": 1499, "SetOnStageNormal": 6596,
              "OnStagePrecommit": 6599, "OnStagePostinstall": 6601}),
            ("own action after CostFinalize", {"AuthorsStep": 1001}, {}, {"PrepareTevraCustomActions": 1002}),
            ("own actions after CostFinalize with a gap", {"AuthorsStep": 1001, "AuthorsNext": 1003}, {},
             {"PrepareTevraCustomActions": 1004}),
            ("own action before InstallFinalize", {"AuthorsLast": 6599}, {},
             {"SetOnStageNormal": 6595, "OnStagePrecommit": 6598}),
            ("own action after InstallFinalize", {"AuthorsAfter": 6601}, {}, {"OnStagePostinstall": 6602}),
            ("own action before InstallInitialize", {"AuthorsBefore": 1499}, {}, {"OnStagePreinstall": 1498}),
            ("own action without a number", {"AuthorsParked": None}, {}, {"PrepareTevraCustomActions": 1001}),
        ]
        for name, own, moved, wanted in cases:
            with self.subTest(name):
                msi = self.wixl()
                self.own_actions(msi, own, moved)
                done = self.tool(msi, e2e.environment().dll, self.table)
                self.assertEqual(done.returncode, 0, done.stderr)
                numbers = {row[0]: int(row[2]) if row[2] else None
                           for row in e2e.msi_table(msi, "InstallExecuteSequence")[1]}
                self.assertEqual({a: numbers[a] for a in wanted}, wanted)
                self.assertEqual({a: numbers[a] for a in own}, own)
                self.assertEqual(sorted(STAGE_ORDER, key=numbers.__getitem__), STAGE_ORDER)
                for action in wanted:
                    self.assertIn(f"  {numbers[action]} {action} (after ", done.stdout)

    def test_refuses_when_the_numbers_next_to_an_anchor_are_taken(self):
        cases = [
            ("a standard action right after CostFinalize", {}, {"MigrateFeatureStates": 1001}, "no room after CostFinalize"),
            ("own actions fill the numbers before InstallInitialize", {f"Own{n}": n for n in range(1401, 1500)}, {},
             "no room before InstallInitialize"),
        ]
        for name, own, moved, message in cases:
            with self.subTest(name):
                msi = self.wixl()
                self.own_actions(msi, own, moved)
                before = msi.read_bytes()
                done = self.tool(msi, e2e.environment().dll, self.table)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(message, done.stderr)
                self.assertEqual(msi.read_bytes(), before)

    def test_a_major_upgrade_runs_the_pre_installation_stage_before_the_old_product_goes(self):
        msi = self.wixl("<MajorUpgrade DowngradeErrorMessage='A newer version is installed.'/>")
        done = self.tool(msi, e2e.environment().dll, self.table)
        self.assertEqual(done.returncode, 0, done.stderr)
        numbers = {row[0]: int(row[2]) for row in e2e.msi_table(msi, "InstallExecuteSequence")[1]}
        order = ["CostFinalize", "PrepareTevraCustomActions", "OnStagePreinstall", "InstallValidate",
                 "RemoveExistingProducts", "InstallInitialize", "OnStageNormal", "InstallFinalize", "OnStagePostinstall"]
        self.assertEqual(sorted(order, key=numbers.__getitem__), order)

    def test_refuses_files_that_are_not_the_module(self):
        dll = e2e.environment().dll
        data = dll.read_bytes()
        header = int.from_bytes(data[0x3C:0x40], "little")
        x64 = data[:header + 4] + (0x8664).to_bytes(2, "little") + data[header + 6:]
        programs = e2e.environment().programs
        cases = [
            ("the table file", self.table.read_bytes(), "is not a Windows DLL: it does not start as a program file does"),
            ("a program", (programs / "msirun.exe").read_bytes(), "is a program, not a DLL"),
            ("another DLL", (programs / "TevraPrepareBench.dll").read_bytes(),
             "does not export OnStageNormal, OnStagePostinstall, OnStagePrecommit, OnStagePreinstall, "
             "PrepareTevraCustomActions, GetPassword: it is not the module"),
            ("a 64-bit DLL", x64, "is built for 64-bit x64, not 32-bit x86"),
            ("a DLL cut short", data[:1024], "is not a Windows DLL: its headers are cut short or broken"),
        ]
        msi = self.wixl()
        before = msi.read_bytes()
        for name, content, message in cases:
            with self.subTest(name):
                module = self.table_file("module.dll", content)
                done = self.tool(msi, module, self.table)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(f"add-to-package: module.dll {message}", done.stderr)
                self.assertEqual(msi.read_bytes(), before)

    def test_arguments_in_the_wrong_order_are_named(self):
        msi = self.wixl()
        dll = self.folder / "TevraCustomActions.dll"
        shutil.copy(e2e.environment().dll, dll)
        for order in ((dll, msi, self.table), (msi, self.table, dll), (self.table, dll, msi)):
            with self.subTest([p.name for p in order]):
                done = self.tool(*order)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn("the arguments are in the wrong order (", done.stderr)
                self.assertIn("package.msi is the package", done.stderr)
                self.assertIn("give PACKAGE.msi MODULE.dll TABLE.idt", done.stderr)

    def test_the_checker_judges_the_table_first(self):
        self.assertIsNotNone(e2e.wiring.checker(), "tevra-check is not built: build build-native or set TEVRA_CHECK")
        broken = [e2e.Row("normal", "Cmd", "cmd.exe /c echo a", "a", 1, 1, "NOT Installed AND"),
                  e2e.Row("normal", "StartStopService", "start,W3SVC", "b", 2, 1, "NOT Installed")]
        table = self.table_file("broken.idt", e2e.custom_table_idt(broken))
        msi = self.wixl()
        before = msi.read_bytes()
        refused = self.tool(msi, e2e.environment().dll, table)
        self.assertEqual(refused.returncode, 1, refused.stderr)
        self.assertIn("add-to-package: tevra-check refuses broken.idt:", refused.stderr)
        self.assertIn("row 'Row1', column Condition: the condition cannot be read at character 18", refused.stderr)
        self.assertIn("row 'Row2', column Parameters: the first piece \"start\" stops the service", refused.stderr)
        self.assertIn("give --no-check", refused.stderr)
        self.assertEqual(msi.read_bytes(), before)

        forced = self.tool("--no-check", msi, e2e.environment().dll, table)
        self.assertEqual(forced.returncode, 0, forced.stderr)
        self.assertEqual(len(e2e.msi_table(msi, "TevraCustomActions")[1]), 2)

        # Warnings alone do not refuse the table; they are shown.
        warned = self.tool(self.wixl(), e2e.environment().dll, self.table)
        self.assertEqual(warned.returncode, 0, warned.stderr)
        self.assertIn("warning: row 'Row1', column Condition:", warned.stderr)

    def test_usage_and_missing_files(self):
        self.assertEqual(self.tool(self.table).returncode, 2)
        usage = self.tool("--help")
        self.assertEqual(usage.returncode, 0)
        self.assertIn("usage: add-to-package [--no-check] PACKAGE.msi", usage.stdout)
        missing = self.tool(self.folder / "none.msi", e2e.environment().dll, self.table)
        self.assertEqual(missing.returncode, 1)
        self.assertIn("add-to-package:", missing.stderr)

    def test_a_crashed_step_names_its_signal(self):
        with self.assertRaisesRegex(RuntimeError, r"^sh crashed \(SIGSEGV\)"):
            e2e.wiring.run(["sh", "-c", "kill -SEGV $$"])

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
        properties = {row[0]: row[1] for row in e2e.msi_table(msi, "Property")[1]}
        self.assertEqual(properties["MsiHiddenProperties"], ";".join(e2e.wiring.HIDDEN_PROPERTIES))


if __name__ == "__main__":
    unittest.main()
