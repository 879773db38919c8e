#!/usr/bin/env python3
"""Reports the source files of one library that call each other in a circle.

Reads the object files the compiler made, so it sees calls as the linker does: file A uses
file B when A needs a symbol only B defines. Inline functions and templates are defined in
every file that uses them, so they are nobody's and tie no files together.

Usage: file_cycles.py LIBRARY-NAME OBJECT-FILE... | @LIST-FILE (one object file per line)
Exit status 0 when every call points one way, 1 when some files form a circle.
"""
import os
import subprocess
import sys

# Symbols a file owns: code and data it defines strongly. Weak ones (inline, template, vague
# linkage) are defined wherever they are used.
OWNED_TYPES = set("TDBRG")
LIMIT = int(os.environ.get("FILE_CYCLES_LIMIT", "3"))


def symbols(object_file):
    # Mangled names have no spaces: each line is NAME TYPE [VALUE [SIZE]].
    out = subprocess.run(["nm", "--format=posix", object_file],
                         check=True, capture_output=True, text=True).stdout
    owned, needed = set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            needed.add(name)
        elif kind in OWNED_TYPES:
            owned.add(name)
    return owned, needed


def demangled(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                         text=True).stdout
    return out.splitlines()


def source_name(object_file):
    name = os.path.basename(object_file)
    return name[:-2] if name.endswith(".o") else name


def strongly_connected(nodes, edges):
    """Tarjan's algorithm; returns the components of more than one file."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in edges.get(node, ()):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for node in sorted(nodes):
        if node not in index:
            visit(node)
    return found


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    library, objects = argv[1], argv[2:]
    if len(objects) == 1 and objects[0].startswith("@"):
        with open(objects[0][1:]) as listing:
            objects = [line.strip() for line in listing if line.strip()]
    owner_of, needs = {}, {}
    for obj in objects:
        owned, needed = symbols(obj)
        name = source_name(obj)
        needs[name] = needed
        for symbol in owned:
            owner_of[symbol] = name
    edges, why = {}, {}
    for name, needed in needs.items():
        for symbol in needed:
            owner = owner_of.get(symbol)
            if owner and owner != name:
                edges.setdefault(name, set()).add(owner)
                why.setdefault((name, owner), []).append(symbol)
    circles = strongly_connected(needs.keys(), edges)
    if not circles:
        print(f"{library}: {len(needs)} files, every call points one way")
        return 0
    for circle in circles:
        print(f"{library}: these files call each other in a circle: {', '.join(circle)}")
        members = set(circle)
        for source in circle:
            for target in sorted(edges.get(source, ()) & members):
                uses = sorted(demangled(why[(source, target)]))
                shown = "; ".join(uses[:LIMIT]) + ("; ..." if len(uses) > LIMIT else "")
                print(f"  {source} -> {target}: {shown}")
    print("Make the calls point one way: hand the lower file what it needs (a function, a "
          "callback table) instead of letting it call back up.")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
