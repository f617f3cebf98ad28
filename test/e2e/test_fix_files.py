"""INI, configuration and template files edited by real installs: the exact bytes."""

import os
import unittest

import tevra_e2e as e2e

DEBUG_ON = e2e.RegistryEntry(r"HKLM\SOFTWARE\Tevra\KDX Config\Config", "Debug", 1, view=32)
OLD = 946684800  # 2000-01-01: a file the install did not rewrite keeps it


def fix_row(action, parameters, order, critical=1):
    return e2e.Row("normal", action, parameters, f"{action} {order}", order, critical, "1")


# (path, bytes before, row, bytes after)
CASES = [
    (r"C:\t\add.ini", b"[Main]\r\nx=1\r\n", ("FixIniFile", r"C:\t\add.ini,Main,extension,mod_a.dll"),
     b"[Main]\r\nextension=mod_a.dll\r\nx=1\r\n"),
    (r"C:\t\enable.ini", b"[Other]\r\n;extension=mod_a.dll\r\n[Main]\r\n", ("FixIniFile", r"C:\t\enable.ini,Main,extension,mod_a.dll"),
     b"[Other]\r\nextension=mod_a.dll\r\n[Main]\r\n"),
    (r"C:\t\disable.ini", b"[Main]\r\nextension=mod_a.dll\r\n", ("FixIniFile", r"C:\t\disable.ini,Main,extension,mod_a.dll,0"),
     b"[Main]\r\n;extension=mod_a.dll\r\n"),
    (r"C:\t\blanks.ini", b"[Main]\r\nextension = mod_a.dll\r\n", ("FixIniFile", r"C:\t\blanks.ini,Main,extension,mod_a.dll"),
     b"[Main]\r\nextension=mod_a.dll\r\nextension = mod_a.dll\r\n"),
    (r"C:\t\after-nul.ini", b"[Main]\r\nx=1\r\n\0tail=2\r\n", ("FixIniFile", r"C:\t\after-nul.ini,Main,extension,mod_a.dll"),
     b"[Main]\r\nextension=mod_a.dll\r\nx=1\r\n\0tail=2\r\n"),
    (r"C:\t\bare-lf.ini", b"[Server]\nPort=80", ("FixIniFile", r"C:\t\bare-lf.ini,Server,Listen,0.0.0.0"),
     b"[Server]\nListen=0.0.0.0\nPort=80"),
    (r"C:\t\last-header.ini", b"x=1\r\n[Server]", ("FixIniFile", r"C:\t\last-header.ini,Server,Listen,0.0.0.0"),
     b"x=1\r\n[Server]\r\nListen=0.0.0.0\r\n"),
    (r"C:\t\port.conf", b"Port 80\n", ("FixConfFile", r"C:\t\port.conf,Port,80,8080"), b"Port 8080\r\n"),
    (r"C:\t\append.conf", b"A 1\r\n", ("FixConfFile", r"C:\t\append.conf,Port,80,8080"), b"A 1\r\n\r\nPort 8080\r\n"),
    (r"C:\t\comment.conf", b"Module old.so\r\n  moduleOLD x\r\n#Module old\r\nModule new\r\n",
     ("FixConfFile", r"C:\t\comment.conf,Module,old"),
     b"#Module old.so\r\n#  moduleOLD x\r\n#Module old\r\nModule new\r\n"),
    (r"C:\t\empty-lines.conf", b"a 1\n\n\nModule old\n", ("FixConfFile", r"C:\t\empty-lines.conf,Module,old"),
     b"a 1\n#Module old\n"),
    (r"C:\t\chain.tpl", b"A\nB\nX\n", ("FixTemplateFile", r"C:\t\chain.tpl>C:\t\chain.out,A=B,B=C,X=XX"), None),
    (r"C:\t\paths.tpl", b"e=E u=U\n", ("FixTemplateFile", r"C:\t\paths.tpl>C:\t\paths.out,Escape(E)=C:\a\b,UNIX(U)=C:\a\b"), None),
]

# Files already in the state their row asks for: the install must not rewrite them.
SETTLED = [
    (r"C:\t\settled.ini", b"[Main]\r\n;extension=mod_a.dll\r\n", ("FixIniFile", r"C:\t\settled.ini,Main,extension,mod_a.dll,0")),
    (r"C:\t\settled.conf", b"Port 8080\r\n", ("FixConfFile", r"C:\t\settled.conf,Port,80,8080")),
]


