r"""No sink shows a password: every action type in real installs, with a secret planted in every
password spelling of the command types' Parameters, in the values of the editing types and in
the progress texts, on the success path and on each failure path the type has, with the
panel's "Debug" switch on and off.

The secret is the value of a property that MsiHiddenProperties lists; the rows reference it.
The sinks: the installer log, the panel's debug files, the event log records (Wine's event log
is a stub: its debug channel prints each record on standard error) and the console. Wine 8
ignores MsiHiddenProperties in the property dump that ends its log: that dump is left out.
"""

import unittest

import tevra_e2e as e2e

SECRET = "Zk4pQ9hushW"
# A secret that holds the words of a password's name: a value all the same.
WORDY_SECRET = "Pwd7Qx3Password"
# A secret with a blank, joined to its name inside one argument: each half is looked for.
BLANK_SECRET = "Qv8Head Rm2Tail"
CONFIG = r"HKLM\SOFTWARE\Tevra\KDX Config\Config"
ROOT = r"C:\Tevra"
PROBE = r"C:\tools\child-probe.exe"
EVENT_CHANNELS = "fixme+advapi,+eventlog"
PW = "[SECRET_PW]"
HOLDER_SECRET = rf"C:\t\-password={SECRET}.txt"
WORDY_PW = "[WORDY_PW]"
BLANK_PW = "[BLANK_PW]"

# Every spelling of a password argument that the command types meet.
SPELLINGS = [f"--db-password={PW}", f'--passwd "{PW}"', f'--db-passwd "{PW}"', f"/Password:{PW}",
             f"-PWD {PW}", f"pwd={PW}", f"-database-user-password {PW}", f'-password "{PW}" -v', f'"--db-passwd={BLANK_PW}"',
             f"--pwd {WORDY_PW}"]
ARGUMENTS = " ".join(SPELLINGS)
# Parameter pieces of ExecPHPScript: one argument each.
PHP_ARGUMENTS = f"--db-password={PW},-passwd,{PW},-password {PW},/pwd:{PW},--db-passwd={BLANK_PW},--pwd,{WORDY_PW}"
# A progress text shows a password only after a marker.
TEXT = f"-password={PW} "


def row(stage, action, parameters, order, critical=0, text=None):
    return e2e.Row(stage, action, parameters, f"{text or action} {order} {TEXT}", order, critical, "1")


def every_type():
    """Each type on its success path and on each of its failure paths, none critical."""
    probe = f'"{PROBE}"'
    return [
        row("normal", "Cmd", f"{probe} --exit 0 {ARGUMENTS}", 1),
        row("normal", "Cmd", f"{probe} --out done --exit 1 {ARGUMENTS},C:\\t", 2),
        row("normal", "Cmd", rf'"C:\tools\absent.exe" {ARGUMENTS}', 3),
        row("normal", "CmdSystem", f"{probe} --exit 0 {ARGUMENTS}", 4),
        row("normal", "CmdSystem", f"{probe} --err failed --exit 2 {ARGUMENTS}", 5),
        row("normal", "CmdSystem", rf'"C:\tools\absent.exe" "db-setup -database-user-password {PW} -v"', 6),
        row("normal", "ExecPHPScript", rf"admin\bin\ok.php,{PHP_ARGUMENTS}", 7),
        row("normal", "ExecPHPScript", rf"admin\bin\fail.php,{PHP_ARGUMENTS}", 8),
        row("normal", "StartStopService", "true,TevraE2ESecretService", 9),
        row("normal", "StartStopService", "true,TevraE2ENoSuchService", 10),
        row("normal", "RestartService", "TevraE2ESecretService", 11),
        row("normal", "RestartService", "TevraE2ENoSuchService", 12),
        row("normal", "CopyFile", r"C:\t\source.txt,C:\t\copy.txt", 13),
        row("normal", "CopyFile", r"C:\t\absent.txt,C:\t\copy2.txt", 14),
        row("normal", "CopyFile", r"C:\t\source.txt,C:\t\held.txt", 15),
        row("normal", "BackupFolder", r"C:\site", 16),
        row("normal", "BackupFolder", r"C:\absent-site", 17),
        row("normal", "RestoreFolder", r"C:\site", 18),
        row("normal", "RestoreFolder", r"C:\absent-site", 19),
        row("normal", "FormBINDKey", r"C:\dns\rndc.conf,C:\dns\rndc.key", 20),
        row("normal", "FormBINDKey", r"C:\dns\rndc.conf,C:\dns\absent.key", 21),
        row("normal", "WriteRegistryDWORD", r"LM,SOFTWARE\TevraE2E,Flag,1", 22),
        row("normal", "FixTemplateFile", rf"C:\t\site.tpl>C:\t\site.conf,{{DB_PWD}}={PW},{{DB_PWD2}}={BLANK_PW}", 23),
        row("normal", "FixTemplateFile", rf"C:\t\absent.tpl>C:\t\x.conf,{{DB_PWD}}={PW}", 24),
        row("normal", "FixIniFile", rf"C:\t\app.ini,DB,db_password,{PW}", 25),
        row("normal", "FixIniFile", rf"C:\t\absent.ini,DB,db_password,{PW}", 26),
        row("normal", "FixConfFile", rf"C:\t\app.conf,Password,,{PW}", 27),
        row("normal", "FixConfFile", rf"C:\t\absent.conf,Password,,{PW}", 28),
        row("normal", "FixIniFile", rf"C:\t\app.ini,DB,password,{WORDY_PW}", 31),
        row("normal", "FixConfFile", rf"C:\t\app.conf,Password, ,{PW}", 32),
        # A critical failure after a success: error message, rollback and its action data.
        row("postinstall", "Cmd", f"{probe} --exit 0 {ARGUMENTS}", 29, 1),
        row("postinstall", "Cmd", f"{probe} --exit 3 {ARGUMENTS}", 30, 1),
    ]


