r"""End-to-end installs of real .msi packages under Wine's msiexec.

A test describes a package (properties, rows of the custom table, files, where each
export of the module is scheduled); the harness builds it with wixl and adds the
module with tools/add_to_package.py (the code of tools/add-to-package), installs it in a fresh copy of the build tree's Wine prefix and hands back the full
exit code, the verbose log and the prefix for inspection.

    class Stages(e2e.InstallTestCase):
        def test_x(self):
            result = self.install(e2e.Package(rows=[e2e.Row("normal", "SomeAction", "a,b", "text", 10)]))
            self.assertEqual(result.exit_code, 0)
            result.module_lines(), result.properties["Action_OnStageNormal"]
            result.prefix.read_bytes(r"C:\x.txt"), result.prefix.registry_value(KEY, "Name", view=32)

Environment (ctest sets it): TEVRA_E2E_DLL (the module), TEVRA_E2E_MSIRUN
(msirun.exe), TEVRA_E2E_WINE_ROOT (the build tree's Wine folder, with the template
prefix), TEVRA_E2E_TEST_SERVICE (the test service program; by default the one next to
msirun.exe); TEVRA_E2E_KEEP=1 keeps every install's folder under TEVRA_E2E_WINE_ROOT/e2e.
"""

from __future__ import annotations

import codecs
import contextlib
import dataclasses
import fcntl
import functools
import itertools
import os
import re
import shutil
import string
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
from pathlib import Path, PureWindowsPath
from typing import Dict, List, Optional, Sequence, Tuple, Union
from xml.sax.saxutils import quoteattr

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
import add_to_package as wiring  # noqa: E402
from add_to_package import EXPORTS, GET_PASSWORD, STAGE_PATH, Scheduled, msi_table  # noqa: E402,F401

_run = wiring.run


@dataclasses.dataclass(frozen=True)
class BuildProgram:
    """As a file's content: the bytes of a Windows program of the build (a file name in its
    programs folder), read when the file is written."""
    name: str


Content = Union[bytes, str, BuildProgram]

_INSTALL_TIMEOUT = 240


# ---------------------------------------------------------------------------
# Package description

def _guid() -> str:
    return "{%s}" % str(uuid.uuid4()).upper()


@dataclasses.dataclass(frozen=True)
class Row:
    """One row of the custom table TevraCustomActions; None stands for a null field."""
    stage: Optional[str]
    action_type: Optional[str]
    parameters: Optional[str] = None
    progress_text: Optional[str] = None
    order: Optional[int] = 0
    critical: Optional[int] = 1
    condition: Optional[str] = None


@dataclasses.dataclass(frozen=True)
class RegistryEntry:
    """A registry value set in the prefix before the install.

    key starts with HKLM or HKCU; view is 32 or 64; value is int (REG_DWORD), str
    (REG_SZ), bytes (REG_BINARY) or a list of str (REG_MULTI_SZ) unless type says
    otherwise ("REG_EXPAND_SZ", "REG_QWORD", ...).
    """
    key: str
    name: str
    value: Union[int, str, bytes, List[str]]
    view: int
    type: Optional[str] = None


@dataclasses.dataclass(frozen=True)
class Service:
    """A service created in the prefix's service control manager before the install.

    program is a program of the build (a file name in its programs folder), by default the
    test service program (test/service); arguments are the program's options. A started
    service is started before msiexec and runs until the install's Wine session ends.
    """
    name: str
    arguments: str = ""
    program: Optional[str] = None
    started: bool = False


@dataclasses.dataclass
class Package:
    """A package of the module: rows of its custom table and where its exports run.

    files are installed by the package under INSTALLDIR (relative paths), existing_files
    are written into the prefix before the install (absolute C:\\ paths), registry values
    are set and services created before it. binaries are rows of the Binary table (by
    their Id), for custom actions of other modules. wix and sequence_wix are raw WiX elements
    added inside <Product> and <InstallExecuteSequence> for what the description does not cover.
    """
    properties: Dict[str, str] = dataclasses.field(default_factory=dict)
    rows: Sequence[Row] = ()
    schedule: Sequence[Scheduled] = STAGE_PATH
    files: Dict[str, Content] = dataclasses.field(default_factory=dict)
    existing_files: Dict[str, Content] = dataclasses.field(default_factory=dict)
    registry: Sequence[RegistryEntry] = ()
    services: Sequence[Service] = ()
    binaries: Dict[str, Content] = dataclasses.field(default_factory=dict)
    wix: str = ""
    sequence_wix: str = ""
    name: str = "Tevra E2E"
    product_code: str = dataclasses.field(default_factory=_guid)
    version: str = "1.0.0"
    # Packages of one product, such as the two of a major upgrade, share it.
    upgrade_code: str = dataclasses.field(default_factory=_guid)

    def module_actions(self) -> frozenset:
        return frozenset(s.action for s in self.schedule)


