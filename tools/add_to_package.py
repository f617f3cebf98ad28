r"""Adds the custom-action module to an existing .msi with msitools.

    tools/add-to-package PACKAGE.msi TevraCustomActions.dll TevraCustomActions.idt

adds the module as the Binary row "TevraCA" (the package's other binaries are kept), imports
the TevraCustomActions table from the .idt file (the format msiinfo export writes), and adds
the module's custom actions with their exact types and their InstallExecuteSequence rows:
the immediate preparation after CostFinalize and pre-installation stage before
InstallInitialize, the two property-setting actions that hand the deferred stages their lists,
the deferred and commit stages (no impersonation, hidden targets) before InstallFinalize, and
the post-installation stage after it. The end-to-end harness builds every package with it.
"""

from __future__ import annotations

import dataclasses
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


def run(command: List[str], **kwargs) -> bytes:
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
    if done.returncode:
        raise RuntimeError(f"{command[0]} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    return done.stdout


def msi_table(msi: Path, name: str, **kwargs) -> Tuple[List[str], List[List[str]]]:
    """(column types, rows) of a table of the package, as msiinfo exports them."""
    lines = run(["msiinfo", "export", str(msi), name], **kwargs).decode("utf-8", "surrogateescape").split("\r\n")
    return lines[1].split("\t"), [line.split("\t") for line in lines[3:] if line]


def _rows(msi: Path, name: str) -> List[List[str]]:
    return msi_table(msi, name)[1]


def sql_text(value: Optional[str]) -> str:
    if value is not None and "'" in value:
        raise ValueError(f"msibuild's SQL has no escape for a single quote: {value!r}")
    return f"'{value or ''}'"


def sequence_numbers(schedule: Sequence[Scheduled], existing: Dict[str, int]) -> Dict[str, int]:
    """Sequence numbers for the scheduled actions, each chain in the order listed."""
    chains: Dict[Tuple[str, str], List[str]] = {}
    for s in schedule:
        chain = chains.setdefault(("after", s.after) if s.after else ("before", s.before), [])
        chain.extend(filter(None, (s.data_action, s.action)))
    numbers = dict(existing)
    pending = list(chains.items())
    while pending:
        ready = [(how, chain) for how, chain in pending if how[1] in numbers]
        if not ready:
            raise ValueError(f"unknown anchors: {sorted(how[1] for how, _ in pending)}")
        for (direction, anchor), chain in ready:
            start = numbers[anchor] + 1 if direction == "after" else numbers[anchor] - len(chain)
            slots = range(start, start + len(chain))
            taken = set(numbers.values())
            if start < 1 or any(n in taken for n in slots):
                raise ValueError(f"no room {direction} {anchor} for {chain}")
            numbers.update(zip(chain, slots))
            pending.remove(((direction, anchor), chain))
    return {name: n for name, n in numbers.items() if name not in existing}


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


def _check(msi: Path, actions: Dict[str, Tuple[int, str, str]], numbers: Dict[str, int], table_rows: int) -> None:
    written = {row[0]: (int(row[1]), row[2], row[3]) for row in _rows(msi, "CustomAction")}
    sequenced = {row[0]: int(row[2]) for row in _rows(msi, "InstallExecuteSequence")}
    wrong: Dict[str, object] = {a: written.get(a) for a, want in actions.items() if written.get(a) != want}
    wrong.update({a: sequenced.get(a) for a, n in numbers.items() if sequenced.get(a) != n})
    if len(_rows(msi, "TevraCustomActions")) != table_rows:
        wrong["TevraCustomActions"] = "rows lost on import"
    # Exporting the Binary table would write its streams into the working folder.
    if f"Binary.{BINARY_KEY}" not in run(["msiinfo", "streams", str(msi)]).decode("utf-8", "surrogateescape").split():
        wrong["Binary"] = "no module row"
    if wrong:
        raise RuntimeError(f"the package differs from the module's wiring: {wrong}")


def add_module(msi: Path, dll: Path, table: Path, schedule: Sequence[Scheduled] = (*STAGE_PATH,)) -> None:
    """Adds the module, its table and the schedule's custom actions and sequence rows to msi."""
    actions = custom_actions(schedule)
    tables = _tables(msi)
    present = sorted(set(actions) & {row[0] for row in _rows(msi, "CustomAction")}) if "CustomAction" in tables else []
    if present:
        raise ValueError(f"{msi.name} already has the custom actions {', '.join(present)}")
    existing = {row[0]: int(row[2]) for row in _rows(msi, "InstallExecuteSequence")}
    numbers = sequence_numbers(schedule, existing)
    conditions = {s.action: s.condition for s in schedule}
    queries = [] if "CustomAction" in tables else [_CREATE_CUSTOM_ACTION]
    queries += [f"INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) "
                f"VALUES ('{a}', {t}, {sql_text(source)}, {sql_text(target)})" for a, (t, source, target) in actions.items()]
    queries += [f"INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) "
                f"VALUES ('{a}', {sql_text(conditions.get(a))}, {n})" for a, n in numbers.items()]
    with tempfile.TemporaryDirectory(prefix="add-to-package-") as folder:
        work = Path(folder)
        _add_binary(msi, dll, work, tables)
        if queries:
            run(["msibuild", str(msi.resolve()), *[arg for q in queries for arg in ("-q", q)]])
        (work / "TevraCustomActions.idt").write_bytes(table.read_bytes())
        run(["msibuild", str(msi.resolve()), "-i", "TevraCustomActions.idt"], cwd=work)
    table_rows = len([line for line in table.read_bytes().split(b"\n")[3:] if line.strip()])
    _check(msi, actions, numbers, table_rows)


def main(argv: List[str]) -> int:
    if len(argv) != 4:
        print("usage: add-to-package PACKAGE.msi TevraCustomActions.dll TevraCustomActions.idt", file=sys.stderr)
        return 2
    msi, dll, table = map(Path, argv[1:])
    try:
        add_module(msi, dll, table)
    except (RuntimeError, ValueError, OSError) as e:
        print(f"add-to-package: {e}", file=sys.stderr)
        return 1
    print(f"{msi}: the module, {table.name} and the stage path added")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
