"""The install harness itself: the packages it builds, what it reads back, full exit codes."""

import os
import shutil
import tempfile
import unittest
from pathlib import Path

import tevra_e2e as e2e

# A verbose log of Wine's msiexec, cut down: the client's INSTALL holds the server's,
# a deferred action runs nested inside InstallFinalize, a property value spans lines
# with its own CR LF, an action writes a line that looks like a property.
LOG = (
    "=== Logging started: 12/18/2026  1:25:29 ===\n"
    "Action start 1:25:29: INSTALL.\n"
    "Action start 1:25:29: INSTALL.\n"
    "Action start 1:25:29: OnStageNormal.\n"
    "Action ended 1:25:29: OnStageNormal. Return value 1.\n"
    "Action start 1:25:29: OnStagePreinstall.\n"
    "Property(S): DB_PASSWORD = not the dump\n"
    "Action ended 1:25:29: OnStagePreinstall. Return value 1.\n"
    "Action start 1:25:29: InstallFinalize.\n"
    "Action 1:25:29: OnStageNormal. \n"
    "Action start 1:25:29: OnStageNormal.\n"
    "normal one\r\n"
    "normal two\n"
    "Action ended 1:25:29: OnStageNormal. Return value 3.\n"
    "1: {11111111-2222-3333-4444-555555555555} \n"
    "Action ended 1:25:29: InstallFinalize. Return value 3.\n"
    "Action ended 1:25:29: INSTALL. Return value 3.\n"
    "Property(S): DB_PASSWORD = aB1cD2eF3gH4\n"
    "Property(S): Action_OnStageNormal = <list>\r\n"
    "  <action/>\r\n"
    "</list>\n"
    "Property(S): EMPTY = \n"
    "Property(S): LAST = a = b\n"
    "1: 2 2: 0 \n"
    "Action ended 1:25:29: INSTALL. Return value 3.\n"
)

# Lines as Wine writes its registry files.
REGISTRY_FILE = r'''WINE REGISTRY Version 2
;; All keys relative to REGISTRY\\Machine

#arch=win64

[Software\\Wow6432Node\\Tevra\\KDX Config\\Config] 1797600180
#time=1da5127ef2bd1b2
@="default"
"Debug"=dword:00000001
"PRODUCT_ROOT_D"="C:\\Tevra\\caf\xe9 \"x\"\t\033"
"Path"=str(2):"%ProgramFiles%\\Tevra"
"List"=str(7):"one\0two\0"
"Blob"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\
  16,17,ff
"Big"=hex(b):ff,00,00,00,01,00,00,00

[Software\\Tevra\\KDX Config\\Config] 1797600180
"Debug"=dword:00000000
'''

CONFIG = r"HKLM\Software\Tevra\KDX Config\Config"
KEY = r"HKLM\Software\TevraE2E"