# ---------------------------------------------------------------------------
# Building the .msi

def _as_bytes(content: Content) -> bytes:
    if isinstance(content, BuildProgram):
        return (environment().programs / content.name).read_bytes()
    return content.encode("utf-8") if isinstance(content, str) else content


def _directory_tree(files: Dict[str, Content], folder: Path) -> Tuple[str, List[str]]:
    """The <Directory>/<Component> elements below INSTALLDIR and the component ids.

    wixl takes only relative source paths: the files are written below folder.
    """
    tree: dict = {}
    for n, (relative, content) in enumerate(files.items()):
        parts = PureWindowsPath(relative).parts
        source = f"file{n}"
        (folder / source).write_bytes(_as_bytes(content))
        node = tree
        for part in parts[:-1]:
            node = node.setdefault(part, {})
        node[parts[-1]] = source
    components: List[str] = []
    directories = itertools.count()

    def emit(node: dict) -> str:
        out = []
        for name, child in node.items():
            if isinstance(child, dict):
                out.append(f"<Directory Id='D{next(directories)}' Name={quoteattr(name)}>{emit(child)}</Directory>")
            else:
                cid = f"C{len(components)}"
                components.append(cid)
                out.append(f"<Component Id='{cid}' Guid='{_guid()}'><File Id='F{cid}' Name={quoteattr(name)}"
                           f" Source={quoteattr(child)} KeyPath='yes'/></Component>")
        return "".join(out)

    return emit(tree), components


def _wxs(package: Package, folder: Path) -> str:
    properties = "".join(f"<Property Id={quoteattr(k)} Value={quoteattr(v)}/>" for k, v in package.properties.items())
    directories, components = _directory_tree(package.files, folder)
    refs = "".join(f"<ComponentRef Id='{c}'/>" for c in components)
    binaries = []
    for n, (binary_id, content) in enumerate(package.binaries.items()):
        (folder / f"binary{n}").write_bytes(_as_bytes(content))
        binaries.append(f"<Binary Id={quoteattr(binary_id)} SourceFile='binary{n}'/>")
    return f"""<?xml version='1.0' encoding='utf-8'?>
<Wix xmlns='http://schemas.microsoft.com/wix/2006/wi'>
 <Product Id='{package.product_code}' Name={quoteattr(package.name)} Language='1033'
          Version={quoteattr(package.version)} Manufacturer='Tevra' UpgradeCode='{package.upgrade_code}'>
  <Package InstallerVersion='500' Compressed='yes' InstallScope='perMachine'/>
  <Media Id='1' Cabinet='files.cab' EmbedCab='yes'/>
  {properties}
  <Directory Id='TARGETDIR' Name='SourceDir'><Directory Id='ProgramFilesFolder'>
   <Directory Id='INSTALLDIR' Name='TevraE2E'>{directories}</Directory>
  </Directory></Directory>
  <Feature Id='Main' Level='1'>{refs}</Feature>
  {"".join(binaries)}
  {package.wix}
  <InstallExecuteSequence>{package.sequence_wix}</InstallExecuteSequence>
 </Product>
</Wix>
"""


def _idt_field(value: Union[None, int, str]) -> str:
    if value is None:
        return ""
    text = str(value)
    if any(c in text for c in "\t\r\n"):
        raise ValueError(f"tabs and line breaks cannot be imported: {text!r}")
    return text


def custom_table_idt(rows: Sequence[Row]) -> str:
    """The rows as the .idt file that msibuild imports and msiinfo exports."""
    # Order is an integer column: ORDER BY on a string column follows the string pool.
    lines = ["Id\tStage\tCondition\tActionType\tParameters\tProgressText\tOrder\tCritical",
             "s72\tS32\tS0\tS72\tS0\tS0\tI4\tI2",
             "TevraCustomActions\tId"]
    for n, r in enumerate(rows, 1):
        fields = (f"Row{n}", r.stage, r.condition, r.action_type, r.parameters, r.progress_text, r.order, r.critical)
        lines.append("\t".join(map(_idt_field, fields)))
    return "\r\n".join(lines) + "\r\n"


