"""The crash-dump folder in a real install: the custom-action host unloads the module, which
trims the folder to the newest dumps and leaves everything that is not a dump alone."""

import os
import time
import unittest

import tevra_e2e as e2e

CONFIG = r"HKLM\SOFTWARE\Tevra\KDX Config\Config"
ROOT = r"C:\Tevra"
DUMPS = ROOT + r"\etc\crashdumps"

PACKAGE = e2e.Package(
    properties={"GET_PASSWORD_PROPERTY": "DB_PASSWORD"},
    schedule=(e2e.GET_PASSWORD,),
    registry=[e2e.RegistryEntry(CONFIG, "PRODUCT_ROOT_D", ROOT, view=32)],
)


class CrashDumpFolder(e2e.InstallTestCase):
    def test_unload_keeps_the_ten_newest_dumps(self):
        prefix = self.new_prefix()
        folder = prefix.host_path(DUMPS)
        folder.mkdir(parents=True)
        newest = time.time() - 86400

        def written(path, hours_older):
            os.utime(path, (newest - hours_older * 3600,) * 2)

        # Names and ages unrelated, so that neither the names nor the listing order decide.
        ages = {f"msiexec202401{i + 1:02d}_120000.dmp": (i * 7) % 12 for i in range(12)}
        for name, age in ages.items():
            (folder / name).write_bytes(b"MDMP")
            written(folder / name, age)
        others = ["msiexec20230101_120000.zip", "notes.txt", "x.dmp"]
        for name in others[:2]:
            (folder / name).write_bytes(b"kept")
            written(folder / name, 100)
        (folder / "x.dmp").mkdir()
        written(folder / "x.dmp", -1)

        result = prefix.install(PACKAGE)
        self.assertEqual(result.exit_code, 0, result.module_lines())
        kept = sorted([name for name, age in ages.items() if age < 10] + others)
        self.assertEqual(sorted(p.name for p in folder.iterdir()), kept)


if __name__ == "__main__":
    unittest.main()
