"""The BIND control-channel key and registry value actions in a real install."""

import unittest

import tevra_e2e as e2e

HEADER = (b"options {\r\n\tdefault-server\tlocalhost;\r\n\tdefault-key\trndc-key;\r\n};\r\n"
          b"server localhost {\r\n\tkey\trndc-key;\r\n};\r\n")
# (value name, value written, DWORD stored)
WHOLE_RANGE = [("Top", "4294967295", 0xFFFFFFFF), ("HighBit", "2147483648", 0x80000000),
               ("Lowest", "-2147483648", 0x80000000)]
KEY_FILE = b'key "rndc-key" {\n\talgorithm hmac-sha256;\n\tsecret "c2VjcmV0";\n};\n'


class BindKeyAndRegistry(e2e.InstallTestCase):
    def test_bind_key_and_dword_values(self):
        rows = [
            e2e.Row("normal", "FormBINDKey", r"C:\dns\rndc.conf,C:\dns\rndc.key", "BIND key", 1, 1, "1"),
            e2e.Row("normal", "FormBINDKey", r"C:\dns\empty.conf,C:\dns\empty.key", "BIND empty", 2, 1, "1"),
            e2e.Row("normal", "WriteRegistryDWORD", r"LM,SOFTWARE\Example,Flag,-1", "minus one", 3, 1, "1"),
            e2e.Row("normal", "WriteRegistryDWORD", r"LM,SOFTWARE\Example,Text,abc", "no digits", 4, 1, "1"),
            *(e2e.Row("normal", "WriteRegistryDWORD", rf"LM,SOFTWARE\Example,{name},{text}", name, 5 + n, 1, "1")
              for n, (name, text, _) in enumerate(WHOLE_RANGE)),
        ]
        result = self.install(e2e.Package(rows=rows, existing_files={r"C:\dns\rndc.key": KEY_FILE,
                                                                   r"C:\dns\empty.key": b""}))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        self.assertEqual(result.prefix.read_bytes(r"C:\dns\rndc.conf"), HEADER + KEY_FILE.replace(b"\n", b"\r\n"))
        self.assertEqual(result.prefix.read_bytes(r"C:\dns\empty.conf"), HEADER)
        flag = result.prefix.registry_value(r"HKLM\SOFTWARE\Example", "Flag", view=32)
        self.assertEqual(flag.value & 0xFFFFFFFF, 0xFFFFFFFF)
        self.assertEqual(result.prefix.registry_value(r"HKLM\SOFTWARE\Example", "Text", view=32).value, 0)
        for name, _, stored in WHOLE_RANGE:
            self.assertEqual(result.prefix.registry_value(r"HKLM\SOFTWARE\Example", name, view=32).value & 0xFFFFFFFF,
                             stored, name)
        # The 32-bit view of a 64-bit system keeps the values out of the native branch.
        self.assertIsNone(result.prefix.registry_value(r"HKLM\SOFTWARE\Example", "Flag", view=64))

    def test_a_configuration_that_is_the_key_file_fails_and_keeps_the_key(self):
        result = self.install(e2e.Package(
            rows=[e2e.Row("normal", "FormBINDKey", r"C:\bind\rndc.conf ,C:\bind\rndc.conf", "BIND blank", 1, 0, "1"),
                  e2e.Row("normal", "FormBINDKey", r"C:\bind\rndc.conf,C:\bind\rndc.conf", "BIND key", 2, 1, "1")],
            existing_files={r"C:\bind\rndc.conf": KEY_FILE}))
        self.assertEqual(result.exit_code, 1603)
        # The C runtime opens a path with a trailing blank as the same file.
        self.assertIn(r"The configuration file 'C:\bind\rndc.conf ' is the key file 'C:\bind\rndc.conf'",
                      result.module_lines())
        self.assertIn(r"The configuration file 'C:\bind\rndc.conf' is the key file 'C:\bind\rndc.conf'",
                      result.module_lines())
        self.assertEqual(result.prefix.read_bytes(r"C:\bind\rndc.conf"), KEY_FILE)

    def test_bad_root_fails_the_stage_before_it_runs(self):
        result = self.install(e2e.Package(rows=[
            e2e.Row("normal", "WriteRegistryDWORD", r"LM,SOFTWARE\Example,First,1", "first", 1, 1, "1"),
            e2e.Row("normal", "WriteRegistryDWORD", r"HKLM,SOFTWARE\Example,Flag,1", "bad root", 2, 1, "1"),
        ]))
        self.assertEqual(result.exit_code, 1603)
        self.assertTrue(any("Invalid registry root HKLM at call WriteRegistryDWORD" in line
                            for line in result.module_lines()))
        self.assertIsNone(result.prefix.registry_value(r"HKLM\SOFTWARE\Example", "First", view=32))

    def test_values_beyond_a_dword_fail_the_stage_before_it_runs(self):
        result = self.install(e2e.Package(rows=[
            e2e.Row("normal", "WriteRegistryDWORD", r"LM,SOFTWARE\Example,First,1", "first", 1, 1, "1"),
            e2e.Row("normal", "WriteRegistryDWORD", r"LM,SOFTWARE\Example,Flag,4294967296", "too big", 2, 1, "1"),
        ]))
        self.assertEqual(result.exit_code, 1603)
        self.assertTrue(any("Invalid DWORD value 4294967296 at call WriteRegistryDWORD" in line
                            for line in result.module_lines()), result.module_lines())
        self.assertIsNone(result.prefix.registry_value(r"HKLM\SOFTWARE\Example", "First", view=32))
        self.assertIsNone(result.prefix.registry_value(r"HKLM\SOFTWARE\Example", "Flag", view=32))


if __name__ == "__main__":
    unittest.main()