class FixFiles(e2e.InstallTestCase):
    def test_edits_give_the_exact_bytes_and_leave_settled_files_alone(self):
        prefix = self.new_prefix()
        rows = []
        for order, (path, before, (action, parameters), *_) in enumerate(CASES + SETTLED, 1):
            prefix.write_file(path, before)
            rows.append(fix_row(action, parameters, order))
        for path, *_ in SETTLED:
            os.utime(prefix.host_path(path), (OLD, OLD))
        result = prefix.install(e2e.Package(rows=rows))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        for path, _, _, after in CASES:
            if after is not None:
                self.assertEqual(prefix.read_bytes(path), after, path)
        self.assertEqual(prefix.read_bytes(r"C:\t\chain.out"), b"C\r\nC\r\nXX\r\n")
        self.assertEqual(prefix.read_bytes(r"C:\t\paths.out"), b"e=C:\\\\a\\\\b u=C:/a/b\r\n")
        for path, before, _ in SETTLED:
            self.assertEqual(prefix.read_bytes(path), before, path)
            self.assertEqual(int(prefix.host_path(path).stat().st_mtime), OLD, f"{path} was rewritten")

    def test_missing_section_warns_and_the_action_succeeds(self):
        before = b"[Other]\r\nx=1\r\n"
        result = self.install(e2e.Package(
            rows=[fix_row("FixIniFile", r"C:\t\app.ini,Main,extension,mod_a.dll", 1)],
            existing_files={r"C:\t\app.ini": before}, registry=[DEBUG_ON]))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        self.assertEqual(result.prefix.read_bytes(r"C:\t\app.ini"), before)
        lines = result.module_lines()
        self.assertIn(r"Warning: Cannot fix INI-file: C:\t\app.ini. Section is not found: Main", lines)
        self.assertTrue(any(line.startswith("   at Fix INI-file(FixIniFile::Commit line ") for line in lines), lines)
        self.assertIn("Action 'FixIniFile 1' finished successfully", lines)

    def test_template_in_place_keeps_a_backup_and_a_missing_template_fails(self):
        result = self.install(e2e.Package(
            rows=[fix_row("FixTemplateFile", r"C:\t\a.tpl", 1),
                  fix_row("FixTemplateFile", r"C:\t\none.tpl>C:\t\none.out", 2, critical=0)],
            existing_files={r"C:\t\a.tpl": b"line {X}\r\n"}))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        self.assertEqual(result.prefix.read_bytes(r"C:\t\a.tpl"), b"line {X}\r\n")
        self.assertEqual(result.prefix.read_bytes(r"C:\t\a.tpl.bak"), b"line {X}\r\n")
        self.assertFalse(result.prefix.host_path(r"C:\t\a.tpl.new").exists())
        self.assertIn(r"Unable open file C:\t\none.tpl for reading", result.module_lines())
        for leftover in (r"C:\t\none.out", r"C:\t\none.out.new", r"C:\t\none.out.bak"):
            self.assertFalse(result.prefix.host_path(leftover).exists(), leftover)

    def test_a_template_that_is_the_new_or_backup_file_is_refused_and_kept(self):
        template = b"port={PORT}\r\n"
        files = {r"C:\t\x.conf.new": template, r"C:\t\x.conf": b"x before", r"C:\t\y.conf.bak": template,
                 r"C:\t\y.conf": b"y before"}
        result = self.install(e2e.Package(
            rows=[fix_row("FixTemplateFile", r"C:\t\x.conf.new>C:\t\x.conf,{PORT}=80", 1, critical=0),
                  fix_row("FixTemplateFile", r"C:\t\y.conf.bak>C:\t\y.conf,{PORT}=80", 2, critical=0)],
            existing_files=files))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        for path, content in files.items():
            self.assertEqual(result.prefix.read_bytes(path), content, path)
        lines = result.module_lines()
        self.assertIn(r"The template C:\t\x.conf.new is the file C:\t\x.conf.new that the action writes beside its "
                      "target", lines)
        self.assertIn(r"The template C:\t\y.conf.bak is the file C:\t\y.conf.bak that the action writes beside its "
                      "target", lines)

    def test_a_held_target_or_new_file_keeps_the_older_backup_and_a_read_only_one_the_next_run(self):
        prefix = self.new_prefix()
        package = e2e.Package(
            rows=[fix_row("FixTemplateFile", r"C:\t\a.tpl>C:\t\held.conf,{P}=new", 1, critical=0),
                  fix_row("FixTemplateFile", r"C:\t\a.tpl>C:\t\ro.conf,{P}=new", 2, critical=0),
                  fix_row("FixTemplateFile", r"C:\t\a.tpl>C:\t\new-held.conf,{P}=new", 3, critical=0)],
            existing_files={r"C:\t\a.tpl": b"{P}\n", r"C:\t\held.conf": b"previous", r"C:\t\held.conf.bak": b"older",
                            r"C:\t\ro.conf": b"read-only", r"C:\t\ro.conf.bak": b"older",
                            r"C:\t\new-held.conf": b"previous", r"C:\t\new-held.conf.bak": b"older",
                            r"C:\t\new-held.conf.new": b""})
        for path, content in package.existing_files.items():
            prefix.write_file(path, content)
        os.chmod(prefix.host_path(r"C:\t\ro.conf"), 0o444)
        # The held new file can be written, but not renamed, once the target is on ".bak".
        with prefix.holding(r"C:\t\held.conf", share="r"), prefix.holding(r"C:\t\new-held.conf.new", share="rw"):
            first = prefix.install(package)
        self.assertEqual(first.exit_code, 0, first.module_lines())
        for name in ("held", "new-held"):
            self.assertEqual(prefix.read_bytes(rf"C:\t\{name}.conf"), b"previous", name)
            self.assertEqual(prefix.read_bytes(rf"C:\t\{name}.conf.bak"), b"older", name)
            self.assertEqual(list(prefix.host_path(r"C:\t").glob(f"{name}.conf.bak.*")), [], name)
        self.assertFalse(prefix.host_path(r"C:\t\held.conf.new").exists())
        self.assertEqual(prefix.read_bytes(r"C:\t\ro.conf"), b"new\r\n")
        self.assertEqual(prefix.read_bytes(r"C:\t\ro.conf.bak"), b"read-only")
        # The repair replaces the read-only backup that the first run left.
        second = prefix.repair(package)
        self.assertEqual(second.exit_code, 0, second.module_lines())
        self.assertIn("Action 'FixTemplateFile 2' finished successfully", second.module_lines())
        self.assertEqual(prefix.read_bytes(r"C:\t\ro.conf.bak"), b"new\r\n")
        self.assertFalse(prefix.host_path(r"C:\t\ro.conf.new").exists())
        # The read-only backup is gone, not left beside it under another name.
        self.assertEqual(list(prefix.host_path(r"C:\t").glob("ro.conf.bak.*")), [])

    def test_template_values_are_written_in_the_ansi_code_page_or_fail(self):
        result = self.install(e2e.Package(
            rows=[fix_row("FixTemplateFile", "C:\\t\\a.tpl>C:\\t\\euro.conf,{P}=5 \u20ac", 1),
                  fix_row("FixTemplateFile", "C:\\t\\a.tpl>C:\\t\\cyr.conf,{P}=C:\\\u041f\u0440\u043e\u0433\\x", 2,
                          critical=0),
                  fix_row("FixTemplateFile", r"C:\t\zero.tpl>C:\t\zero.conf,{P}=v", 3, critical=0),
                  fix_row("FixTemplateFile", r"C:\t\wide.tpl>C:\t\wide.conf,{P}=v", 4, critical=0)],
            existing_files={r"C:\t\a.tpl": b"p={P}\nnext\n", r"C:\t\cyr.conf": b"previous",
                            r"C:\t\zero.tpl": b"a{P}\0b\nnext\n", r"C:\t\zero.conf": b"previous",
                            r"C:\t\wide.tpl": "\ufeffp={P}\r\nnext\r\n".encode("utf-16-le"),
                            r"C:\t\wide.conf": b"previous"}))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        # The prefix's ANSI code page is 1252.
        self.assertEqual(result.prefix.read_bytes(r"C:\t\euro.conf"), b"p=5 \x80\r\nnext\r\n")
        for name in ("cyr", "zero", "wide"):
            self.assertEqual(result.prefix.read_bytes(rf"C:\t\{name}.conf"), b"previous", name)
            self.assertFalse(result.prefix.host_path(rf"C:\t\{name}.conf.new").exists(), name)
        lines = result.module_lines()
        self.assertIn(r"The value of {P} in line 1 of the template C:\t\a.tpl cannot be written to C:\t\cyr.conf.new: "
                      "the ANSI code page 1252 has no character for part of it", lines)
        for name in ("zero", "wide"):
            self.assertIn(rf"The template C:\t\{name}.tpl holds a NUL character in line 1: it is no text in the ANSI "
                          "code page", lines)

    def test_template_over_a_backup_held_with_delete_sharing(self):
        prefix = self.new_prefix()
        for path, content in {r"C:\t\a.tpl": b"line {X}\r\n", r"C:\t\a.out": b"previous",
                              r"C:\t\a.out.bak": b"older"}.items():
            prefix.write_file(path, content)
        with prefix.holding(r"C:\t\a.out.bak", share="rwd"):
            result = prefix.install(e2e.Package(rows=[fix_row("FixTemplateFile", r"C:\t\a.tpl>C:\t\a.out,{X}=1", 1)]))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        self.assertEqual(prefix.read_bytes(r"C:\t\a.out"), b"line 1\r\n")
        self.assertEqual(prefix.read_bytes(r"C:\t\a.out.bak"), b"previous")

    def test_missing_ini_file_fails_the_action(self):
        result = self.install(e2e.Package(rows=[fix_row("FixIniFile", r"C:\t\absent.ini,Main,k,v", 1)]))
        self.assertEqual(result.exit_code, 1603)
        self.assertIn(r"Cannot fix INI-file: C:\t\absent.ini. File is not found.", result.module_lines())


if __name__ == "__main__":
    unittest.main()