def build_package(package: Package, dll: Path, folder: Path) -> Path:
    """Builds package.msi in folder with wixl, then adds the module as tools/add-to-package does."""
    msi = folder / "package.msi"
    (folder / "package.wxs").write_text(_wxs(package, folder), encoding="utf-8")
    table = folder / "TevraCustomActions.idt"
    table.write_text(custom_table_idt(package.rows), encoding="utf-8", newline="")
    _run(["wixl", "-o", msi.name, "package.wxs"], cwd=folder)
    wiring.add_module(msi, dll, table, package.schedule)
    return msi


# ---------------------------------------------------------------------------
# Reading the verbose log

def _windows_ansi(error: UnicodeDecodeError):
    # The five bytes cp1252 leaves undefined map to the same code points on Windows.
    return "".join(chr(b) for b in error.object[error.start:error.end]), error.end


codecs.register_error("tevra-windows-ansi", _windows_ansi)


def decode_log(data: bytes) -> str:
    """The log's text; Wine ends its lines with LF, values keep their own CR LF."""
    return data.decode("cp1252", "tevra-windows-ansi")


@dataclasses.dataclass
class ActionBlock:
    """The lines an action wrote between its "Action start" and "Action ended" lines.

    parent is the action it ran inside: a deferred action shows up once while the
    script is built (parent INSTALL) and once when it runs (parent InstallFinalize).
    """
    name: str
    parent: Optional[str]
    lines: List[str] = dataclasses.field(default_factory=list)
    return_value: Optional[int] = None


_ACTION_START = re.compile(r"^Action start \d+:\d\d:\d\d: (.+)\.$")
_ACTION_ENDED = re.compile(r"^Action ended \d+:\d\d:\d\d: (.+)\. Return value (-?\d+)\.$")
_PROPERTY = re.compile(r"^Property\([SC]\): (.*?) = (.*)$")
_AFTER_DUMP = re.compile(r"^(\d+: |Action ended |=== )")


def action_blocks(log: str) -> List[ActionBlock]:
    """Every action's block in log order; a nested action's lines stay out of its parent."""
    blocks: List[ActionBlock] = []
    open_blocks: List[ActionBlock] = []
    for line in log.split("\n"):
        started = _ACTION_START.match(line)
        ended = _ACTION_ENDED.match(line)
        if started:
            open_blocks.append(ActionBlock(started.group(1), open_blocks[-1].name if open_blocks else None))
            blocks.append(open_blocks[-1])
        elif ended and open_blocks and open_blocks[-1].name == ended.group(1):
            open_blocks.pop().return_value = int(ended.group(2))
        elif open_blocks:
            open_blocks[-1].lines.append(line[:-1] if line.endswith("\r") else line)
    return blocks


def property_dump(log: str) -> Dict[str, str]:
    """The properties of the closing Property(S) dump; values may span lines.

    The dump follows the end of the installer's top action (INSTALL, ADMIN, ...), so
    property-like lines that actions wrote earlier stay out.
    """
    properties: Dict[str, str] = {}
    name = None
    lines = log.split("\n")
    ends = (n for n, line in enumerate(lines) if (m := _ACTION_ENDED.match(line)) and m.group(1).isupper())
    for line in lines[next(ends, 0):]:
        match = _PROPERTY.match(line)
        if match:
            name = match.group(1)
            properties[name] = match.group(2)
        elif name is not None and _AFTER_DUMP.match(line):
            name = None
        elif name is not None:
            properties[name] += "\n" + line
    return properties


# ---------------------------------------------------------------------------
# The registry files of a prefix (current whenever no wineserver runs for it)

