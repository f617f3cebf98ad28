"""The panel's daily debug file and event log, written by real installs and by a second program.

Wine's event log is a stub: its debug channels show the registration, the reports and the
deregistration of the event source, with their arguments, on the processes' standard error.
"""

import re
import time
import unittest

import tevra_e2e as e2e

CONFIG = r"HKLM\SOFTWARE\Tevra\KDX Config\Config"
ROOT = r"C:\Tevra"
LOGS = ROOT + r"\admin\logs"
EVENT_CHANNELS = "fixme+advapi,+eventlog"
SOURCE_KEY = r"HKLM\System\CurrentControlSet\Services\EventLog\Tevra"

# A missing section is logged by the library as a warning, and the action goes on.
INI = r"C:\t\app.ini"
WARNING = r"Cannot fix INI-file: C:\t\app.ini. Section is not found: Main"
STAMP = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}"


def panel(debug):
    return [e2e.RegistryEntry(CONFIG, "PRODUCT_ROOT_D", ROOT, view=32), e2e.RegistryEntry(CONFIG, "Debug", debug, view=32)]


def day_files(prefix, before, after):
    """The day's debug files (the install may span midnight): name -> bytes."""
    names = {f"tevralog_debug{day}.log" for day in (before, after)}
    folder = prefix.host_path(LOGS)
    return {p.name: p.read_bytes() for p in folder.iterdir() if p.name in names}


def messages(data):
    """The messages of one file: (process id, thread id, text); a text may hold line feeds."""
    assert data.startswith(b"\xff\xfe"), data[:8]
    text = data[2:].decode("utf-16-le")
    assert "\ufeff" not in text
    assert text.endswith("\r\n")
    found = []
    for line in text[:-2].split("\r\n"):
        match = re.fullmatch(STAMP + r" (-?\d+) (-?\d+) (.*)", line, re.S)
        assert match, line
        found.append((int(match[1]), int(match[2]), match[3]))
    return found


def report_calls(errors, type_code):
    """Wine's trace of ReportEventW: handle, type, category 0, event id 1, no SID, two strings, no data."""
    return re.findall(r"ReportEventW \(CAFE4242,0x%s,0x0000,0x00000001,00000000,0x0002,0x00000000," % type_code, errors)


class DebugLog(e2e.InstallTestCase):
    def install_warning(self, debug):
        prefix = self.new_prefix()
        prefix.environ["WINEDEBUG"] = EVENT_CHANNELS
        prefix.write_file(LOGS + r"\readme.txt", b"the panel's logs\r\n")
        before = time.strftime("%Y%m%d")
        result = prefix.install(e2e.Package(
            rows=[e2e.Row("normal", "FixIniFile", INI + ",Main,extension,mod_a.dll", "ini", 1, 1, "1")],
            existing_files={INI: b"[Other]\r\nx=1\r\n"}, registry=panel(debug)))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        return prefix, result, day_files(prefix, before, time.strftime("%Y%m%d"))

    def test_with_debug_the_module_lines_reach_the_day_file_and_the_event_log(self):
        prefix, result, files = self.install_warning(1)
        self.assertEqual(len(files), 1, files.keys())
        lines = [text for _, _, text in messages(next(iter(files.values())))]
        self.assertIn("Warning: " + WARNING, [text.split("\n")[0] for text in lines])
        # The same message reached the installer log through the session.
        self.assertIn("Warning: " + WARNING, result.module_lines())

        errors = prefix.wine_errors()
        self.assertEqual(errors.count('RegisterEventSourceW ((null),L"msiexec.exe")'), 1, errors[-3000:])
        self.assertEqual(len(report_calls(errors, "0002")), 1, errors[-3000:])
        reported = errors.index('warn:eventlog:ReportEventW L"' + WARNING.replace("\\", "\\\\"))
        self.assertRegex(errors[reported:], r'warn:eventlog:ReportEventW L"C:\\\\windows\\\\[a-z0-9]+\\\\msiexec\.exe"')
        self.assertGreater(errors.find("DeregisterEventSource (CAFE4242)", reported), reported)

        key = SOURCE_KEY + r"\msiexec.exe"
        self.assertEqual(prefix.registry_value(key, "TypesSupported", view=64).value, 7)
        self.assertEqual(prefix.registry_value(key, "EventMessageFile", view=64).value,
                         ROOT + r"\admin\bin64\eventmsg.dll")
        self.assertEqual(prefix.registry_value(SOURCE_KEY, "MaxSize", view=64).value, 0x800000)
        self.assertEqual(prefix.registry_value(SOURCE_KEY, "Retention", view=64).value, 0)

    def test_without_debug_a_warning_reaches_neither(self):
        prefix, result, files = self.install_warning(0)
        self.assertEqual(files, {})
        self.assertNotIn("Warning: " + WARNING, result.module_lines())
        errors = prefix.wine_errors()
        self.assertNotIn("RegisterEventSourceW", errors)
        self.assertNotIn("ReportEventW", errors)


class LogProbe(e2e.InstallTestCase):
    """The levels of another program built on the library, as the switch table routes them."""

    def run_probe(self, debug, *pairs):
        prefix = self.new_prefix()
        prefix.environ["WINEDEBUG"] = EVENT_CHANNELS
        prefix.write_file(LOGS + r"\readme.txt", b"")
        for entry in panel(debug):
            e2e.set_registry_value(prefix.path, entry)
        before = time.strftime("%Y%m%d")
        code, output = prefix.run(e2e.environment().programs / "tevra_log_probe.exe", "--handler", "1", *pairs)
        self.assertEqual(code, 0)
        return prefix, output, day_files(prefix, before, time.strftime("%Y%m%d"))

    def test_event_types_by_level_and_the_debug_switch(self):
        levels = [(0, "0004"), (1, "0002"), (2, "0000"), (3, "0001"), (4, "0001"), (5, "0001")]
        for debug in (0, 1):
            with self.subTest(debug=debug):
                pairs = [item for level, _ in levels for item in (str(level), f"level-{level}")]
                prefix, output, files = self.run_probe(debug, *pairs)
                errors = prefix.wine_errors()
                self.assertEqual(errors.count('RegisterEventSourceW ((null),L"tevra_log_probe.exe")'), 1, errors)
                reported = [level for level, code in levels if level >= 3 or debug]
                for level, code in levels:
                    calls = report_calls(errors, code)
                    expected = sum(1 for other, c in levels if c == code and other in reported)
                    self.assertEqual(len(calls), expected, (level, errors))
                    self.assertEqual(f'ReportEventW L"level-{level}"' in errors, level in reported, level)
                # At unload the source goes first, then the handlers still registered.
                deregistered = errors.rfind("DeregisterEventSource (CAFE4242)")
                self.assertGreater(deregistered, errors.rfind("ReportEventW"))
                self.assertEqual(errors.count("probe handler destroyed"), 1, errors)
                self.assertGreater(errors.find("probe handler destroyed"), deregistered)
                # Handlers get every level, whatever the switches say.
                for level, _ in levels:
                    self.assertIn(f"probe handler {level} level-{level}\n", errors)
                # Console: Result and above, whatever "Debug" says; debug file: everything with it.
                self.assertEqual(output, b"level-2\r\nlevel-3\r\nlevel-4\r\nlevel-5")
                written = [text for data in files.values() for _, _, text in messages(data)]
                names = ["Info", "Warning", "Result", "Error", "Unexpected", "Crash"]
                self.assertEqual(written, [f"{names[level]}: level-{level}" for level, _ in levels
                                           if level >= 3 or debug])


if __name__ == "__main__":
    unittest.main()