class BuiltPackage(unittest.TestCase):
    def build(self, package):
        folder = Path(tempfile.mkdtemp(prefix="package-", dir=e2e.environment().wine_root))
        self.addCleanup(shutil.rmtree, folder)
        return e2e.build_package(package, e2e.environment().dll, folder)

    def test_stage_path_gets_its_types_and_order(self):
        msi = self.build(e2e.Package(schedule=(e2e.GET_PASSWORD,) + e2e.STAGE_PATH))
        _, actions = e2e.msi_table(msi, "CustomAction")
        self.assertEqual({row[0]: (int(row[1]), row[2], row[3]) for row in actions}, {
            "GetPassword": (1, "TevraCA", "GetPassword"),
            "PrepareTevraCustomActions": (1, "TevraCA", "PrepareTevraCustomActions"),
            "OnStagePreinstall": (1, "TevraCA", "OnStagePreinstall"),
            "SetOnStageNormal": (51, "OnStageNormal", "[Action_OnStageNormal]"),
            "OnStageNormal": (1 + 1024 + 2048 + 8192, "TevraCA", "OnStageNormal"),
            "SetOnStagePrecommit": (51, "OnStagePrecommit", "[Action_OnStagePrecommit]"),
            "OnStagePrecommit": (1 + 512 + 1024 + 2048 + 8192, "TevraCA", "OnStagePrecommit"),
            "OnStagePostinstall": (1, "TevraCA", "OnStagePostinstall"),
        })
        _, sequence = e2e.msi_table(msi, "InstallExecuteSequence")
        numbers = {row[0]: int(row[2]) for row in sequence}
        expected = ["CostFinalize", "GetPassword", "PrepareTevraCustomActions", "InstallValidate",
                    "OnStagePreinstall", "InstallInitialize", "SetOnStageNormal", "OnStageNormal",
                    "SetOnStagePrecommit", "OnStagePrecommit", "InstallFinalize", "OnStagePostinstall"]
        self.assertEqual(sorted(expected, key=numbers.__getitem__), expected)
        self.assertEqual(numbers["SetOnStageNormal"] + 1, numbers["OnStageNormal"])

    def test_custom_table_keeps_nulls_and_sorts_order_as_numbers(self):
        rows = [e2e.Row("normal", "CmdAction", "a,b", "text", 20, 1, "1"),
                e2e.Row("normal", None, None, None, 10, None),
                e2e.Row("postinstall", "CmdAction", "caf\u00e9", "", 9, 0)]
        msi = self.build(e2e.Package(rows=rows, schedule=()))
        types, table = e2e.msi_table(msi, "TevraCustomActions")
        self.assertEqual(types[-2:], ["I4", "I2"])
        self.assertEqual(table, [
            ["Row1", "normal", "1", "CmdAction", "a,b", "text", "20", "1"],
            ["Row2", "normal", "", "", "", "", "10", ""],
            ["Row3", "postinstall", "", "CmdAction", "caf\u00e9", "", "9", "0"],
        ])

    def test_schedule_errors_are_reported_before_building(self):
        cases = [
            (dict(export="OnStageNormal", kind="deferred"), "exactly one"),
            (dict(export="OnStageNormal", after="A", before="B"), "exactly one"),
            (dict(export="Missing", after="CostFinalize"), "not an export"),
            (dict(export="GetPassword", after="CostFinalize", data="[X]"), "CustomActionData"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments), self.assertRaisesRegex(ValueError, message):
                e2e.Scheduled(**arguments)
        with self.assertRaisesRegex(ValueError, "unknown anchors"):
            self.build(e2e.Package(schedule=(e2e.Scheduled("GetPassword", after="NoSuchAction"),)))


class LogReading(unittest.TestCase):
    def test_blocks_keep_nested_actions_apart(self):
        blocks = [(b.name, b.parent, b.lines, b.return_value) for b in e2e.action_blocks(LOG)]
        self.assertEqual(blocks[2:], [
            ("OnStageNormal", "INSTALL", [], 1),
            ("OnStagePreinstall", "INSTALL", ["Property(S): DB_PASSWORD = not the dump"], 1),
            ("InstallFinalize", "INSTALL", ["Action 1:25:29: OnStageNormal. ",
                                            "1: {11111111-2222-3333-4444-555555555555} "], 3),
            ("OnStageNormal", "InstallFinalize", ["normal one", "normal two"], 3),
        ])
        self.assertEqual([(name, parent, value) for name, parent, _, value in blocks[:2]],
                         [("INSTALL", None, 3), ("INSTALL", "INSTALL", 3)])

    def test_property_dump_keeps_values_exact(self):
        self.assertEqual(e2e.property_dump(LOG), {
            "DB_PASSWORD": "aB1cD2eF3gH4",
            "Action_OnStageNormal": "<list>\r\n  <action/>\r\n</list>",
            "EMPTY": "",
            "LAST": "a = b",
        })

    def test_module_lines_leave_out_the_property_dump(self):
        result = e2e.Result(0, LOG, None, frozenset({"OnStageNormal", "OnStagePreinstall"}))
        self.assertEqual(result.module_lines(),
                         ["Property(S): DB_PASSWORD = not the dump", "normal one", "normal two"])

    def test_log_decodes_as_windows_ansi(self):
        self.assertEqual(e2e.decode_log(b"caf\xe9 \x80 \x81\x8d\r\n"), "caf\u00e9 \u20ac \x81\x8d\r\n")


class RegistryFiles(unittest.TestCase):
    def prefix(self, system_reg=""):
        folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, folder)
        (folder / "system.reg").write_text(system_reg)
        (folder / "user.reg").write_text("WINE REGISTRY Version 2\n")
        return folder

    def test_values_as_wine_writes_them(self):
        prefix = self.prefix(REGISTRY_FILE)
        cases = [
            ("", 32, "REG_SZ", "default"),
            ("debug", 32, "REG_DWORD", 1),
            ("Debug", 64, "REG_DWORD", 0),
            ("PRODUCT_ROOT_D", 32, "REG_SZ", 'C:\\Tevra\\caf\u00e9 "x"\t\x1b'),
            ("Path", 32, "REG_EXPAND_SZ", "%ProgramFiles%\\Tevra"),
            ("List", 32, "REG_MULTI_SZ", ["one", "two"]),
            ("Blob", 32, "REG_BINARY", bytes(range(0x18)) + b"\xff"),
            ("Big", 32, "REG_QWORD", 0x1000000ff),
        ]
        for name, view, kind, value in cases:
            with self.subTest(name=name, view=view):
                self.assertEqual(e2e.registry_value(prefix, CONFIG, name, view=view), e2e.RegistryValue(kind, value))
        self.assertIsNone(e2e.registry_value(prefix, CONFIG, "Path", view=64))
        self.assertIsNone(e2e.registry_value(prefix, r"HKLM\Software\Missing", "x", view=32))

    def test_written_values_read_back(self):
        prefix = self.prefix()
        entries = [
            e2e.RegistryEntry(CONFIG, "Text", 'a\\b "c" [d] \u00e9\u4e2d\n7', 32),
            e2e.RegistryEntry(CONFIG, 'odd "name"', 0xFFFFFFFF, 32),
            e2e.RegistryEntry(CONFIG, "", "default", 64),
            e2e.RegistryEntry(CONFIG, "List", ["x", "y z"], 32),
            e2e.RegistryEntry(CONFIG, "Blob", b"\x00\x10\xff", 64),
            e2e.RegistryEntry(CONFIG, "Env", "%TEMP%", 32, "REG_EXPAND_SZ"),
            e2e.RegistryEntry(CONFIG, "Big", 2 ** 40, 32, "REG_QWORD"),
            e2e.RegistryEntry(r"HKCU\Software\Tevra [x]", "User", "u", 32),
        ]
        for entry in entries:
            e2e.set_registry_value(prefix, entry)
        for entry in entries:
            with self.subTest(entry=entry):
                found = e2e.registry_value(prefix, entry.key, entry.name, view=entry.view)
                self.assertEqual(found.value, entry.value)
        self.assertIsNone(e2e.registry_value(prefix, CONFIG, "Text", view=64))

    def test_unsupported_keys_are_refused(self):
        for key, view in [(r"HKCR\x", 32), (r"HKLM\Software\Classes\CLSID", 32), (CONFIG, 16)]:
            with self.subTest(key=key, view=view), self.assertRaises(ValueError):
                e2e.registry_value(self.prefix(), key, "x", view=view)