SUCCEEDING = {1, 4, 7, 9, 11, 13, 16, 18, 20, 22, 23, 25, 27, 29, 31, 32}


def service_errors():
    """The impersonation service answers with an error; a bad piece count fails the last stage."""
    return [
        row("normal", "CmdSystem", f'"{PROBE}" --exit 0 {ARGUMENTS}', 1),
        row("normal", "ExecPHPScript", rf"admin\bin\ok.php,{PHP_ARGUMENTS}", 2),
        row("postinstall", "Cmd", f'"{PROBE}" {ARGUMENTS},C:\\t,third', 3, 1),
    ]


def bad_piece_count():
    # The second row gives its arguments as pieces: the stage's list line shows it too.
    return [row("preinstall", "CmdSystem", f'"{PROBE}" --db-password={PW},second', 1, 1),
            row("preinstall", "CmdSystem", f'"{PROBE}",--pwd,{PW}', 2, 1)]


FILES = {
    PROBE: e2e.BuildProgram("child-probe.exe"),
    ROOT + r"\admin\engine\php.exe": e2e.BuildProgram("tevra_php_engine.exe"),
    ROOT + r"\admin\bin\ok.php": "<?php\n#out configured\n#exit 0\n",
    ROOT + r"\admin\bin\fail.php": "<?php\n#out half\n#err broken\n#exit 1\n",
    ROOT + r"\admin\logs\readme.txt": "the panel's logs\r\n",
    r"C:\t\source.txt": "source\r\n",
    r"C:\t\held.txt": "held\r\n",
    r"C:\t\site.tpl": "db={DB_PWD}\r\n",
    r"C:\t\app.ini": "[DB]\r\nhost=x\r\n",
    r"C:\t\app.conf": "Password old\r\n",
    r"C:\site\index.html": "site\r\n",
    r"C:\dns\rndc.key": 'key "rndc-key" {\n\talgorithm hmac-sha256;\n\tsecret "c2VjcmV0";\n};\n',
    r"C:\impersonation\record.txt": "",
}

# (name, rows, options of the impersonation service, whether it is the group of every type,
# which holds a file open and generates a password, exit code)
GROUPS = [
    ("every type", every_type(), "", True, 1603),
    ("service errors", service_errors(), "--fail NoSuchAccount", False, 1603),
    ("bad piece count", bad_piece_count(), "", False, 1603),
]