_REG_TYPES = {"REG_SZ": 1, "REG_EXPAND_SZ": 2, "REG_BINARY": 3, "REG_DWORD": 4, "REG_MULTI_SZ": 7, "REG_QWORD": 11}
_REG_NAMES = {v: k for k, v in _REG_TYPES.items()}
_C_ESCAPES = {"a": "\a", "b": "\b", "e": "\x1b", "f": "\f", "n": "\n", "r": "\r", "t": "\t", "v": "\v"}
_C_LETTERS = {c: letter for letter, c in _C_ESCAPES.items()}
_HIVES = {"HKLM": "system.reg", "HKEY_LOCAL_MACHINE": "system.reg", "HKCU": "user.reg", "HKEY_CURRENT_USER": "user.reg"}


@dataclasses.dataclass(frozen=True)
class RegistryValue:
    type: str
    value: Union[int, str, bytes, List[str]]


_ESCAPED = re.compile(r"\\(x[0-9a-fA-F]{1,4}|[0-7]{1,3}|.)")
_KEY_LINE = re.compile(r"\[((?:[^\]\\]|\\.)*)\]")
_VALUE_LINE = re.compile(r'(?:@|"((?:[^"\\]|\\.)*)")=(.*)')
_STRING_DATA = re.compile(r'(?:str\(([0-9a-f]+)\):)?"((?:[^"\\]|\\.)*)"')


def _escaped_char(code: str) -> str:
    if code[0] == "x" and len(code) > 1:
        return chr(int(code[1:], 16))
    if code[0] in "01234567":
        return chr(int(code, 8))
    return _C_ESCAPES.get(code, code)


def _unescape(text: str) -> str:
    """Wine's escapes: \\x and up to four hex digits, up to three octal digits, C escapes."""
    return _ESCAPED.sub(lambda m: _escaped_char(m.group(1)), text)


def _escape(text: str, specials: str) -> str:
    """Wine's own escaping, so that names can be compared in their escaped form."""
    out = []
    for c, after in zip(text, text[1:] + "\0"):
        if ord(c) > 127:
            out.append(("\\x%04x" if after in string.hexdigits else "\\x%x") % ord(c))
        elif ord(c) < 32:
            letter = _C_LETTERS.get(c)
            out.append("\\" + letter if letter else ("\\%03o" if after in string.octdigits else "\\%o") % ord(c))
        else:
            out.append("\\" + c if c in "\\" + specials else c)
    return "".join(out)


def _decode_value(text: str) -> Tuple[int, bytes]:
    if text.startswith("dword:"):
        return 4, int(text[6:14], 16).to_bytes(4, "little")
    match = _STRING_DATA.match(text)
    if match:
        return int(match.group(1) or "1", 16), (_unescape(match.group(2)) + "\0").encode("utf-16-le")
    match = re.match(r"hex(?:\(([0-9a-f]+)\))?:", text)
    hexdigits = re.sub(r"[^0-9a-fA-F]", "", text[match.end():])
    return int(match.group(1) or "3", 16), bytes.fromhex(hexdigits)


def _to_python(kind: int, data: bytes) -> RegistryValue:
    name = _REG_NAMES.get(kind, f"REG_{kind}")
    if kind in (1, 2):
        return RegistryValue(name, data.decode("utf-16-le").split("\0")[0])
    if kind == 7:
        return RegistryValue(name, [s for s in data.decode("utf-16-le").split("\0") if s])
    if kind in (4, 11):
        return RegistryValue(name, int.from_bytes(data, "little"))
    return RegistryValue(name, data)


def _encode_value(entry: RegistryEntry) -> str:
    kind = _REG_TYPES[entry.type] if entry.type else (
        4 if isinstance(entry.value, int) else 1 if isinstance(entry.value, str)
        else 7 if isinstance(entry.value, list) else 3)
    if kind == 4:
        return "dword:%08x" % entry.value
    if kind in (1, 2, 7):
        text = "".join(s + "\0" for s in entry.value) if kind == 7 else entry.value
        return ("" if kind == 1 else f"str({kind:x}):") + '"' + _escape(text, '"') + '"'
    data = entry.value.to_bytes(8, "little") if kind == 11 else bytes(entry.value)
    return ("hex:" if kind == 3 else f"hex({kind:x}):") + ",".join("%02x" % b for b in data)


