#!/usr/bin/env python3
"""List preparation against its bare installer calls, inside one real install.

A package with ROWS rows (default 2000) runs, as immediate custom actions of the
benchmark DLL, the bare loop of installer calls and the real PrepareTevraCustomActions
twice each, alternating, and the figures come from their log lines. The goal is a
ratio of at most 1.05.

Usage: prepare_bench.py BUILD_DIR [ROWS]
"""

import os
import re
import sys
from pathlib import Path

build = Path(sys.argv[1]).resolve()
rows_count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
os.environ.update(TEVRA_E2E_DLL=str(build / "bin" / "TevraPrepareBench.dll"),
                  TEVRA_E2E_MSIRUN=str(build / "bin" / "msirun.exe"),
                  TEVRA_E2E_WINE_ROOT=str(build / "wine"))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "test" / "e2e"))
import tevra_e2e as e2e  # noqa: E402

# The benchmark DLL's exports take the place of the module's in the schedule.
e2e.wiring.EXPORTS = e2e.wiring.EXPORTS + ("BenchPrepare", "BenchBareLoop")

ROUNDS = ("BenchBareLoop", "BenchPrepare") * 2
schedule = []
previous = "CostFinalize"
for i, export in enumerate(ROUNDS):
    name = f"{export}{i}"
    schedule.append(e2e.Scheduled(export, after=previous, name=name))
    previous = name

rows = [e2e.Row("normal", "WriteRegistryDWORD", rf"LM,SOFTWARE\Bench[ProductName],v{i},[SSLRANDOM]",
                f"Row {i} of [ProductName]", i, i % 2, "VersionNT >= 500")
        for i in range(rows_count)]
package = e2e.Package(rows=rows, schedule=schedule, name="Tevra Prepare Bench")

with e2e.installed(package, name="prepare-bench") as result:
    figures = {"bare": 0, "prepare": 0}
    for kind, ms in re.findall(r"bench (bare|prepare) ms=(\d+)", result.log):
        figures[kind] += int(ms)
    if result.exit_code != 0 or not figures["bare"]:
        sys.exit(f"the benchmark install failed with {result.exit_code}")

runs = len(ROUNDS) // 2
print(f"rows per run: {rows_count}, runs of each: {runs}")
print(f"bare installer calls:  {figures['bare'] / runs:9.0f} ms per run ({figures['bare'] / runs / rows_count:.3f} ms a row)")
print(f"PrepareTevraCustomActions: {figures['prepare'] / runs:5.0f} ms per run ({figures['prepare'] / runs / rows_count:.3f} ms a row)")
print(f"ratio prepare / bare: {figures['prepare'] / figures['bare']:.3f} (goal at most 1.05)")