class PrefixClone(unittest.TestCase):
    def test_binaries_are_linked_and_the_rest_copied(self):
        root = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, root)
        template, clone = root / "template", root / "clone"
        files = {"drive_c/windows/system32/kernel32.dll": "MZ", "drive_c/windows/syswow64/msiexec.EXE": "MZ",
                 "drive_c/windows/system32/drivers/etc/hosts": "127.0.0.1 localhost", "system.reg": "WINE"}
        for name, text in files.items():
            (template / name).parent.mkdir(parents=True, exist_ok=True)
            (template / name).write_text(text)
        (template / "dosdevices").mkdir()
        os.symlink("../drive_c", template / "dosdevices" / "c:")
        (template / "drive_c/users/root").mkdir(parents=True)
        os.symlink(root, template / "drive_c/users/root/Desktop")

        linked = e2e.clone_prefix(template, clone)

        self.assertEqual(set(linked), {clone / "drive_c/windows/syswow64/msiexec.EXE",
                                       clone / "drive_c/windows/system32/kernel32.dll"})
        for name, text in files.items():
            with self.subTest(name):
                self.assertEqual((clone / name).read_text(), text)
                self.assertEqual(os.path.samefile(clone / name, template / name), clone / name in linked)
        self.assertEqual(os.readlink(clone / "dosdevices" / "c:"), "../drive_c")
        desktop = clone / "drive_c/users/root/Desktop"
        self.assertTrue(desktop.is_dir() and not desktop.is_symlink())