def package(rows, debug, options, password):
    services = [
        e2e.Service("TevraE2EManagement", rf"--setting PRODUCT_ROOT_D={ROOT}", program="tevra_mgmt_service.exe",
                    started=True),
        e2e.Service("TevraE2EImpersonation", rf"--record C:\impersonation\record.txt {options}".rstrip(),
                    program="tevra_impersonation_service.exe", started=True),
        e2e.Service("TevraE2ESecretService"),
    ]
    # GetPassword's password is a secret as well: add-to-package hides the property it fills.
    properties = {"SECRET_PW": SECRET, "WORDY_PW": WORDY_SECRET, "BLANK_PW": BLANK_SECRET,
                  "MsiHiddenProperties": "SECRET_PW;WORDY_PW;BLANK_PW"}
    if password:
        properties["GET_PASSWORD_PROPERTY"] = "DB_PASSWORD"
    return e2e.Package(
        properties=properties, schedule=(*e2e.STAGE_PATH, e2e.GET_PASSWORD) if password else e2e.STAGE_PATH,
        rows=rows, services=services, existing_files=FILES,
        registry=[e2e.RegistryEntry(CONFIG, "PRODUCT_ROOT_D", ROOT, view=32),
                  e2e.RegistryEntry(CONFIG, "Debug", debug, view=32)])


def without_property_dumps(log):
    """The log without the dumps of every property that Wine writes when a top action ends
    (values may span lines), wherever they stand: a failed install has more than one."""
    kept, in_dump = [], False
    for line in log.split("\n"):
        if e2e._PROPERTY.match(line):
            in_dump = True
        elif in_dump and (e2e._AFTER_DUMP.match(line) or e2e._ACTION_START.match(line)):
            in_dump = False
        if not in_dump:
            kept.append(line)
    return "\n".join(kept)


class SecretMatrix(e2e.InstallTestCase):
    def install_group(self, rows, debug, options, whole):
        prefix = self.new_prefix()
        prefix.environ["WINEDEBUG"] = EVENT_CHANNELS
        built = package(rows, debug, options, whole)
        if not whole:
            return prefix, prefix.install(built)
        # The holder's Wine server would write the registry over values added while it runs.
        for entry in built.registry:
            e2e.set_registry_value(prefix.path, entry)
        prefix.write_file(r"C:\t\held.txt", "held\r\n")
        # The holder's command line carries the secret too: a holder is named by its program.
        prefix.write_file(HOLDER_SECRET, "x\r\n")
        with prefix.holding(r"C:\t\held.txt", HOLDER_SECRET):
            return prefix, prefix.install(built)

    def sinks(self, prefix, result):
        logs = prefix.host_path(ROOT + r"\admin\logs")
        debug_files = {p.name: p.read_bytes().decode("utf-16-le", "replace") for p in logs.iterdir()
                       if p.name.startswith("tevralog_")}
        console = "".join(p.read_text(errors="replace") for p in prefix.folder.glob("msirun*.out"))
        return {"installer log": without_property_dumps(result.log), "debug files": "".join(debug_files.values()),
                "event log records and Wine's errors": prefix.wine_errors(), "console": console}

    def test_no_sink_shows_the_secret(self):
        for name, rows, options, whole, exit_code in GROUPS:
            for debug in (0, 1):
                with self.subTest(group=name, debug=debug):
                    prefix, result = self.install_group(rows, debug, options, whole)
                    self.assertEqual(result.exit_code, exit_code, result.module_lines())
                    # The secret did reach the programs: the service got it in the command lines.
                    record = prefix.read_bytes(r"C:\impersonation\record.txt").decode("utf-8", "replace")
                    if name != "bad piece count":
                        self.assertIn(SECRET, record)
                    sinks = self.sinks(prefix, result)
                    self.assertTrue(result.module_lines())
                    if debug and whole:
                        # The search for the file's holder logs through the library: the debug
                        # file and the event log get its lines.
                        self.assertIn("file-holder.exe", sinks["debug files"])
                        self.assertIn("ReportEventW", sinks["event log records and Wine's errors"])
                    if whole:
                        # Each path ran: the success rows succeeded, every other row failed.
                        finished = {r.order for r in rows
                                    if f"Action '{r.progress_text.replace(PW, '*')}' finished successfully"
                                    in result.module_lines()}
                        self.assertEqual(finished, SUCCEEDING)
                    secrets = [SECRET, WORDY_SECRET, *BLANK_SECRET.split()]
                    if whole:
                        secrets.append(result.properties["DB_PASSWORD"])
                        self.assertEqual(len(secrets[-1]), 12)
                    for sink, text in sinks.items():
                        for secret in secrets:
                            at = text.find(secret)
                            self.assertEqual(at, -1, f"{sink}: ...{text[max(0, at - 300):at + 100]}...")


if __name__ == "__main__":
    unittest.main()
