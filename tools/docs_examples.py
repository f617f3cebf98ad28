"""The example rows of docs/actions.md: the rows of its tables whose header is HEADER.

    python3 tools/docs_examples.py docs/actions.md OUT.idt [ACTION_TYPE...]

writes them as a TevraCustomActions table for tevra-check (keys "line" + the line number) and
fails when a row has not seven cells or one of the action types named (those of
`tevra-check --types`) has no example. The real-install test of the examples reads them with
example_rows().
"""

from __future__ import annotations

import dataclasses
import re
import sys
from pathlib import Path
from typing import Iterable, List

HEADER = "| Stage | Condition | ActionType | Parameters | ProgressText | Order | Critical |"
_IDT_HEADER = ["Id\tStage\tCondition\tActionType\tParameters\tProgressText\tOrder\tCritical",
               "s72\tS32\tS0\tS72\tS0\tS0\tI4\tI2", "TevraCustomActions\tId"]


@dataclasses.dataclass(frozen=True)
class Example:
    line: int
    stage: str
    condition: str
    action_type: str
    parameters: str
    text: str
    order: str
    critical: str

    @property
    def key(self) -> str:
        return f"line{self.line}"


def _cell(text: str) -> str:
    return re.sub(r"^`(.*)`$", r"\1", text.strip())


def example_rows(page: Path, action_types: Iterable[str] = ()) -> List[Example]:
    """The example rows; a ValueError when one of `action_types` has none."""
    rows, inside = [], False
    for number, line in enumerate(page.read_text(encoding="utf-8").splitlines(), 1):
        if line == HEADER:
            inside = True
        elif inside and not line.startswith("|"):
            inside = False
        elif inside and not line.startswith("|---"):
            cells = [_cell(c) for c in line.strip("|").split(" | ")]
            if len(cells) != 7:
                raise ValueError(f"{page.name} line {number}: {len(cells)} cells, not 7")
            rows.append(Example(number, *cells))
    missing = set(action_types) - {row.action_type for row in rows}
    if missing:
        raise ValueError(f"{page.name} has no example row of {sorted(missing)}")
    return rows


def idt_text(rows: List[Example]) -> str:
    lines = [*_IDT_HEADER, *("\t".join([r.key, r.stage, r.condition, r.action_type, r.parameters, r.text, r.order,
                                        r.critical]) for r in rows)]
    return "\r\n".join(lines) + "\r\n"


def main(argv: List[str]) -> int:
    if len(argv) < 3:
        print("usage: docs_examples.py ACTIONS_MD OUT_IDT [ACTION_TYPE...]", file=sys.stderr)
        return 2
    try:
        rows = example_rows(Path(argv[1]), argv[3:])
    except ValueError as error:
        print(error, file=sys.stderr)
        return 1
    Path(argv[2]).write_text(idt_text(rows), encoding="utf-8", newline="")
    print(f"{len(rows)} example rows")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
