"""GetPassword in a real install: a fresh twelve-character password in the named property."""

import unittest

import tevra_e2e as e2e

# The debug switch on, so that the module logs all it would ever log.
PACKAGE = e2e.Package(
    properties={"GET_PASSWORD_PROPERTY": "DB_PASSWORD"},
    schedule=(e2e.GET_PASSWORD,),
    registry=[e2e.RegistryEntry(r"HKLM\SOFTWARE\Tevra\KDX Config\Config", "Debug", 1, view=32)],
)


class GetPassword(e2e.InstallTestCase):
    def test_password_is_fresh_mixed_and_never_logged(self):
        passwords = []
        for _ in range(2):
            result = self.install(PACKAGE)
            self.assertEqual(result.exit_code, 0, result.module_lines())
            self.assertEqual([b.return_value for b in result.blocks()], [1])
            password = result.properties.get("DB_PASSWORD", "")
            self.assertEqual(len(password), 12, password)
            self.assertEqual([sum(map(test, password)) for test in (str.isdigit, str.isupper, str.islower)],
                             [4, 4, 4], password)
            # Only the installer's closing property dump may show it, no line of the module.
            self.assertEqual([line for line in result.log.split("\n") if password in line],
                             [f"Property(S): DB_PASSWORD = {password}"])
            passwords.append(password)
        self.assertNotEqual(passwords[0], passwords[1])


if __name__ == "__main__":
    unittest.main()