# Installs without the module: a launch condition fails the install, ScheduleReboot asks for a restart.
PLAIN = e2e.Package(
    schedule=(),
    files={"sub/data.bin": bytes(range(256)), "top.txt": "top"},
    registry=[e2e.RegistryEntry(KEY, "Preset", "32-bit view", 32), e2e.RegistryEntry(KEY, "Preset", "64-bit view", 64)],
    wix="""<Property Id='PRESET'><RegistrySearch Id='Preset' Root='HKLM' Key='Software\\TevraE2E' Name='Preset'
                                                 Type='raw'/></Property>
           <DirectoryRef Id='INSTALLDIR'><Component Id='Registry' Guid='{0C9E3A2E-5D5B-4E43-9F2A-8E8A3F0B7C11}'>
             <RegistryValue Root='HKLM' Key='Software\\TevraE2E' Name='Written' Type='string' Value='by the package'
                            KeyPath='yes'/>
           </Component></DirectoryRef>
           <Feature Id='Registry' Level='1'><ComponentRef Id='Registry'/></Feature>
           <Condition Message='failing on purpose'>NOT FAIL</Condition>""",
    sequence_wix="<ScheduleReboot After='InstallFinalize'>REBOOT</ScheduleReboot>")


class Installs(e2e.InstallTestCase):
    def test_exit_codes_come_in_full(self):
        for properties, code in [({"FAIL": "1"}, 1603), ({"REBOOT": "1"}, 3010)]:
            with self.subTest(properties):
                self.assertEqual(self.install(PLAIN, properties).exit_code, code)

    def test_files_and_both_registry_views(self):
        result = self.install(PLAIN)
        prefix = result.prefix
        self.assertEqual(result.exit_code, 0)
        self.assertEqual(prefix.read_bytes(r"C:\Program Files (x86)\TevraE2E\sub\data.bin"), bytes(range(256)))
        self.assertEqual(prefix.read_bytes(r"C:\Program Files (x86)\TevraE2E\top.txt"), b"top")
        # A 32-bit package sees the preset value of the 32-bit view and writes into that view.
        self.assertEqual(result.properties["PRESET"], "32-bit view")
        self.assertEqual(prefix.registry_value(KEY, "Written", view=32), e2e.RegistryValue("REG_SZ", "by the package"))
        self.assertIsNone(prefix.registry_value(KEY, "Written", view=64))
        folders = r"HKLM\Software\Microsoft\Windows\CurrentVersion"
        self.assertEqual(prefix.registry_value(folders, "ProgramFilesDir", view=32).value, r"C:\Program Files (x86)")
        self.assertEqual(prefix.registry_value(folders, "ProgramFilesDir", view=64).value, r"C:\Program Files")


    def test_repair_brings_back_a_removed_file(self):
        prefix = self.new_prefix()
        self.assertEqual(prefix.install(PLAIN).exit_code, 0)
        installed = prefix.host_path(r"C:\Program Files (x86)\TevraE2E\top.txt")
        installed.unlink()
        repaired = prefix.repair(PLAIN)
        self.assertEqual(repaired.exit_code, 0)
        self.assertEqual(repaired.properties.get("REINSTALL"), "ALL")
        self.assertEqual(installed.read_bytes(), b"top")


class StagePath(e2e.InstallTestCase):
    def test_every_stage_export_runs_once_in_its_phase(self):
        result = self.install(e2e.Package())
        self.assertEqual(result.exit_code, 0, result.module_lines())
        # Script actions are logged once when scheduled and once when they run.
        self.assertEqual([(b.name, b.parent, b.return_value) for b in result.blocks()], [
            ("PrepareTevraCustomActions", "INSTALL", 1),
            ("OnStagePreinstall", "INSTALL", 1),
            ("OnStageNormal", "INSTALL", 1),
            ("OnStagePrecommit", "INSTALL", 1),
            ("OnStageNormal", "InstallFinalize", 1),
            ("OnStagePrecommit", "InstallFinalize", 1),
            ("OnStagePostinstall", "INSTALL", 1),
        ])


if __name__ == "__main__":
    unittest.main()