def _registry_location(key: str, view: int) -> Tuple[str, str]:
    """(file name, key path inside it); the 32-bit view of HKLM\\Software is Wow6432Node."""
    hive, _, path = key.partition("\\")
    if hive.upper() not in _HIVES or view not in (32, 64):
        raise ValueError(f"unsupported key {key!r} or view {view}")
    parts = [p for p in path.split("\\") if p]
    redirected = _HIVES[hive.upper()] == "system.reg" and parts and parts[0].lower() == "software"
    if redirected and view == 32:
        if len(parts) > 1 and parts[1].lower() == "classes":
            raise ValueError("the 32-bit view of Software\\Classes is not modelled")
        parts.insert(1, "Wow6432Node")
    return _HIVES[hive.upper()], "\\".join(parts)


def registry_value(prefix: Path, key: str, name: str, *, view: int) -> Optional[RegistryValue]:
    file, path = _registry_location(key, view)
    st = (prefix / file).stat()
    keys = _registry_file(prefix / file, st.st_mtime_ns, st.st_size)
    found = keys.get(_escape(path, "[]").lower(), {}).get(_escape(name, '"').lower())
    return None if found is None else _to_python(*_decode_value(found))


def set_registry_value(prefix: Path, entry: RegistryEntry) -> None:
    """Adds the value to the prefix's registry files; Wine merges repeated keys on loading."""
    file, path = _registry_location(entry.key, entry.view)
    name = "@" if entry.name == "" else '"' + _escape(entry.name, '"') + '"'
    with open(prefix / file, "a", encoding="utf-8") as f:
        f.write(f"\n[{_escape(path, '[]')}] {int(time.time())}\n{name}={_encode_value(entry)}\n")


@functools.lru_cache(maxsize=8)
def _registry_file(path: Path, mtime_ns: int, size: int) -> Dict[str, Dict[str, str]]:
    """Keys of a Wine registry file with their values' data, all by escaped lower-case name."""
    keys: Dict[str, Dict[str, str]] = {}
    values: Dict[str, str] = {}
    text = path.read_text(encoding="utf-8", errors="surrogateescape").replace("\\\n", "")
    for line in text.split("\n"):
        key = _KEY_LINE.match(line)
        value = key or _VALUE_LINE.match(line)
        if key:
            values = keys.setdefault(key.group(1).lower(), {})
        elif value:
            values[(value.group(1) or "").lower()] = value.group(2).lstrip()
    return keys


# ---------------------------------------------------------------------------
# Prefixes and installs

@dataclasses.dataclass(frozen=True)
class Environment:
    dll: Path
    msirun: Path
    wine_root: Path
    keep: bool

    @classmethod
    def from_environ(cls) -> "Environment":
        missing = [v for v in ("TEVRA_E2E_DLL", "TEVRA_E2E_MSIRUN", "TEVRA_E2E_WINE_ROOT") if not os.environ.get(v)]
        if missing:
            raise RuntimeError(f"set {', '.join(missing)} (ctest does)")
        return cls(Path(os.environ["TEVRA_E2E_DLL"]), Path(os.environ["TEVRA_E2E_MSIRUN"]),
                   Path(os.environ["TEVRA_E2E_WINE_ROOT"]), os.environ.get("TEVRA_E2E_KEEP") == "1")

    @property
    def programs(self) -> Path:
        """The build's folder of Windows programs (the module's own folder)."""
        return self.dll.parent

    @functools.cached_property
    def wine_environ(self) -> Dict[str, str]:
        """The environment of every Wine call, as the wrappers set it; creates the template."""
        script = Path(__file__).resolve().parent.parent / "wine" / "wine-prefix"
        out = _run([str(script), f"--root={self.wine_root}", "--env"])
        return dict(item.split("=", 1) for item in out.decode().split("\0") if "=" in item)

    @property
    def template(self) -> Path:
        return self.wine_root / "prefix"

    @property
    def test_service(self) -> Path:
        return Path(os.environ.get("TEVRA_E2E_TEST_SERVICE") or self.msirun.parent / "tevra_test_service.exe")


@functools.lru_cache(maxsize=None)
def environment() -> Environment:
    return Environment.from_environ()


# Files that Wine only ever reads: a clone links them instead of copying ~1.2 GB.
_SHARED_SUFFIXES = {".dll", ".exe", ".sys", ".drv", ".ocx", ".cpl", ".acm", ".ax", ".tlb", ".nls", ".ds",
                    ".vxd", ".com", ".mui"}


