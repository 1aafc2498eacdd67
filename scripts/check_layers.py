#!/usr/bin/env python3
"""Checks that every include between the library's folders runs down the layer order.

A folder may include itself and the folders listed before it in LAYERS; the
platform stand-ins below the library never include the library. Tools, examples,
benchmarks, the Qt bridge and the tests stand above every layer. The edges in
KNOWN_BACK_EDGES are the ones the code still has; any other include against the
order fails the check, and so does a listed edge the code no longer has (the list
must shrink with the code).

Usage: check_layers.py [SOURCE_ROOT]   (exit status 1 with a line per violation)
"""
import pathlib
import re
import sys

# Bottom up. A layer may include the layers before it.
LAYERS = [
    "platform/rtl",
    "platform/data",
    "platform/designer",
    "engine",
    "schema",
    "record",
    "create",
    "filter",
    "table",
    "database",
    "design",
]
# The engine is a separate library the call layer loads at run time: nothing of
# the library includes it, and it includes none of the library.
SEPARATE = ["platform/wbtrv32"]

# (file, included header) pairs still against the order: none. A layer that must reach
# one above it does so through an interface of its own that the upper layer implements
# (filter/filter_table.h, table/table_database.h).
KNOWN_BACK_EDGES = set()

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path, folders):
    for folder in sorted(folders, key=len, reverse=True):
        if path == folder or path.startswith(folder + "/"):
            return folder
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    rank = {layer: i for i, layer in enumerate(LAYERS)}
    folders = LAYERS + SEPARATE
    problems, seen = [], set()
    for layer in folders:
        for source in sorted((root / layer).glob("*")):
            if source.suffix not in (".h", ".cpp"):
                continue
            name = source.relative_to(root).as_posix()
            for number, line in enumerate(source.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                header = match.group(1)
                target = folder_of(header, folders + ["tests", "tools", "qt", "bench", "examples"])
                if target is None or target == layer:
                    continue
                allowed = (
                    layer in rank and target in rank and rank[target] < rank[layer]
                )
                if allowed:
                    continue
                if (name, header) in KNOWN_BACK_EDGES:
                    seen.add((name, header))
                    continue
                problems.append(f"{name}:{number}: {layer} may not include {header}")
    for name, header in sorted(KNOWN_BACK_EDGES - seen):
        problems.append(f"{name}: no longer includes {header}: drop it from KNOWN_BACK_EDGES")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
