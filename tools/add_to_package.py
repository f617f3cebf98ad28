r"""Adds the custom-action module to an existing .msi with msitools.

    tools/add-to-package [--no-check] PACKAGE.msi TevraCustomActions.dll TevraCustomActions.idt

checks that the module is a 32-bit DLL with the six exports and has tevra-check judge the
table (--no-check leaves that out), then adds the module as the Binary row "TevraCA" (the
package's other binaries are kept), imports the TevraCustomActions table from the .idt file
(the format msiinfo export writes), and adds the module's custom actions with their exact
types and their InstallExecuteSequence rows, each in the free numbers next to its anchor:
the immediate preparation after CostFinalize and pre-installation stage before
InstallInitialize (right after the preparation in a package that removes the old product
before InstallInitialize), the two property-setting actions that hand the deferred stages
their lists, the deferred and commit stages (no impersonation, hidden targets) before
InstallFinalize, and the post-installation stage after it. The end-to-end harness builds
every package with it.
It lists the properties that hold the stage lists (and so their passwords) in
MsiHiddenProperties, after the names the package lists there itself, and with them the
property that GetPassword fills where a property-setting action names it.

The package is changed on a copy and replaced only once everything is in and checked: a
failure leaves it as it was. Table text beyond ASCII needs a database codepage that holds it:
a package with the neutral codepage 0 gets the first of CODEPAGES that holds its own text and
the table's; a package with another codepage keeps it, and text it cannot hold is refused.
"""

from __future__ import annotations

import dataclasses
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

EXPORTS = ("OnStageNormal", "OnStagePostinstall", "OnStagePrecommit", "OnStagePreinstall",
           "PrepareTevraCustomActions", "GetPassword")

# Custom action type bits of the installer's CustomAction table.
_DLL_IN_BINARY = 1
_SET_PROPERTY = 51
_ROLLBACK = 256
_COMMIT = 512
_IN_SCRIPT = 1024
_NO_IMPERSONATE = 2048
_HIDE_TARGET = 8192
_KIND_BITS = {"immediate": 0, "deferred": _IN_SCRIPT, "commit": _IN_SCRIPT | _COMMIT,
              "rollback": _IN_SCRIPT | _ROLLBACK}

BINARY_KEY = "TevraCA"
TABLE = "TevraCustomActions"
ROOT = Path(__file__).resolve().parents[1]
# The Sequence column is a short integer.
_LAST_SEQUENCE = 32767

# The Windows ANSI codepages, western first: Windows Installer turns a database's strings
# into Unicode with its codepage, whatever the machine's own one is.
CODEPAGES = (1252, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258, 874, 932, 936, 949, 950)


@dataclasses.dataclass(frozen=True)
class Scheduled:
    """One export of the module as a custom action of the install sequence.

    kind is "immediate", "deferred", "commit" or "rollback"; after or before names the
    standard or custom action it follows or precedes. data is the formatted text that a
    type-51 action just before it hands over as CustomActionData; a hidden target keeps
    that text (the stage's list, with its passwords) out of the installer log.
    """
    export: str
    kind: str = "immediate"
    after: Optional[str] = None
    before: Optional[str] = None
    data: Optional[str] = None
    name: Optional[str] = None
    impersonate: bool = False
    condition: Optional[str] = None
    hide_target: bool = False

    def __post_init__(self):
        if self.export not in EXPORTS:
            raise ValueError(f"{self.export} is not an export of the module")
        if self.kind not in _KIND_BITS:
            raise ValueError(f"unknown kind {self.kind}")
        if (self.after is None) == (self.before is None):
            raise ValueError(f"{self.action}: give exactly one of after, before")
        if self.data is not None and self.kind == "immediate":
            raise ValueError(f"{self.action}: only script actions take CustomActionData")

    @property
    def action(self) -> str:
        return self.name or self.export

    @property
    def data_action(self) -> Optional[str]:
        return None if self.data is None else "Set" + self.action

    def type(self) -> int:
        bits = _DLL_IN_BINARY | _KIND_BITS[self.kind]
        if self.kind != "immediate" and not self.impersonate:
            bits |= _NO_IMPERSONATE
        if self.hide_target:
            bits |= _HIDE_TARGET
        return bits