def clone_prefix(template: Path, target: Path) -> List[Path]:
    """Copies the template prefix into target (a new folder); returns the linked files.

    The user folders that Wine links to the shared HOME become private folders.
    """
    linked = []
    for folder, dirs, files in os.walk(template):
        here = target / os.path.relpath(folder, template)
        here.mkdir(exist_ok=True)
        shutil.copystat(folder, here)
        for name in dirs + files:
            source, copy = Path(folder, name), here / name
            if source.is_symlink():
                if name in dirs:
                    dirs.remove(name)
                if Path(os.path.relpath(folder, template)).parts[:1] == ("drive_c",):
                    copy.mkdir()
                else:
                    os.symlink(os.readlink(source), copy)
            elif name in files and source.suffix.lower() in _SHARED_SUFFIXES:
                os.link(source, copy)
                linked.append(copy)
            elif name in files:
                shutil.copy2(source, copy)
    return linked


def _property_args(properties: Optional[Dict[str, str]]) -> List[str]:
    return [f"{k}={v}" for k, v in (properties or {}).items()]


def _host_to_windows(path: Path) -> str:
    return "Z:" + str(path.resolve()).replace("/", "\\")


class Prefix:
    """A private copy of the template prefix: msiexec runs in it, one at a time."""

    def __init__(self, name: str = "install", env: Optional[Environment] = None):
        self.env = env or environment()
        wine_environ = self.env.wine_environ
        work = self.env.wine_root / "e2e"
        work.mkdir(parents=True, exist_ok=True)
        safe = re.sub(r"[^A-Za-z0-9_.-]+", "_", name)[:60]
        self.folder = Path(tempfile.mkdtemp(prefix=safe + "-", dir=work))
        self.path = self.folder / "prefix"
        self.environ = dict(wine_environ, WINEPREFIX=str(self.path))
        self.runs = 0
        started = time.monotonic()
        try:
            with open(self.env.wine_root / "prefix.lock") as lock:
                fcntl.flock(lock, fcntl.LOCK_SH)
                linked = clone_prefix(self.env.template, self.path)
        except BaseException:
            shutil.rmtree(self.folder, ignore_errors=True)
            raise
        # The linked files are the template's own: a run that writes into one is caught.
        self._linked = {path: path.stat().st_mtime_ns for path in linked}
        self.clone_seconds = time.monotonic() - started

    def __enter__(self) -> "Prefix":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        self._shutdown()
        if not self.env.keep:
            shutil.rmtree(self.folder, ignore_errors=True)

    # -- files -------------------------------------------------------------

    def host_path(self, windows_path: str) -> Path:
        """The Unix path of a C:\\ or Z:\\ path of this prefix."""
        path = PureWindowsPath(windows_path)
        drive = path.drive.upper()
        if drive not in ("C:", "Z:") or not path.root:
            raise ValueError(f"not an absolute C: or Z: path: {windows_path!r}")
        base = self.path / "drive_c" if drive == "C:" else Path("/")
        return base.joinpath(*path.parts[1:])

    def read_bytes(self, windows_path: str) -> bytes:
        return self.host_path(windows_path).read_bytes()

    def write_file(self, windows_path: str, content: Content) -> None:
        target = self.host_path(windows_path)
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(_as_bytes(content))

    @contextlib.contextmanager
    def holding(self, *windows_paths: str, share: str = ""):
        """Another process of this prefix holds the files or folders open inside the block.

        share holds any of the letters r, w, d (read, write, delete sharing); without it
        nothing is shared. An install inside the block meets the handles; the holder ends
        with the install's wineserver, or at the latest when the block is left.
        """
        holder = self.env.msirun.parent / "file-holder.exe"
        out = self.folder / f"holder-{uuid.uuid4().hex[:8]}.out"
        command = ["wine", _host_to_windows(holder), *([f"--share={share}"] if share else []), *windows_paths]
        # Output goes to a file: Wine's background processes keep inherited pipes open.
        with open(out, "wb") as stdout:
            process = subprocess.Popen(command, env=self.environ, stdin=subprocess.PIPE, stdout=stdout,
                                       stderr=subprocess.STDOUT, cwd=self.folder, start_new_session=True)
        try:
            deadline = time.monotonic() + 60
            while out.read_bytes().count(b"holding ") < len(windows_paths):
                if process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"file-holder.exe did not hold {windows_paths}: {out.read_bytes()!r}")
                time.sleep(0.1)
            yield
        finally:
            process.stdin.close()
            try:
                process.wait(30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    # -- registry ------------------------------------------------------------

    def registry_value(self, key: str, name: str, *, view: int) -> Optional[RegistryValue]:
        """A value as the registry view 32 or 64 shows it; name "" is the default value."""
        return registry_value(self.path, key, name, view=view)

    # -- installs ------------------------------------------------------------

    def install(self, package: Package, properties: Optional[Dict[str, str]] = None) -> "Result":
        """Builds the package, prepares the prefix as it asks and installs it (/qn)."""
        for path, content in package.existing_files.items():
            self.write_file(path, content)
        for entry in package.registry:
            set_registry_value(self.path, entry)
        for service in package.services:
            self.create_service(service)
        started = time.monotonic()
        built = self.folder / f"package{self.runs + 1}"
        built.mkdir()
        msi = build_package(package, self.env.dll, built)
        build_seconds = time.monotonic() - started
        result = self.msiexec("/i", _host_to_windows(msi), *_property_args(properties),
                              module_actions=package.module_actions(),
                              start_services=[s.name for s in package.services if s.started])
        result.timings["build"] = build_seconds
        return result

    def create_service(self, service: Service) -> None:
        """Creates the service with the prefix's own service control manager (sc create)."""
        program = self.env.programs / service.program if service.program else self.env.test_service
        command = f'"{_host_to_windows(program)}" {service.arguments}'.rstrip()
        out = self.folder / f"sc-{service.name}.out"
        # Output goes to a file: Wine's background processes keep inherited pipes open.
        with open(out, "wb") as stdout:
            code = subprocess.run(["wine", "sc", "create", service.name, "binPath=", command], env=self.environ,
                                  stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.STDOUT,
                                  cwd=self.folder, start_new_session=True).returncode
        if code:
            raise RuntimeError(f"sc create {service.name} failed ({code}): {out.read_text(errors='replace')}")

    def repair(self, package: Package, properties: Optional[Dict[str, str]] = None) -> "Result":
        """Reinstalls the installed package (Wine's msiexec has no /f), its started services running again."""
        return self.msiexec("/i", package.product_code, "REINSTALL=ALL", "REINSTALLMODE=omus",
                            *_property_args(properties), module_actions=package.module_actions(),
                            start_services=[s.name for s in package.services if s.started])

    def uninstall(self, package: Package, properties: Optional[Dict[str, str]] = None) -> "Result":
        """Removes the installed package (msiexec /x), its started services running again."""
        return self.msiexec("/x", package.product_code, *_property_args(properties),
                            module_actions=package.module_actions(),
                            start_services=[s.name for s in package.services if s.started])

    def msiexec(self, *args: str, module_actions: frozenset = frozenset(EXPORTS),
                start_services: Sequence[str] = ()) -> "Result":
        """Runs msiexec with args plus /qn and a verbose log; waits for every Wine process.

        The services named in start_services are started first, in the same Wine session.
        """
        self.runs += 1
        log = self.folder / f"install{self.runs}.log"
        out = self.folder / f"msirun{self.runs}.out"
        started = time.monotonic()
        starts = [arg for name in start_services for arg in ("--start-service", name)]
        self._wine([_host_to_windows(self.env.msirun), *starts, *args, "/qn", "/l*v", _host_to_windows(log)], out,
                   "msiexec")
        ran = time.monotonic() - started
        text = out.read_text(errors="replace").split()
        if not text or not text[-1].isdigit():
            raise RuntimeError(f"msirun printed no exit code{self._kept()}")
        return Result(int(text[-1]), decode_log(log.read_bytes()) if log.exists() else "", self, module_actions,
                      timings={"clone": self.clone_seconds, "install": ran})

    def run(self, program: Path, *args: str) -> Tuple[int, bytes]:
        """Runs a Windows program of the build in the prefix: (its exit code's low 8 bits, its output)."""
        self.runs += 1
        out = self.folder / f"run{self.runs}.out"
        code = self._wine([_host_to_windows(program), *args], out, program.name)
        return code, out.read_bytes()

    def wine_errors(self) -> str:
        """What Wine's processes wrote to their standard error so far (WINEDEBUG in environ says what)."""
        path = self.folder / "wine.err"
        return path.read_text(errors="replace") if path.exists() else ""

    def _wine(self, arguments: List[str], out: Path, what: str) -> int:
        # Output goes to files: Wine's background processes keep inherited pipes open.
        with open(out, "wb") as stdout, open(self.folder / "wine.err", "ab") as stderr:
            process = subprocess.Popen(["wine", *arguments], env=self.environ, stdin=subprocess.DEVNULL,
                                       stdout=stdout, stderr=stderr, cwd=self.folder, start_new_session=True)
            try:
                code = process.wait(_INSTALL_TIMEOUT)
            except subprocess.TimeoutExpired:
                raise RuntimeError(f"{what} still ran after {_INSTALL_TIMEOUT} s{self._kept()}") from None
            finally:
                self._shutdown()
                process.kill()
                process.wait()
        self._check_template()
        return code

    def _kept(self) -> str:
        return f" (see {self.folder})" if self.env.keep else " (TEVRA_E2E_KEEP=1 keeps the prefix)"

    def _shutdown(self) -> None:
        # SIGINT lets the server end its processes and write the registry files.
        for option in ("-k", "-w"):
            subprocess.run(["wineserver", option], env=self.environ, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._remove_server_folder()

    def _remove_server_folder(self) -> None:
        # Wine keeps one socket folder per prefix inode; inodes of deleted prefixes get reused.
        # Debian's Wine names the socket folder's parent in the prefix's "wineserver" file.
        pointer = self.path / "wineserver"
        parent = pointer.read_text().strip() if pointer.exists() else f".wine-{os.getuid()}"
        st = self.path.stat()
        shutil.rmtree(Path(tempfile.gettempdir(), parent, f"server-{st.st_dev:x}-{st.st_ino:x}"), ignore_errors=True)

    def _check_template(self) -> None:
        touched = [p for p, mtime in self._linked.items() if p.stat().st_mtime_ns != mtime]
        if touched:
            raise RuntimeError(f"an install wrote through the links into the template prefix: {touched[:5]}; "
                               f"delete {self.env.template} to rebuild it")


@dataclasses.dataclass
class Result:
    """One msiexec run: full exit code, verbose log and the prefix it ran in."""
    exit_code: int
    log: str
    prefix: Prefix
    module_actions: frozenset
    timings: Dict[str, float] = dataclasses.field(default_factory=dict)

    @functools.cached_property
    def properties(self) -> Dict[str, str]:
        return property_dump(self.log)

    def blocks(self) -> List[ActionBlock]:
        return [b for b in action_blocks(self.log) if b.name in self.module_actions]

    def module_lines(self) -> List[str]:
        """The lines the module's custom actions wrote, without the closing property dump."""
        return [line for block in self.blocks() for line in block.lines]


class InstallTestCase(unittest.TestCase):
    """Installs in fresh prefixes that are removed after the test (unless TEVRA_E2E_KEEP=1)."""

    def new_prefix(self) -> Prefix:
        prefix = Prefix(".".join(self.id().split(".")[-2:]))
        self.addCleanup(prefix.close)
        return prefix

    def install(self, package: Package, properties: Optional[Dict[str, str]] = None) -> Result:
        return self.new_prefix().install(package, properties)

    def assert_left_holding_output(self, result: Result, execute: str, late: str) -> None:
        """The lines of a probe run from held_output_command, logged after the line that starts
        with execute, ended the reading although the second probe held the output: it had
        not yet written the file late when the install ended (the prefix's end ended it)."""
        self.assertEqual(result.exit_code, 0, result.module_lines())
        lines = result.module_lines()
        at = [line.startswith(execute) for line in lines].index(True)
        self.assertEqual(lines[at + 1:at + 3], ["Output:", "first"])
        self.assertTrue(lines[at + 3].startswith("grandchild="), lines[at + 3])
        self.assertEqual(lines[at + 4], "last")
        self.assertFalse(result.prefix.host_path(late).exists())


def held_output_command(probe: str, late: str) -> str:
    """A line of the child probe that prints "first", starts a second probe that inherits its
    output, sleeps half a minute and then writes the file late, prints "last" and ends."""
    return rf'{probe} --out first\r\n --grandchild "--hold 30000 --to {late} --cmdline" --out last'


@contextlib.contextmanager
def installed(package: Package, properties: Optional[Dict[str, str]] = None, name: str = "install"):
    """A finished install whose prefix is removed on leaving the block."""
    with Prefix(name) as prefix:
        yield prefix.install(package, properties)
