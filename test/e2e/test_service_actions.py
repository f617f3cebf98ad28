"""The service actions in a real install, against services of the test service program
that the prefix's service control manager starts."""

import unittest

import tevra_e2e as e2e

CONFIG = r"HKLM\SOFTWARE\Tevra\KDX Config\Config"
RECORD = r"C:\services\events.txt"


def recorded(result):
    host = result.prefix.host_path(RECORD)
    return host.read_text().splitlines() if host.exists() else []


def lines_with(result, text):
    return [line for line in result.module_lines() if text in line]


class ServiceActions(e2e.InstallTestCase):
    def test_start_stop_and_restart(self):
        name = "TevraE2EService"
        texts = ["Starting", "Stopping", "Starting again", "Restarting", "Stopping at last"]
        rows = [
            e2e.Row("normal", "StartStopService", f"true,{name}", texts[0], 1, 1, "1"),
            e2e.Row("normal", "StartStopService", f"false,{name}", texts[1], 2, 1, "1"),
            e2e.Row("normal", "StartStopService", f"true,{name}", texts[2], 3, 1, "1"),
            e2e.Row("normal", "RestartService", name, texts[3], 4, 1, "1"),
            e2e.Row("normal", "StartStopService", f"false,{name}", texts[4], 5, 1, "1"),
        ]
        result = self.install(e2e.Package(rows=rows, services=[e2e.Service(name, f"--record {RECORD}")],
                                          existing_files={RECORD: b""}))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        for text in texts:
            self.assertEqual(len(lines_with(result, f"Action '{text}' finished successfully")), 1, text)
        # The restart of the running service stops it and records its second start.
        self.assertEqual(recorded(result), [f"{event} {name}" for event in
                                            ("start", "stop", "start", "stop", "start", "stop")])

    def test_missing_service_and_service_that_exits_at_once(self):
        rows = [
            e2e.Row("normal", "StartStopService", "true,TevraNoSuchService", "Starting the missing", 1, 0, "1"),
            e2e.Row("normal", "StartStopService", "true,TevraE2EExits", "Starting the failing", 2, 1, "1"),
        ]
        result = self.install(e2e.Package(
            rows=rows, services=[e2e.Service("TevraE2EExits", f"--start exit:42 --record {RECORD}")],
            registry=[e2e.RegistryEntry(CONFIG, "Debug", 1, view=32)], existing_files={RECORD: b""}))
        self.assertEqual(result.exit_code, 1603)
        log = "\n".join(result.module_lines())
        self.assertRegex(log, r"Non-critical action 'Starting the missing' failed:\n"
                              r"[^\n]* \(Error code 1060\) at OpenService 'TevraNoSuchService'\n")
        self.assertIn("Critical action 'Starting the failing' failed:\n", log)
        self.assertIn("(Error code 42) at Start service TevraE2EExits\n   at (service::startStopService", log)
        # With "Debug" on, the start's warning and its status dump reach the log.
        self.assertTrue(lines_with(result, "StartService 'TevraE2EExits' failed"))
        self.assertTrue(lines_with(result, "Service Specific Exit Code: 42"))
        self.assertEqual(recorded(result), ["start TevraE2EExits"])

    def test_stop_and_restart_of_starting_stopping_and_paused_services(self):
        """Each service is brought into its state by the test service program's own client
        (a command row), then stopped or restarted; the program's query right after the
        action shows the state the action left."""
        control = r"C:\tools\tevra_test_service.exe"
        cases = [  # name, options, the client's requests before the action, restart, state after, events
            ("TevraE2EStarting", "--start slow:4:1000", ["start"], False, 1, ["start", "stop"]),
            ("TevraE2ERestarting", "--start slow:4:1000", ["start"], True, 4, ["start", "stop", "start"]),
            ("TevraE2EStopping", "--stop slow:4:1000", ["start", "stop"], False, 1, ["start", "stop"]),
            ("TevraE2EPaused", "", ["start", "pause"], False, 1, ["start", "pause", "stop"]),
            ("TevraE2EPausedRestart", "", ["start", "pause"], True, 4, ["start", "pause", "stop", "start"]),
        ]
        rows, services = [], []
        for name, options, requests, restart, _, _ in cases:
            services.append(e2e.Service(name, f"{options} --record {RECORD}".strip()))
            for request in requests:
                rows.append(e2e.Row("normal", "Cmd", f"{control} --control {name} {request}", f"{name} {request}",
                                    len(rows) + 1, 1, "1"))
            if restart:
                rows.append(e2e.Row("normal", "RestartService", name, f"Restarting {name}", len(rows) + 1, 1, "1"))
            else:
                rows.append(e2e.Row("normal", "StartStopService", f"false,{name}", f"Stopping {name}", len(rows) + 1,
                                    1, "1"))
            rows.append(e2e.Row("normal", "Cmd", f"{control} --control {name} query", f"Querying {name}",
                                len(rows) + 1, 1, "1"))
        program = e2e.BuildProgram("tevra_test_service.exe")
        result = self.install(e2e.Package(rows=rows, services=services,
                                          existing_files={RECORD: b"", control: program}))
        self.assertEqual(result.exit_code, 0, result.module_lines())
        events = recorded(result)
        for name, _, _, _, state, expected in cases:
            with self.subTest(name):
                self.assertEqual(lines_with(result, f"{name} state "), [f"{name} state {state}"])
                self.assertEqual([event for event in events if event.endswith(f" {name}")],
                                 [f"{event} {name}" for event in expected])


if __name__ == "__main__":
    unittest.main()
