#!/usr/bin/env python3
"""Checks the layers of src/ and tools/: every #include "..." against the
layer table below, and the folders' include graph for cycles.

A file belongs to its top folder under src/ (src/updater/trust/manifest.cpp is
in updater: the rooms of a subsystem include each other freely) or to its tool
under tools/ (tools/publish). An include is resolved against src/, the
repository root and the including file's folder, or is one of the headers the
build generates.

  check_includes.py [--root DIR]              check; exit 1 naming every fault
  check_includes.py --graph                   print the folders' include graph (mermaid)
  check_includes.py --doc FILE                check also that FILE holds the graph
  check_includes.py --write-doc FILE          rewrite the graph in FILE
"""

import argparse
import os
import re
import sys

# The layers, lowest first. A folder may include itself and the folders
# listed for it, nothing else.
BELOW_SUBSYSTEMS = ["base", "platform", "crypto", "net", "delta", "core"]
SUBSYSTEMS = ["news", "screen", "settings", "sessions", "updater", "voice"]
LAYERS = {
    # Error and Result, text, paths, time: used by everything above.
    "base": [],
    # The interfaces the core needs from the operating system.
    "platform": ["base"],
    # Lower layers below the subsystems.
    "crypto": ["base", "platform"],
    "net": ["base", "platform"],
    "delta": ["base", "platform", "crypto"],
    # The launcher's spine: the client folder's layout, state, configuration,
    # job queue, log, language and texts.
    "core": ["base", "platform", "crypto", "net"],
    # The subsystems (screen and news are the launcher shell's): only what
    # lies below them, never each other.
    **{name: BELOW_SUBSYSTEMS for name in SUBSYSTEMS},
    # The platform backends implement platform/.
    "win32": ["base", "platform", "crypto", "net", "core"],
    "posix": ["base", "platform", "crypto", "net", "core"],
    # The executable wires everything.
    "app": BELOW_SUBSYSTEMS + SUBSYSTEMS + ["win32", "posix"],
    # The operator tools and the Wine helpers.
    # tools/common: what both tools share (arguments, key pairs).
    "tools/common": ["base", "platform", "crypto"],
    "tools/publish": BELOW_SUBSYSTEMS + ["updater", "news", "tools/common"],
    "tools/voiced": BELOW_SUBSYSTEMS + ["voice", "tools/common"],
    "tools/wine": ["base", "platform", "crypto", "net", "core"],
}

# Headers the build writes, and the folder each counts as.
GENERATED = {
    "build_settings.h": "base",  # cmake/build_settings.h.in: the build's hosts and keys, constants only
    "version.h": "app",  # src/app/version.h.in
    "unicode_case.inc": "base",  # cmake/gen_case_table.py: base/text.cpp's case tables
}

# Includes the table does not allow and that stay for now, each with its
# reason. (file, included folder or header). A listed include that is no
# longer made is a fault too: the line goes.
EXCEPTIONS = []

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".inc", ".in", ".rc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
GRAPH_BEGIN = "<!-- include-graph: begin (cmake/check_includes.py --write-doc) -->"
GRAPH_END = "<!-- include-graph: end -->"


def folder_of(rel):
    """The layer unit of a repository path, or None outside src/ and tools/."""
    parts = rel.split("/")
    if len(parts) < 3 or parts[0] not in ("src", "tools"):
        return None
    return parts[1] if parts[0] == "src" else "tools/" + parts[1]


def resolve(root, including, name):
    """The repository path an include names, or None."""
    for base in ("src", "", os.path.dirname(including)):
        candidate = os.path.normpath(os.path.join(base, name)).replace(os.sep, "/")
        if not candidate.startswith("..") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def scan(root):
    """Every quoted include: (file, line, name, resolved path or None)."""
    found = []
    for top in ("src", "tools"):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for filename in sorted(filenames):
                if not filename.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, filename)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, text in enumerate(f, 1):
                        m = INCLUDE.match(text)
                        if m:
                            found.append((rel, number, m.group(1), resolve(root, rel, m.group(1))))
    return found


def exception_for(rel, header, target_folder):
    """The listed exception for this include: one naming the header first."""
    for wanted in (header, target_folder):
        for exception in EXCEPTIONS:
            if exception[0] == rel and exception[1] == wanted:
                return exception
    return None


