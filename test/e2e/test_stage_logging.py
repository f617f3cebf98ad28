"""What the stage path writes to the installer log: masked lists, verbatim text, the debug switch."""

import unittest

import tevra_e2e as e2e

KEY = r"SOFTWARE\TevraE2E"
DEBUG_ON = e2e.RegistryEntry(r"HKLM\SOFTWARE\Tevra\KDX Config\Config", "Debug", 1, view=32)

# One text per marker pair; "[\[]" and "[\]]" are the formatter's escapes for brackets.
SECRET_TEXTS = [
    'a &quot;--password=s3cret01&quot; b',
    'a -password="s3cret02" b',
    'a -password=s3cret03 b',
    'a -passwd "s3cret04" b',
    'a -password s3cret05" b',
    'a ,-password,s3cret06" b',
    'a -database-user-password s3cret07 b',
    'a X_PASSWORD$=s3cret08" b',
    'a @@DATABASE_PASSWORD@@=s3cret09, b',
    'a @@DB_USER_PASSWORD@@=s3cret10" b',
]
SECRET_NAMES_WITH_BLANKS = [
    'x.exe -password="s3cret12 h1dden12" -y',
    'x.exe -passwd "s3cret13 h1dden13" -y',
]


class StageLogging(e2e.InstallTestCase):
    def test_list_line_masks_every_password_while_actions_get_them(self):
        rows = [e2e.Row("postinstall", "WriteRegistryDWORD", f"LM,{KEY},v{i},1", text, i, 1, "1")
                for i, text in enumerate(SECRET_TEXTS)]
        rows.append(e2e.Row("postinstall", "WriteRegistryDWORD", f"LM,{KEY},-password=s3cret11 x,7", "p", 99, 1, "1"))
        # Secrets with blanks, in parameters (the action's text is logged as it stands).
        for i, name in enumerate(SECRET_NAMES_WITH_BLANKS, 100):
            rows.append(e2e.Row("postinstall", "WriteRegistryDWORD", f"LM,{KEY},{name},{i}", f"q{i}", i, 1, "1"))
        result = self.install(e2e.Package(rows=rows))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        lines = result.module_lines()
        starts = [i for i, line in enumerate(lines)
                  if line.startswith("Performing post-installation actions: Action_OnStagePostinstall = ")]
        self.assertEqual(len(starts), 1)
        # The indented list spans one log line per element.
        end = lines.index("</actionslist>", starts[0])
        list_text = "\n".join(lines[starts[0]:end + 1])
        self.assertEqual(list_text.count("<action "), len(rows), list_text)
        for n in range(1, 12):
            self.assertNotIn(f"s3cret{n:02d}", list_text)
        self.assertIn("x.exe -password=* -y", list_text)
        for word in ("s3cret12", "h1dden12", "s3cret13", "h1dden13"):
            self.assertFalse(any(word in line for line in result.module_lines()), word)
        # The actions themselves were handed the unmasked parameters.
        self.assertEqual(result.prefix.registry_value("HKLM\\" + KEY, "-password=s3cret11 x", view=32).value, 7)
        for i, name in enumerate(SECRET_NAMES_WITH_BLANKS, 100):
            self.assertEqual(result.prefix.registry_value("HKLM\\" + KEY, name, view=32).value, i)

    def test_module_text_reaches_the_log_verbatim(self):
        text = r"odd [\[]6[\]] [\[]ProductName[\]] [\[]\x[\]] [\{]x[\}]"
        result = self.install(e2e.Package(
            properties={"SECRETPROP": "hidden-value"},
            rows=[e2e.Row("normal", "WriteRegistryDWORD", f"LM,{KEY},v,1", text, 1, 1, "1"),
                  e2e.Row("normal", "WriteRegistryDWORD", f"LM,{KEY},w,1", r"[\[]SECRETPROP[\]]", 2, 1, "1")]))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        lines = result.module_lines()
        self.assertTrue(any(line.endswith(r": odd [6] [ProductName] [\x] {x}") and "custom action start" in line
                            for line in lines), lines)
        self.assertTrue(any(line.endswith(": [SECRETPROP]") for line in lines), lines)
        self.assertFalse(any("hidden-value" in line for line in lines))

    def test_failure_text_keeps_its_brackets(self):
        result = self.install(e2e.Package(rows=[e2e.Row("normal", "WriteRegistryDWORD", "", "t", 1, None, "1")]))
        self.assertEqual(result.exit_code, 1603)
        # Both the information line and the error message itself keep the brackets.
        self.assertEqual(sum("vmsirecord.GetInteger[6]" in line for line in result.module_lines()), 2,
                         result.module_lines())

    def test_debug_switch_shows_condition_lines(self):
        rows = [e2e.Row("normal", "WriteRegistryDWORD", f"LM,{KEY},v,1", "dropped", 3, 1, "0")]
        quiet = self.install(e2e.Package(rows=rows))
        verbose = self.install(e2e.Package(rows=rows, registry=[DEBUG_ON]))
        line = "Info: Custom action 'dropped' (Order: 3) with condition '0' has been evaluated to: false"
        self.assertNotIn(line, quiet.module_lines())
        self.assertIn(line, verbose.module_lines())


if __name__ == "__main__":
    unittest.main()
