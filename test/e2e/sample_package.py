"""The sample package of test/tools/run-sample: one install that shows the module at work.

It runs the whole stage path with a row for every action type built so far, and
GetPassword; effects() lists what the actions left on the machine. The site folder is
backed up, changed and restored: it ends as it was, and its backup is gone.
"""

import tevra_e2e as e2e

CONFIG = r"HKLM\SOFTWARE\Tevra\KDX Config\Config"
SAMPLE_KEY = r"SOFTWARE\TevraSample"
SAMPLE_SERVICE = "TevraSampleService"
SERVICE_RECORD = r"C:\services\sample-events.txt"
IMPERSONATION_RECORD = r"C:\services\impersonation-requests.txt"
MANAGEMENT_RECORD = r"C:\services\management-requests.txt"
PANEL_ROOT = r"C:\Panel"
PHP_RECORD = PANEL_ROOT + r"\admin\engine\php-engine-record.txt"

ROWS = [
    e2e.Row("preinstall", "WriteRegistryDWORD", rf"LM,{SAMPLE_KEY},Preinstalled,1", "Marking the pre-installation", 1, 1, "1"),
    e2e.Row("normal", "FormBINDKey", r"C:\dns\etc\rndc.conf,C:\dns\etc\rndc.key", "Writing the BIND control key", 10, 1, "1"),
    e2e.Row("normal", "FixIniFile", r"C:\php\php.ini,PHP,extension,php_curl.dll", "Enabling the curl extension", 20, 1, "1"),
    e2e.Row("normal", "FixConfFile", r"C:\web\server.conf,Listen,80,8443", "Moving the web server port", 30, 1, "1"),
    e2e.Row("normal", "FixTemplateFile",
            r"C:\web\site.conf.tpl>C:\web\site.conf,{ROOT}=[INSTALLDIR],Escape({ROOT_E})=[INSTALLDIR],UNIX({ROOT_U})=[INSTALLDIR]",
            "Generating the site configuration", 40, 1, "1"),
    e2e.Row("normal", "Cmd", r"cmd.exe /c echo The sample command ran in & cd,C:\web", "Running a command", 45, 1, "1"),
    e2e.Row("normal", "CmdSystem", r"cmd.exe /c echo The sample ran as LocalSystem & echo A line on standard error 1>&2",
            "Running a command as LocalSystem", 46, 1, "1"),
    e2e.Row("normal", "ExecPHPScript", r"admin\bin\sample.php,--mode=sample,--title=A sample run",
            "Running a PHP script of the panel", 47, 1, "1"),
    e2e.Row("normal", "WriteRegistryDWORD", rf"LM,{SAMPLE_KEY},SkippedByCondition,1", "Never runs", 50, 1, "0"),
    e2e.Row("normal", "StartStopService", f"true,{SAMPLE_SERVICE}", "Starting the sample service", 60, 1, "1"),
    e2e.Row("normal", "RestartService", SAMPLE_SERVICE, "Restarting the sample service", 70, 1, "1"),
    e2e.Row("normal", "BackupFolder", r"C:\site", "Backing up the site", 80, 1, "1"),
    e2e.Row("normal", "CopyFile", r"C:\site\index.html,C:\site\index.html.tmp", "A step that changes the site", 85, 1, "1"),
    e2e.Row("normal", "RestoreFolder", r"C:\site", "Restoring the site from its backup", 90, 1, "1"),
    e2e.Row("precommit", "WriteRegistryDWORD", rf"LM,{SAMPLE_KEY},Committed,1", "Marking the commit", 1, 1, "1"),
    e2e.Row("postinstall", "WriteRegistryDWORD", rf"LM,{SAMPLE_KEY},Postinstalled,[SSLRANDOM]", "Recording the install", 1, 0, "1"),
    e2e.Row("postinstall", "StartStopService", f"false,{SAMPLE_SERVICE}", "Stopping the sample service", 2, 1, "1"),
]

PACKAGE = e2e.Package(
    # Hides the generated password from the installer's own log on Windows (Wine 8's closing
    # property dump shows it anyway).
    properties={"GET_PASSWORD_PROPERTY": "DB_PASSWORD", "MsiHiddenProperties": "DB_PASSWORD"},
    rows=ROWS,
    schedule=(*e2e.STAGE_PATH, e2e.GET_PASSWORD),
    existing_files={
        r"C:\dns\etc\rndc.key": 'key "rndc-key" {\n\talgorithm hmac-sha256;\n\tsecret "c2FtcGxl";\n};\n',
        r"C:\php\php.ini": "[PHP]\r\nmemory_limit=128M\r\n",
        r"C:\web\server.conf": "# sample\r\nListen 80\r\n",
        r"C:\web\site.conf.tpl": "root {ROOT}\nescaped {ROOT_E}\nunix {ROOT_U}\n",
        SERVICE_RECORD: "",
        IMPERSONATION_RECORD: "",
        r"C:\site\index.html": "<html>sample</html>\r\n",
        r"C:\site\css\site.css": "body {}\r\n",
        MANAGEMENT_RECORD: "",
        # The stand-in of the panel's PHP engine, which records how it was started, and a script for it.
        PANEL_ROOT + r"\admin\engine\php.exe": e2e.BuildProgram("tevra_php_engine.exe"),
        PANEL_ROOT + r"\admin\bin\sample.php": "<?php\n#out The sample PHP script ran\n",
    },
    registry=[e2e.RegistryEntry(CONFIG, "Debug", 1, view=32)],
    # A real service of the test service program, which records its starts and stops, and the
    # substitute impersonation and management services, running for the whole install, which
    # record requests; the management service names the panel's root.
    services=[e2e.Service(SAMPLE_SERVICE, f"--record {SERVICE_RECORD}"),
              e2e.Service("TevraSampleImpersonation", f"--record {IMPERSONATION_RECORD}",
                          program="tevra_impersonation_service.exe", started=True),
              e2e.Service("TevraSampleManagement", f"--setting PRODUCT_ROOT_D={PANEL_ROOT} --record {MANAGEMENT_RECORD}",
                          program="tevra_mgmt_service.exe", started=True)],
)

FILES = [r"C:\dns\etc\rndc.conf", r"C:\php\php.ini", r"C:\web\server.conf", r"C:\web\site.conf", r"C:\web\site.conf.bak",
         SERVICE_RECORD, IMPERSONATION_RECORD, MANAGEMENT_RECORD, PHP_RECORD,
         r"C:\site\index.html", r"C:\site\css\site.css", r"C:\site\index.html.tmp", r"C:\site_upgrade.bak"]


def effects(result):
    """What the actions left behind: files and registry values, as printable lines."""
    lines = []
    for path in FILES:
        host = result.prefix.host_path(path)
        shown = "(folder)" if host.is_dir() else repr(host.read_bytes()) if host.exists() else "(none)"
        lines.append(f"{path}: {shown}")
    for name in ("Preinstalled", "Committed", "Postinstalled", "SkippedByCondition"):
        value = result.prefix.registry_value("HKLM\\" + SAMPLE_KEY, name, view=32)
        lines.append(f"HKLM\\{SAMPLE_KEY} (32-bit) {name} = {value.value if value else '(none)'}")
    lines.append(f"DB_PASSWORD: {len(result.properties.get('DB_PASSWORD', ''))} characters (not shown)")
    return lines