# The whole stage path: the lists are prepared once costing is done, so conditions
# and formatted parameters see the final directories.
STAGE_PATH = (
    Scheduled("PrepareTevraCustomActions", after="CostFinalize"),
    Scheduled("OnStagePreinstall", before="InstallInitialize"),
    Scheduled("OnStageNormal", "deferred", before="InstallFinalize", data="[Action_OnStageNormal]", hide_target=True),
    Scheduled("OnStagePrecommit", "commit", before="InstallFinalize", data="[Action_OnStagePrecommit]",
              hide_target=True),
    Scheduled("OnStagePostinstall", after="InstallFinalize"),
)
GET_PASSWORD = Scheduled("GetPassword", after="CostFinalize")

# The properties that hold a stage's list with its passwords: the verbose log shows the value
# of every property that MsiHiddenProperties does not name.
HIDDEN_PROPERTIES = ("Action_OnStageNormal", "Action_OnStagePrecommit", "Action_OnStagePostinstall",
                     "Action_OnStagePreinstall", "OnStageNormal", "OnStagePrecommit", "CustomActionData")
HIDDEN_LIST = "MsiHiddenProperties"


def run(command: List[str], **kwargs) -> bytes:
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
    if done.returncode < 0:
        raise RuntimeError(f"{command[0]} crashed ({signal.Signals(-done.returncode).name}): "
                           f"{done.stderr.decode(errors='replace')}")
    if done.returncode:
        raise RuntimeError(f"{command[0]} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    return done.stdout


def msi_table(msi: Path, name: str, **kwargs) -> Tuple[List[str], List[List[str]]]:
    """(column types, rows) of a table of the package, as msiinfo exports them."""
    lines = run(["msiinfo", "export", str(msi), name], **kwargs).decode("utf-8", "surrogateescape").split("\r\n")
    return lines[1].split("\t"), [line.split("\t") for line in lines[3:] if line]


def _rows(msi: Path, name: str) -> List[List[str]]:
    return msi_table(msi, name)[1]


def execute_sequence(msi: Path) -> Dict[str, int]:
    """The numbered actions of InstallExecuteSequence; a row without a number never runs."""
    return {row[0]: int(row[2]) for row in _rows(msi, "InstallExecuteSequence") if row[2]}


def sql_text(value: Optional[str]) -> str:
    if value is not None and "'" in value:
        raise ValueError(f"msibuild's SQL has no escape for a single quote: {value!r}")
    return f"'{value or ''}'"


def _free_blocks(low: int, high: int, count: int, taken: set) -> List[int]:
    """The starts of the runs of count free numbers strictly between low and high."""
    starts, run = [], 0
    for n in range(low + 1, high):
        run = 0 if n in taken else run + 1
        if run >= count:
            starts.append(n - count + 1)
    return starts


def _slots(direction: str, anchor: str, count: int, numbers: Dict[str, int], custom: set) -> range:
    """count free numbers between the anchor and the package's next standard action on that side.

    After an anchor they follow the custom actions already placed there where there is room,
    else take the first free run; before one they take the free run closest to it.
    """
    at = numbers[anchor]
    standard = [n for a, n in numbers.items() if a not in custom and a != anchor]
    taken = set(numbers.values())
    if direction == "after":
        end = min((n for n in standard if n > at), default=_LAST_SEQUENCE + 1)
        last = max([at] + [n for a, n in numbers.items() if a in custom and at < n < end])
        starts = _free_blocks(at, end, count, taken)
        starts = [n for n in starts if n > last] or starts
    else:
        low = max((n for n in standard if n < at), default=0)
        starts = _free_blocks(low, at, count, taken)[::-1]
    if not starts:
        raise ValueError(f"no room {direction} {anchor}: the package's own actions take the sequence numbers "
                         f"the module's {count} action(s) need there")
    return range(starts[0], starts[0] + count)


def sequence_numbers(schedule: Sequence[Scheduled], existing: Dict[str, int],
                     custom: Sequence[str] = ()) -> Dict[str, int]:
    """Sequence numbers for the scheduled actions, each chain in the order listed.

    existing is the package's sequence; custom names its own custom actions (the others are
    standard actions, which bound the room next to an anchor).
    """
    chains: Dict[Tuple[str, str], List[str]] = {}
    for s in schedule:
        chain = chains.setdefault(("after", s.after) if s.after else ("before", s.before), [])
        chain.extend(filter(None, (s.data_action, s.action)))
    numbers = dict(existing)
    placed = set(custom)
    pending = list(chains.items())
    while pending:
        ready = [(how, chain) for how, chain in pending if how[1] in numbers]
        if not ready:
            raise ValueError(f"unknown anchors: {sorted(how[1] for how, _ in pending)}")
        for (direction, anchor), chain in ready:
            numbers.update(zip(chain, _slots(direction, anchor, len(chain), numbers, placed)))
            placed.update(chain)
            pending.remove(((direction, anchor), chain))
    return {name: n for name, n in numbers.items() if name not in existing}


def staged_for_upgrade(schedule: Sequence[Scheduled], sequence: Dict[str, int]) -> Tuple[Scheduled, ...]:
    """The schedule for this package: when it removes the old product before InstallInitialize
    (a major upgrade the WiX way), the pre-installation stage follows the preparation, so that
    its backups run while the old product is still there."""
    removal, start = sequence.get("RemoveExistingProducts"), sequence.get("InstallInitialize")
    prepared = any(s.action == "PrepareTevraCustomActions" for s in schedule)
    if removal is None or start is None or removal > start or not prepared:
        return tuple(schedule)
    return tuple(dataclasses.replace(s, before=None, after="PrepareTevraCustomActions")
                 if s.export == "OnStagePreinstall" and s.before == "InstallInitialize" else s for s in schedule)


def custom_actions(schedule: Sequence[Scheduled]) -> Dict[str, Tuple[int, str, str]]:
    """(type, source, target) of every custom action of the schedule."""
    actions = {}
    for s in schedule:
        if s.data is not None:
            actions[s.data_action] = (_SET_PROPERTY, s.action, s.data)
        actions[s.action] = (s.type(), BINARY_KEY, s.export)
    return actions


_BINARY_HEADER = ["Name\tData", "s72\tv0", "Binary\tName"]
_CREATE_CUSTOM_ACTION = ("CREATE TABLE `CustomAction` (`Action` CHAR(72) NOT NULL, `Type` SHORT NOT NULL, "
                         "`Source` CHAR(72), `Target` CHAR(255) PRIMARY KEY `Action`)")


def _tables(msi: Path) -> List[str]:
    return run(["msiinfo", "tables", str(msi)]).decode("utf-8", "surrogateescape").split()


def _add_binary(msi: Path, dll: Path, work: Path, tables: List[str]) -> None:
    # Importing a table replaces it: the package's own binaries are exported and imported with it.
    lines = _BINARY_HEADER
    if "Binary" in tables:
        idt = run(["msiinfo", "export", str(msi.resolve()), "Binary"], cwd=work).decode("utf-8", "surrogateescape")
        lines = [line for line in idt.split("\r\n") if line]
    rows = [line for line in lines[3:] if line.split("\t")[0] != BINARY_KEY]
    (work / "Binary").mkdir(exist_ok=True)
    (work / "Binary" / "module.dll").symlink_to(dll.resolve())
    text = "\r\n".join([*lines[:3], *rows, f"{BINARY_KEY}\tmodule.dll"]) + "\r\n"
    (work / "Binary.idt").write_text(text, encoding="utf-8", newline="")
    run(["msibuild", str(msi.resolve()), "-i", "Binary.idt"], cwd=work)


@dataclasses.dataclass(frozen=True)
class TableFile:
    """The custom table's .idt file: UTF-8 text with the column names, the column types, and
    the table name with its keys, then one line a row."""
    name: str
    text: str
    types: List[str]
    rows: List[List[str]]

    def values(self, rows: Sequence[Sequence[str]]) -> List[Tuple[object, ...]]:
        """The string and integer fields of rows, integers as numbers, in a fixed order."""
        def value(kind: str, field: str) -> object:
            return int(field) if kind in "iI" and field else field
        kinds = [(i, t[:1]) for i, t in enumerate(self.types) if t[:1] in "sSlLiI"]
        return sorted((tuple(value(kind, row[i]) for i, kind in kinds) for row in rows), key=repr)


def _u16(data: bytes, at: int) -> int:
    if at + 2 > len(data):
        raise IndexError(at)
    return int.from_bytes(data[at:at + 2], "little")


def _u32(data: bytes, at: int) -> int:
    if at + 4 > len(data):
        raise IndexError(at)
    return int.from_bytes(data[at:at + 4], "little")


def _exported_names(data: bytes, optional: int, sections: int, count: int) -> List[str]:
    """The names of a PE32 image's export directory."""
    def offset(rva: int) -> int:
        for n in range(count):
            at = sections + 40 * n
            size, address, raw = max(_u32(data, at + 8), _u32(data, at + 16)), _u32(data, at + 12), _u32(data, at + 20)
            if address <= rva < address + size:
                return rva - address + raw
        raise IndexError(rva)

    exports = _u32(data, optional + 96)
    if not exports:
        return []
    directory = offset(exports)
    names = offset(_u32(data, directory + 32))
    result = []
    for n in range(_u32(data, directory + 24)):
        start = offset(_u32(data, names + 4 * n))
        result.append(data[start:data.index(b"\0", start)].decode("ascii", "replace"))
    return result


_MACHINES = {0x8664: "64-bit x64", 0xAA64: "64-bit ARM", 0x1C4: "32-bit ARM"}


def module_problem(dll: Path, exports: Sequence[str] = EXPORTS) -> Optional[str]:
    """What keeps the file from being the module: a 32-bit Windows DLL that exports the entry points."""
    data = dll.read_bytes()
    try:
        header = _u32(data, 0x3C)
        if data[:2] != b"MZ" or data[header:header + 4] != b"PE\0\0":
            return "is not a Windows DLL: it does not start as a program file does"
        machine, count, optional_size, flags = (_u16(data, header + at) for at in (4, 6, 20, 22))
        if machine != 0x14C:
            return (f"is built for {_MACHINES.get(machine, f'machine 0x{machine:X}')}, not 32-bit x86: the "
                    "installer's 32-bit custom-action host cannot load it")
        if not flags & 0x2000:
            return "is a program, not a DLL"
        names = _exported_names(data, header + 24, header + 24 + optional_size, count)
    except (IndexError, ValueError):
        return "is not a Windows DLL: its headers are cut short or broken"
    missing = [name for name in exports if name not in names]
    if missing:
        return f"does not export {', '.join(missing)}: it is not the module TevraCustomActions.dll"
    return None


def check_module(dll: Path, exports: Sequence[str] = EXPORTS) -> None:
    problem = module_problem(dll, exports)
    if problem:
        raise ValueError(f"{dll.name} {problem}")


def file_kind(path: Path) -> str:
    """"package", "module" or "table", by how the file starts."""
    with open(path, "rb") as file:
        start = file.read(8)
    return "package" if start == b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" else "module" if start[:2] == b"MZ" else "table"


def order_problem(msi: Path, dll: Path, table: Path) -> Optional[str]:
    """Names the files when they are the three the command takes, in another order."""
    given = [(path, file_kind(path)) for path in (msi, dll, table) if path.is_file()]
    kinds = [kind for _, kind in given]
    if len(given) < 3 or kinds == ["package", "module", "table"] or sorted(kinds) != ["module", "package", "table"]:
        return None
    named = ", ".join(f"{path.name} is the {kind}" for path, kind in given)
    return f"the arguments are in the wrong order ({named}): give PACKAGE.msi MODULE.dll TABLE.idt"


def checker() -> Optional[Path]:
    """tevra-check: the program TEVRA_CHECK names, the native build's, or one on the PATH."""
    named = os.environ.get("TEVRA_CHECK")
    if named:
        return Path(named)
    built = ROOT / "build-native" / "tevra-check"
    if built.is_file():
        return built
    found = shutil.which("tevra-check")
    return Path(found) if found else None


def check_table(table: Path) -> str:
    """Runs tevra-check on the table file: its warnings, or a ValueError with its findings."""
    program = checker()
    if program is None:
        raise ValueError("tevra-check was not found to check the table: build it (cmake -S . -B build-native && "
                         "cmake --build build-native), name it with TEVRA_CHECK, or give --no-check")
    done = subprocess.run([str(program), str(table)], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    report = (done.stdout + done.stderr).strip()
    if done.returncode == 0:
        return "".join(line + "\n" for line in report.splitlines() if line.startswith("warning: "))
    raise ValueError(f"tevra-check refuses {table.name}:\n{report}\nmend the table, or give --no-check to add it "
                     "as it is")


def read_table_file(path: Path) -> TableFile:
    """The .idt file, once its header names the table and its rows have the fields the columns want."""
    try:
        text = path.read_bytes().decode("utf-8")
    except UnicodeDecodeError as e:
        raise ValueError(f"{path.name} is not UTF-8 text (byte {e.start})") from None
    text = text[1:] if text.startswith("\ufeff") else text  # an editor's byte-order mark, as tevra-check skips it
    lines = [line.rstrip("\r") for line in text.split("\n")]
    if len(lines) < 3 or not all(lines[:3]):
        raise ValueError(f"{path.name} has no header: an .idt file starts with the column names, the column types, "
                         "and the table name with its keys")
    named = lines[2].split("\t")[0]
    if named != TABLE:
        raise ValueError(f"{path.name} line 3 names the table {named!r}, not {TABLE}")
    columns, types = (line.split("\t") for line in lines[:2])
    rows = {number: line.split("\t") for number, line in enumerate(lines[3:], 4) if line}  # msibuild skips blank lines
    _check_fields(path.name, columns, types, rows)
    return TableFile(path.name, text, types, list(rows.values()))


# The largest value of an integer column by its width; one more below the negative one is its null.
_INTEGER_LIMITS = {"2": 32767, "4": 2147483647}


def _check_fields(name: str, columns: List[str], types: List[str], rows: Dict[int, List[str]]) -> None:
    # msibuild crashes on a row short of fields, reads a number it cannot parse as 0, and
    # refuses a number too large for the column, wraps it around or stores it as a null.
    for number, fields in {2: types, **rows}.items():
        if len(fields) != len(columns):
            raise ValueError(f"{name} line {number} has {len(fields)} fields where the column line has {len(columns)}: "
                             "every line needs a field for each column (an empty one for a null)")
    for number, row in rows.items():
        for column, kind, field in zip(columns, types, row):
            if kind[:1] in "iI" and field and not re.fullmatch(r"-?[0-9]+", field):
                raise ValueError(f"{name} line {number}: {column} is an integer column, not {field!r}")
            limit = _INTEGER_LIMITS.get(kind[1:]) if kind[:1] in "iI" and field else None
            if limit and abs(int(field)) > limit:
                raise ValueError(f"{name} line {number}: {column} is an {kind} column, which holds -{limit} to "
                                 f"{limit}, not {field}")


def package_codepage(msi: Path) -> int:
    """The database codepage, which msiinfo exports as the table _ForceCodepage; 0 is neutral."""
    text = run(["msiinfo", "export", str(msi), "_ForceCodepage"]).decode("ascii", "replace")
    found = re.search(r"(\d+)\t_ForceCodepage", text)
    if not found:
        raise RuntimeError(f"msiinfo exported no codepage of {msi.name}: {text!r}")
    return int(found.group(1))


def _holds(codepage: int, text: str) -> bool:
    try:
        text.encode({65001: "utf-8", 20127: "ascii"}.get(codepage, f"cp{codepage}"))
    except LookupError:
        return True  # no codec here: the check of the exported table tells
    except UnicodeEncodeError:
        return False
    return True


def _beyond_ascii(text: str) -> str:
    return "".join(sorted({c for c in text if ord(c) > 127}))


def _shown(chars: str) -> str:
    return chars if len(chars) <= 20 else chars[:20] + "..."


def _package_text(msi: Path, folder: Path) -> str:
    # The plain export: with -s msiinfo fails on an empty table. Binaries are written into folder.
    folder.mkdir()
    return "".join(run(["msiinfo", "export", str(msi), name], cwd=folder).decode("utf-8", "replace")
                   for name in _tables(msi) if not name.startswith("_"))


def codepage_to_set(msi: Path, table: TableFile, work: Path) -> Optional[int]:
    """The codepage the package needs for the table's text; None when its own one holds it."""
    wanted = _beyond_ascii(table.text)
    if not wanted:
        return None
    current = package_codepage(msi)
    if current and _holds(current, wanted):
        return None
    if current:
        fits = next((f" ({cp} does)" for cp in CODEPAGES if _holds(cp, wanted)), "")
        raise ValueError(f"the package's codepage {current} cannot hold the characters {_shown(wanted)} "
                         f"of {table.name}: build the package with a codepage that holds them{fits}, or with the "
                         "neutral codepage 0 to let add-to-package choose one")
    wanted = _beyond_ascii(wanted + _package_text(msi, work / "text"))
    choice = next((cp for cp in CODEPAGES if _holds(cp, wanted)), None)
    if choice is None:
        raise ValueError(f"no Windows codepage holds all the text beyond ASCII of {table.name} and the package "
                         f"({_shown(wanted)}): keep them to the characters of one codepage")
    return choice


def _import_table(msi: Path, table: TableFile, codepage: Optional[int], work: Path) -> None:
    files = []
    if codepage is not None:
        (work / "_ForceCodepage.idt").write_text(f"\r\n\r\n{codepage}\t_ForceCodepage\r\n", encoding="ascii",
                                                 newline="")
        files.append("_ForceCodepage.idt")
    (work / f"{TABLE}.idt").write_text(table.text, encoding="utf-8", newline="")
    files.append(f"{TABLE}.idt")
    try:
        run(["msibuild", str(msi), *[arg for name in files for arg in ("-i", name)]], cwd=work)
    except RuntimeError as e:
        raise RuntimeError(f"importing {table.name} failed: {e}") from None


def _check(msi: Path, actions: Dict[str, Tuple[int, str, str]], numbers: Dict[str, int], table: TableFile,
           codepage: Optional[int]) -> None:
    written = {row[0]: (int(row[1]), row[2], row[3]) for row in _rows(msi, "CustomAction")}
    sequenced = execute_sequence(msi)
    wrong: Dict[str, object] = {a: written.get(a) for a, want in actions.items() if written.get(a) != want}
    wrong.update({a: sequenced.get(a) for a, n in numbers.items() if sequenced.get(a) != n})
    if table.values(_rows(msi, TABLE)) != table.values(table.rows):
        wrong[TABLE] = "rows or text changed on import"
    if codepage is not None and package_codepage(msi) != codepage:
        wrong["_ForceCodepage"] = f"not {codepage}"
    # Exporting the Binary table would write its streams into the working folder.
    if f"Binary.{BINARY_KEY}" not in run(["msiinfo", "streams", str(msi)]).decode("utf-8", "surrogateescape").split():
        wrong["Binary"] = "no module row"
    if wrong:
        raise RuntimeError(f"the package differs from the module's wiring: {wrong}")


def _check_hidden(msi: Path, hidden: str) -> None:
    written = {row[0]: row[1] for row in _rows(msi, "Property")}.get(HIDDEN_LIST)
    if written != hidden:
        raise RuntimeError(f"the package's {HIDDEN_LIST} is {written!r}, not {hidden!r}")


def _queries(actions: Dict[str, Tuple[int, str, str]], numbers: Dict[str, int], schedule: Sequence[Scheduled],
             tables: List[str]) -> List[str]:
    conditions = {s.action: s.condition for s in schedule}
    queries = [] if "CustomAction" in tables else [_CREATE_CUSTOM_ACTION]
    queries += [f"INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) "
                f"VALUES ('{a}', {t}, {sql_text(source)}, {sql_text(target)})" for a, (t, source, target) in actions.items()]
    queries += [f"INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) "
                f"VALUES ('{a}', {sql_text(conditions.get(a))}, {n})" for a, n in numbers.items()]
    return queries


def password_targets(msi: Path, tables: List[str]) -> List[str]:
    """The properties that GetPassword fills: the texts that property-setting actions (type 51)
    give GET_PASSWORD_PROPERTY, and its value in the Property table, where they name one property."""
    named = [row[3] for row in _rows(msi, "CustomAction")
             if int(row[1]) & 0x3F == _SET_PROPERTY and row[2] == "GET_PASSWORD_PROPERTY"] if "CustomAction" in tables else []
    named += [row[1] for row in _rows(msi, "Property") if row[0] == "GET_PASSWORD_PROPERTY"]
    return [name for name in named if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_.]*", name)]


def hidden_properties(listed: str, extra: Sequence[str]) -> str:
    """The package's own MsiHiddenProperties (names separated by ";"), then the ones it lacks."""
    names = [name for name in listed.split(";") if name]
    names += [name for name in dict.fromkeys((*HIDDEN_PROPERTIES, *extra)) if name not in names]
    return ";".join(names)


def _hiding(msi: Path, tables: List[str]) -> Tuple[str, str]:
    """(the MsiHiddenProperties the package gets, the query that writes it)."""
    listed = {row[0]: row[1] for row in _rows(msi, "Property")}.get(HIDDEN_LIST) if "Property" in tables else None
    value = hidden_properties(listed or "", password_targets(msi, tables))
    if listed is not None:
        return value, f"UPDATE `Property` SET `Value` = {sql_text(value)} WHERE `Property` = '{HIDDEN_LIST}'"
    return value, f"INSERT INTO `Property` (`Property`, `Value`) VALUES ('{HIDDEN_LIST}', {sql_text(value)})"


def _wire(msi: Path, dll: Path, table: TableFile, schedule: Sequence[Scheduled], work: Path) -> Dict[str, int]:
    tables = _tables(msi)
    sequence = execute_sequence(msi)
    schedule = staged_for_upgrade(schedule, sequence)
    actions = custom_actions(schedule)
    own = {row[0] for row in _rows(msi, "CustomAction")} if "CustomAction" in tables else set()
    present = sorted(set(actions) & own)
    if present:
        raise ValueError(f"{msi.name} already has the custom actions {', '.join(present)}: the module is added "
                         "once; start again from the package as it was built, without the module")
    numbers = sequence_numbers(schedule, sequence, sorted(own))
    queries = _queries(actions, numbers, schedule, tables)
    hidden, hiding = _hiding(msi, tables)
    queries.append(hiding)
    codepage = codepage_to_set(msi, table, work)
    _add_binary(msi, dll, work, tables)
    if queries:
        run(["msibuild", str(msi), *[arg for q in queries for arg in ("-q", q)]])
    _import_table(msi, table, codepage, work)
    _check(msi, actions, numbers, table, codepage)
    _check_hidden(msi, hidden)
    return numbers


def add_module(msi: Path, dll: Path, table: Path, schedule: Sequence[Scheduled] = (*STAGE_PATH,),
               exports: Optional[Sequence[str]] = None) -> Dict[str, int]:
    """Adds the module, its table and the schedule's custom actions and sequence rows to msi;
    returns the sequence number of each action added.

    The module must export `exports` (by default those the schedule calls; an empty list skips
    that check). The steps run on a copy
    in a folder next to msi; the copy replaces msi once it passed the check, so a failure
    leaves msi as it was.
    """
    target = msi.resolve()
    if exports is None:
        exports = sorted({s.export for s in schedule})
    if exports:
        check_module(dll, exports)
    table_file = read_table_file(table)
    with tempfile.TemporaryDirectory(prefix=".add-to-package-", dir=target.parent) as folder:
        work = Path(folder)
        (work / "package").mkdir()
        copy = work / "package" / target.name
        shutil.copy(target, copy)
        numbers = _wire(copy, dll, table_file, schedule, work)
        os.replace(copy, target)
    return numbers


USAGE = """usage: add-to-package [--no-check] PACKAGE.msi TevraCustomActions.dll TevraCustomActions.idt

Adds the module, its table and the stage path to the package. The table is checked with
tevra-check first; --no-check adds it even with findings."""


def placement(msi: Path, numbers: Dict[str, int]) -> List[str]:
    """One line per action added: its sequence number and the action before it."""
    sequence = sorted((number, action) for action, number in execute_sequence(msi).items())
    lines = []
    for number, action in sequence:
        if action in numbers:
            before = [name for n, name in sequence if n < number]
            lines.append(f"  {number} {action}" + (f" (after {before[-1]})" if before else ""))
    return lines


def main(argv: List[str]) -> int:
    arguments = argv[1:]
    if arguments in (["--help"], ["-h"]):
        print(USAGE)
        return 0
    check = "--no-check" not in arguments
    arguments = [a for a in arguments if a != "--no-check"]
    if len(arguments) != 3:
        print(USAGE, file=sys.stderr)
        return 2
    msi, dll, table = map(Path, arguments)
    try:
        problem = order_problem(msi, dll, table)
        if problem:
            raise ValueError(problem)
        check_module(dll)
        read_table_file(table)  # its own checks name the line, before the checker judges the rows
        warnings = check_table(table) if check else ""
        sys.stderr.write(warnings)
        numbers = add_module(msi, dll, table)
    except (RuntimeError, ValueError, OSError) as e:
        print(f"add-to-package: {e}", file=sys.stderr)
        return 1
    print("\n".join([f"{msi}: the module, {table.name} and the stage path added, at", *placement(msi, numbers)]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