def cycles(edges):
    """The strongly connected folder groups of more than one folder."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return groups


def check(root):
    """(faults, folder edges with how many includes make each)."""
    faults = []
    for folder, allowed in LAYERS.items():
        for below in allowed:
            if below not in LAYERS:
                faults.append(f"layer table: {folder} may include {below}, which has no row")
    for group in cycles({f: set(a) for f, a in LAYERS.items()}):
        faults.append("layer table: a cycle between " + ", ".join(group))

    edges = {}
    used = set()
    for rel, number, name, target in scan(root):
        source = folder_of(rel)
        if source is None:
            continue
        if source not in LAYERS:
            faults.append(f"{rel}:{number}: folder {source} has no row in the layer table")
            continue
        if target is None:
            if name not in GENERATED:
                faults.append(f'{rel}:{number}: #include "{name}" names no file of src/ or tools/')
                continue
            target_folder = GENERATED[name]
        else:
            target_folder = folder_of(target)
            if target_folder is None:
                faults.append(f'{rel}:{number}: #include "{name}" is outside src/ and tools/')
                continue
        if target_folder == source:
            continue
        edges.setdefault(source, {}).setdefault(target_folder, 0)
        edges[source][target_folder] += 1
        if target_folder in LAYERS[source]:
            continue
        header = target[len("src/"):] if target and target.startswith("src/") else (target or name)
        exception = exception_for(rel, header, target_folder)
        if exception is None:
            faults.append(f'{rel}:{number}: #include "{name}": {source} may not include {target_folder} '
                          f'({source} may include: {", ".join(LAYERS[source]) or "nothing else"})')
        else:
            used.add(exception)

    for exception in EXCEPTIONS:
        if exception not in used:
            faults.append(f"exception no longer needed, remove it from cmake/check_includes.py: "
                          f"{exception[0]} -> {exception[1]} ({exception[2]})")
    for group in cycles({f: set(t) for f, t in edges.items()}):
        faults.append("include cycle between folders: " + ", ".join(group))
    return faults, edges


def node(folder):
    return folder.replace("/", "_")


def graph(edges):
    """The folders' include graph as a mermaid block; dotted: listed exceptions."""
    excepted = {(folder_of(file), what.split("/")[0]) for file, what, _ in EXCEPTIONS}
    folders = sorted(set(edges) | {t for targets in edges.values() for t in targets})
    lines = ["```mermaid", "graph TD"]
    lines += [f"  {node(f)}[{f}]" for f in folders if node(f) != f]
    for source in sorted(edges):
        for target in sorted(edges[source]):
            if target in LAYERS[source]:
                lines.append(f"  {node(source)} --> {node(target)}")
            elif (source, target) in excepted:
                lines.append(f"  {node(source)} -. exception .-> {node(target)}")
    lines.append("```")
    return "\n".join(lines)


def doc_block(edges):
    return f"{GRAPH_BEGIN}\n{graph(edges)}\n{GRAPH_END}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--graph", action="store_true")
    parser.add_argument("--doc")
    parser.add_argument("--write-doc")
    args = parser.parse_args()

    faults, edges = check(args.root)
    if args.graph:
        print(graph(edges))
        return 0
    if args.write_doc:
        path = os.path.join(args.root, args.write_doc)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if GRAPH_BEGIN not in text or GRAPH_END not in text:
            print(f"{args.write_doc}: no graph markers ({GRAPH_BEGIN} ... {GRAPH_END})", file=sys.stderr)
            return 1
        head, rest = text.split(GRAPH_BEGIN, 1)
        tail = rest.split(GRAPH_END, 1)[1]
        with open(path, "w", encoding="utf-8") as f:
            f.write(head + doc_block(edges) + tail)
    if args.doc:
        with open(os.path.join(args.root, args.doc), encoding="utf-8") as f:
            if doc_block(edges) not in f.read():
                faults.append(f"{args.doc}: the include graph is not the one the sources make; "
                              f"rewrite it with: python3 cmake/check_includes.py --write-doc {args.doc}")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"{len(faults)} include-layer fault(s); the layer table is in cmake/check_includes.py", file=sys.stderr)
        return 1
    includes = sum(n for targets in edges.values() for n in targets.values())
    print(f"include layers: {includes} includes from one folder into another follow the table "
          f"({len(EXCEPTIONS)} listed exceptions)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
