#!/usr/bin/env python3
"""Prints the include graph of src/ folder by folder and fails on an edge that runs up a layer or a cycle.

Layers, top to bottom: the process entry (main.cpp); app; library, insertion and context side by side; core;
the platform seam; base. The two platform layers (linux, memory) sit on the seam and see nothing above it.
A folder may include its own files, and those of the folders listed for it below.
"""
import re
import sys
from pathlib import Path

ALLOWED = {
    "base": set(),
    "platform": {"base"},
    "platform/linux": {"platform", "base"},
    "platform/memory": {"platform", "base"},
    "core": {"platform", "base"},
    "library": {"core", "platform", "base"},
    "insertion": {"core", "platform", "base"},
    "context": {"core", "platform", "base"},
    "app": {"library", "insertion", "context", "core", "platform", "base"},
    "main": {"app", "library", "insertion", "context", "core", "platform", "platform/linux", "base"},
}
# Generated at configure time beside the sources; it belongs to the folder that includes it.
GENERATED = {"build_config.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(relative: str) -> str:
    parts = relative.split("/")
    if len(parts) == 1:
        return "main"
    if parts[0] == "platform" and len(parts) > 2:
        return "platform/" + parts[1]
    return parts[0]


def main() -> int:
    src = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src")
    files = sorted(p.relative_to(src).as_posix() for p in src.rglob("*") if p.suffix in (".h", ".cpp"))
    graph = {}
    problems = []
    for relative in files:
        targets = []
        for name in INCLUDE.findall((src / relative).read_text(encoding="utf-8")):
            if name in GENERATED:
                continue
            if not (src / name).is_file():
                problems.append(f"{relative}: includes {name}, which is not a file under src/")
                continue
            targets.append(name)
        graph[relative] = targets

    edges = {}
    for source, targets in graph.items():
        for target in targets:
            key = (folder_of(source), folder_of(target))
            if key[0] != key[1]:
                edges.setdefault(key, []).append(f"{source} -> {target}")
    for folder in ALLOWED:
        below = sorted(to for (frm, to) in edges if frm == folder)
        print(f"{folder:16} -> {', '.join(below) if below else '(nothing)'}")
    for (frm, to), lines in sorted(edges.items()):
        if frm not in ALLOWED:
            problems.append(f"folder {frm} has no place in the layers")
        elif to not in ALLOWED[frm]:
            problems.extend(f"upward: {line}" for line in lines)

    # Cycles between files (a folder-level cycle always shows as an upward edge above).
    state = {}

    def visit(node, path):
        state[node] = "open"
        for nxt in graph.get(node, []):
            if state.get(nxt) == "open":
                problems.append("cycle: " + " -> ".join(path[path.index(nxt):] + [nxt]))
            elif nxt not in state:
                visit(nxt, path + [nxt])
        state[node] = "done"

    for node in graph:
        if node not in state:
            visit(node, [node])

    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
