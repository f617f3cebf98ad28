"""CopyFile, BackupFolder and RestoreFolder in real installs, with a file held open by
another process of the prefix while msiexec runs."""

import os
import unittest

import tevra_e2e as e2e

SITE = {
    r"C:\site\index.html": b"<html>site</html>\r\n",
    r"C:\site\conf\app.ini": b"[App]\r\nport=80\r\n",
    r"C:\site\conf\deep\data.bin": bytes(range(256)),
    r"C:\site\locked.dll": b"MZ the library a service keeps loaded",
}


def row(action, parameters, order, critical=1):
    return e2e.Row("normal", action, parameters, f"{action} {order}", order, critical, "1")


def tree(prefix, folder):
    """Every file and folder below the folder: relative path -> bytes, None for a folder."""
    root = prefix.host_path(folder)
    found = {}
    for here, dirs, files in os.walk(root):
        for name in dirs:
            found[os.path.relpath(os.path.join(here, name), root)] = None
        for name in files:
            path = os.path.join(here, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def site_tree():
    found = {path[len("C:\\site\\"):].replace("\\", "/"): content for path, content in SITE.items()}
    found.update({"conf": None, "conf/deep": None, "empty": None})
    return found


class FileFolderActions(e2e.InstallTestCase):
    def site_prefix(self):
        prefix = self.new_prefix()
        for path, content in SITE.items():
            prefix.write_file(path, content)
        prefix.host_path(r"C:\site\empty").mkdir()
        return prefix

    def test_backup_replaces_the_older_one_and_restore_puts_it_back(self):
        prefix = self.site_prefix()
        prefix.write_file(r"C:\site_upgrade.bak\stale.txt", b"from an older backup")
        prefix.write_file(r"C:\new\added.txt", b"added between the backups")
        backups = prefix.install(e2e.Package(rows=[
            row("BackupFolder", r"C:\site", 1),
            row("CopyFile", r"C:\new\added.txt,C:\site\added.txt", 2),
            row("BackupFolder", r"C:\site", 3),
        ]))
        self.assertEqual(backups.exit_code, 0, backups.module_lines())
        expected = dict(site_tree(), **{"added.txt": b"added between the backups"})
        self.assertEqual(tree(prefix, r"C:\site_upgrade.bak"), expected)

        prefix.write_file(r"C:\new\damaged.html", b"damaged by the upgrade")
        restore = prefix.install(e2e.Package(rows=[
            row("CopyFile", r"C:\new\damaged.html,C:\site\index.html", 1),
            row("CopyFile", r"C:\new\damaged.html,C:\site\conf\left.txt", 2),
            row("RestoreFolder", r"C:\site", 3),
        ]))
        self.assertEqual(restore.exit_code, 0, restore.module_lines())
        self.assertEqual(tree(prefix, r"C:\site"), expected)
        self.assertFalse(prefix.host_path(r"C:\site_upgrade.bak").exists())

    def succeeds(self, prefix, action, folder, held=None, share=""):
        """Installs one row of the action, with the path `held` held open if given; it must succeed."""
        package = e2e.Package(rows=[row(action, folder, 1)])
        if held:
            with prefix.holding(held, share=share):
                result = prefix.install(package)
        else:
            result = prefix.install(package)
        self.assertEqual(result.exit_code, 0, result.module_lines())
        return result

    def other_folder(self, prefix):
        """Writes C:\\other, a folder outside the site for links to point to; its tree."""
        for path, content in {r"C:\other\keep.log": b"another folder's log", r"C:\other\deep\old.log": b"older log"}.items():
            prefix.write_file(path, content)
        return tree(prefix, r"C:\other")

    def site_and_backup_prefix(self):
        prefix = self.site_prefix()
        for path, content in SITE.items():
            prefix.write_file(path.replace(r"C:\site", r"C:\site_upgrade.bak"), content)
        prefix.host_path(r"C:\site_upgrade.bak\empty").mkdir()
        return prefix

    def test_restore_around_a_file_held_without_delete_sharing(self):
        prefix = self.site_and_backup_prefix()
        prefix.write_file(r"C:\site\index.html", b"damaged by the upgrade")
        prefix.write_file(r"C:\site\locked.dll", b"MZ the new library")
        with prefix.holding(r"C:\site\locked.dll", share="rw"):
            result = prefix.install(e2e.Package(rows=[row("RestoreFolder", r"C:\site", 1)]))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        lines = result.module_lines()
        self.assertTrue(any(line.startswith(r"   at Unable to remove file: C:\site\locked.dll(RemoveItem line ")
                            for line in lines), lines)
        self.assertTrue(any("Processes: PID(" in line and "file-holder.exe" in line for line in lines), lines)
        self.assertTrue(any(line.startswith(r"   at Unable to move file 'C:\site_upgrade.bak\locked.dll' to file "
                                            r"'C:\site\locked.dll'(CopyMoveItem line ") for line in lines), lines)
        self.assertIn(r"The backup folder 'C:\site_upgrade.bak' keeps the files that could not be restored", lines)
        self.assertIn("Action 'RestoreFolder 1' finished successfully", lines)
        expected = dict(site_tree(), **{"locked.dll": b"MZ the new library"})
        self.assertEqual(tree(prefix, r"C:\site"), expected)
        self.assertEqual(tree(prefix, r"C:\site_upgrade.bak"), {"locked.dll": SITE[r"C:\site\locked.dll"]})

    def test_links_are_never_followed(self):
        prefix = self.site_prefix()
        other_tree = self.other_folder(prefix)
        # Unix links to folders of the prefix show as directory links: one out of the tree, one to its top.
        os.symlink(prefix.host_path(r"C:\other"), prefix.host_path(r"C:\site\logs"))
        os.symlink(prefix.host_path(r"C:\site"), prefix.host_path(r"C:\site\loop"))
        prefix.write_file(r"C:\new\damaged.html", b"damaged by the upgrade")
        result = prefix.install(e2e.Package(rows=[
            row("BackupFolder", r"C:\site", 1),
            row("CopyFile", r"C:\new\damaged.html,C:\site\index.html", 2),
            row("RestoreFolder", r"C:\site", 3),
        ]))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        lines = result.module_lines()
        for link in (r"C:\site\logs", r"C:\site\loop"):
            self.assertTrue(any(line.startswith(f"Warning: '{link}' is not in the backup") for line in lines), lines)
            self.assertTrue(prefix.host_path(link).is_symlink(), link)
        self.assertEqual(tree(prefix, r"C:\other"), other_tree)
        self.assertEqual(tree(prefix, r"C:\site"), dict(site_tree(), logs=None, loop=None))
        self.assertFalse(prefix.host_path(r"C:\site_upgrade.bak").exists())

    def test_an_incomplete_backup_costs_no_file_on_restore(self):
        prefix = self.site_prefix()
        backup = self.succeeds(prefix, "BackupFolder", r"C:\site", held=r"C:\site\locked.dll")
        self.assertIn(r"Warning: 'C:\site\locked.dll' is not in the backup 'C:\site_upgrade.bak'; restoring the "
                      "folder keeps it as it is then", backup.module_lines())
        self.assertEqual(prefix.read_bytes(r"C:\site_upgrade.bak.skipped"), b"locked.dll\r\n")
        self.assertNotIn("locked.dll", tree(prefix, r"C:\site_upgrade.bak"))
        prefix.write_file(r"C:\site\index.html", b"damaged by the upgrade")
        self.succeeds(prefix, "RestoreFolder", r"C:\site")
        self.assertEqual(tree(prefix, r"C:\site"), site_tree())
        self.assertFalse(prefix.host_path(r"C:\site_upgrade.bak").exists())
        self.assertFalse(prefix.host_path(r"C:\site_upgrade.bak.skipped").exists())

    def test_a_backup_cut_short_is_never_restored(self):
        prefix = self.site_prefix()
        # A folder of the site held without sharing cannot be listed: the copy fails half way.
        prefix.write_file(r"C:\new\damaged.html", b"damaged by the upgrade")
        with prefix.holding(r"C:\site\conf"):
            result = prefix.install(e2e.Package(rows=[
                row("BackupFolder", r"C:\site", 1, critical=0),
                row("CopyFile", r"C:\new\damaged.html,C:\site\index.html", 2),
                row("RestoreFolder", r"C:\site", 3, critical=0),
            ]))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        self.assertTrue(any("Unable to restore folder 'C:\\site': the backup folder 'C:\\site_upgrade.bak' does "
                            "not exist" in line for line in result.module_lines()), result.module_lines())
        self.assertEqual(tree(prefix, r"C:\site"), dict(site_tree(), **{"index.html": b"damaged by the upgrade"}))

    def test_a_backup_folder_that_is_a_link_is_refused(self):
        prefix = self.site_prefix()
        other_tree = self.other_folder(prefix)
        os.symlink(prefix.host_path(r"C:\other"), prefix.host_path(r"C:\site_upgrade.bak"))
        for action in ("BackupFolder", "RestoreFolder"):
            result = prefix.install(e2e.Package(rows=[row(action, r"C:\site", 1)]))
            self.assertNotEqual(result.exit_code, 0, action)
            self.assertTrue(any("'C:\\site_upgrade.bak' is a link, not a backup folder" in line
                                for line in result.module_lines()), result.module_lines())
            self.assertEqual(tree(prefix, r"C:\other"), other_tree, action)
            self.assertEqual(tree(prefix, r"C:\site"), site_tree(), action)

    def test_a_folder_given_with_a_dot_backs_up_beside_itself(self):
        prefix = self.site_prefix()
        self.succeeds(prefix, "BackupFolder", r"C:\site\.")
        self.assertEqual(tree(prefix, r"C:\site_upgrade.bak"), site_tree())
        self.assertEqual(tree(prefix, r"C:\site"), site_tree())
        prefix.write_file(r"C:\site\index.html", b"damaged by the upgrade")
        self.succeeds(prefix, "RestoreFolder", r"C:\site\.")
        self.assertEqual(tree(prefix, r"C:\site"), site_tree())

    def test_a_backup_folder_that_cannot_be_removed_still_restores(self):
        prefix = self.site_and_backup_prefix()
        prefix.write_file(r"C:\site\index.html", b"damaged by the upgrade")
        self.succeeds(prefix, "RestoreFolder", r"C:\site", held=r"C:\site_upgrade.bak", share="rw")
        self.assertEqual(tree(prefix, r"C:\site"), site_tree())

    def test_files_held_with_delete_sharing_cost_no_copy(self):
        prefix = self.site_prefix()
        prefix.write_file(r"C:\site_upgrade.bak\index.html", b"from an older backup")
        self.succeeds(prefix, "BackupFolder", r"C:\site", held=r"C:\site_upgrade.bak\index.html", share="rwd")
        self.assertEqual(tree(prefix, r"C:\site_upgrade.bak"), site_tree())
        prefix.write_file(r"C:\site\index.html", b"damaged by the upgrade")
        self.succeeds(prefix, "RestoreFolder", r"C:\site", held=r"C:\site\index.html", share="rwd")
        self.assertEqual(tree(prefix, r"C:\site"), site_tree())

    def test_restore_without_a_backup_fails_and_keeps_the_folder(self):
        prefix = self.site_prefix()
        result = prefix.install(e2e.Package(rows=[row("RestoreFolder", r"C:\site", 1)]))
        self.assertEqual(result.exit_code, 1603)
        self.assertIn(r"Unable to restore folder 'C:\site': the backup folder 'C:\site_upgrade.bak' does not exist",
                      "\n".join(result.module_lines()))
        self.assertEqual(tree(prefix, r"C:\site"), site_tree())

    def test_copy_file_overwrites_exactly_and_fails_clearly(self):
        source = bytes(range(256)) * 3 + b"\r\n\x1a tail"
        result = self.install(e2e.Package(
            rows=[row("CopyFile", r"C:\in\source.bin,C:\out\target.bin", 1),
                  row("CopyFile", r"C:\in\missing.bin,C:\out\other.bin", 2, critical=0)],
            existing_files={r"C:\in\source.bin": source, r"C:\out\target.bin": b"an older, longer target file"}))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        self.assertEqual(result.prefix.read_bytes(r"C:\out\target.bin"), source)
        self.assertTrue(any(r"(Error code 2) at copy file C:\in\missing.bin to C:\out\other.bin" in line
                            for line in result.module_lines()), result.module_lines())
        self.assertIn("Non-critical action 'CopyFile 2' failed:", "\n".join(result.module_lines()))
        self.assertFalse(result.prefix.host_path(r"C:\out\other.bin").exists())

    def test_copy_file_with_one_piece_is_rejected(self):
        result = self.install(e2e.Package(rows=[row("CopyFile", "a.txt", 1)]))
        self.assertEqual(result.exit_code, 1603)
        self.assertIn("Invalid arguments on call CopyFileAction", "\n".join(result.module_lines()))


if __name__ == "__main__":
    unittest.main()
