#!/usr/bin/env python3
"""How the source's rooms include one another: rooms, floors, arrows, loops and layers.

Usage: tools/include_graph.py [SRC_DIR ...] [--layers A,B,...] [--arrows]

Reads every .h and .cc under the given folders (by default the repository's
src and include). A room is a header and a source of one stem in one folder
(pcx.h and pcx.cc are the room pcx); an arrow runs from one room to another
when a file of the first includes a file of the second with #include "...".

An include is looked for beside the including file, then under each folder of
the search list (every folder under the given ones, and the given ones
themselves, so that "quarvel/error.h" is include/quarvel/error.h), and at last
as the one file of the tree with that name. Includes found in none of these
(generated headers, for one) are listed as not found, and those the search
list finds in more than one folder are listed with the files they could be.

Printed: the rooms and arrows; the floors, a room's floor being 0 when it
includes no other room and one above the highest floor it includes (the rooms
of a loop share one floor); the loops; the arrows that run back up, from a
lower layer to a higher one; and the lines of each folder.

A room's layer is the first name of --layers that is one of its folders' names,
or for a room at the top of a given folder (src/library.cc) its own name; the
public headers under include/ count as the layer 'interface'. Rooms that match no name have no layer
and no arrow of theirs runs back up.
"""

import argparse
import os
import signal
import sys
import textwrap

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
DEFAULT_LAYERS = "platform,interface,image,files,formats,reduce,fast,library,cli"
EXTENSIONS = (".h", ".cc")


def included_names(path):
    """The names of the quoted includes of a file."""
    names = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            text = line.strip()
            if not text.startswith("#"):
                continue
            text = text[1:].strip()
            if text.startswith("include") and '"' in text:
                rest = text[len("include"):].strip()
                if rest.startswith('"') and rest.count('"') >= 2:
                    names.append(rest[1:rest.index('"', 1)])
    return names


class House:
    def __init__(self, dirs):
        self.dirs = [os.path.realpath(d) for d in dirs]
        parents = [os.path.dirname(d) for d in self.dirs]
        self.base = os.path.commonpath(parents) if parents else ROOT
        self.files = []      # every .h and .cc, as absolute paths
        self.search = []     # the folders an include is looked for under
        for top in self.dirs:
            self.search.append(top)
            for folder, subfolders, names in os.walk(top):
                subfolders.sort()
                if folder != top:
                    self.search.append(folder)
                for name in sorted(names):
                    if name.endswith(EXTENSIONS):
                        self.files.append(os.path.join(folder, name))
        self.by_name = {}
        for path in self.files:
            self.by_name.setdefault(os.path.basename(path), []).append(path)
        self.known = set(self.files)

        self.rooms = sorted({self.room(p) for p in self.files})
        self.arrows = set()
        self.missing = {}    # include text -> the rooms that ask for it
        self.ambiguous = {}  # include text -> the files it could be, the first taken
        for path in self.files:
            for name in included_names(path):
                target = self.resolve(path, name)
                if target is None:
                    self.missing.setdefault(name, set()).add(self.room(path))
                elif self.room(target) != self.room(path):
                    self.arrows.add((self.room(path), self.room(target)))

    def relative(self, path):
        return os.path.relpath(path, self.base)

    def room(self, path):
        """A file's room: its folder and stem, relative to the base."""
        return os.path.splitext(self.relative(path))[0]

    def resolve(self, including, name):
        beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
        if beside in self.known:
            return beside
        found = []
        for folder in self.search:
            candidate = os.path.normpath(os.path.join(folder, name))
            if candidate in self.known and candidate not in found:
                found.append(candidate)
        if len(found) > 1:
            self.ambiguous.setdefault(name, set()).update(self.relative(p) for p in found)
        if found:
            return found[0]
        same = self.by_name.get(os.path.basename(name), [])
        return same[0] if len(same) == 1 else None

    def loops(self):
        """The strongly connected components (Tarjan), each a sorted list of rooms."""
        out = {room: sorted(b for a, b in self.arrows if a == room) for room in self.rooms}
        index, low, stack, on_stack, components = {}, {}, [], set(), []

        def visit(room):
            index[room] = low[room] = len(index)
            stack.append(room)
            on_stack.add(room)
            for next_room in out[room]:
                if next_room not in index:
                    visit(next_room)
                    low[room] = min(low[room], low[next_room])
                elif next_room in on_stack:
                    low[room] = min(low[room], index[next_room])
            if low[room] == index[room]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == room:
                        break
                components.append(sorted(component))

        sys.setrecursionlimit(max(1000, 10 * len(self.rooms)))
        for room in self.rooms:
            if room not in index:
                visit(room)
        return components

    def floors(self, components):
        """Each room's floor: 0 for a room including none, else one above what it includes."""
        component_of = {room: i for i, c in enumerate(components) for room in c}
        below = {i: set() for i in range(len(components))}
        for a, b in self.arrows:
            if component_of[a] != component_of[b]:
                below[component_of[a]].add(component_of[b])
        floor = {}
        # Tarjan gives the components in reverse topological order: what a
        # component includes comes before it.
        for i in range(len(components)):
            floor[i] = 1 + max((floor[j] for j in below[i]), default=-1)
        return {room: floor[component_of[room]] for room in self.rooms}

    def layer(self, room, layers):
        parts = room.split(os.sep)
        if len(parts) > 2:
            parts = parts[:-1]      # a room in a folder is of its folders' layers
        if parts[0] == "include":
            parts.append("interface")
        for position, name in enumerate(layers):
            if name in parts:
                return position
        return None

    def lines_per_folder(self):
        """Files and lines (newlines, as wc -l counts them) of every folder, all files."""
        table = []
        for top in self.dirs:
            for folder, subfolders, names in os.walk(top):
                subfolders.sort()
                count = 0
                for name in names:
                    with open(os.path.join(folder, name), "rb") as f:
                        count += f.read().count(b"\n")
                if names:
                    table.append((self.relative(folder), len(names), count))
        return table


def wrapped(label, items, width=100):
    text = "%s%s" % (label, ", ".join(items) if items else "-")
    return textwrap.fill(text, width=width, subsequent_indent=" " * len(label),
                         break_on_hyphens=False)


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    parser = argparse.ArgumentParser(description="Draw the source's includes as rooms, floors and arrows.")
    parser.add_argument("dirs", nargs="*", metavar="SRC_DIR",
                        help="folders to read (default: src and include of the repository)")
    parser.add_argument("--layers", default=DEFAULT_LAYERS,
                        help="layer names from the lowest up, matched against path parts "
                             "(default: %s)" % DEFAULT_LAYERS)
    parser.add_argument("--arrows", action="store_true", help="list every arrow too")
    options = parser.parse_args()
    dirs = options.dirs or [os.path.join(ROOT, "src"), os.path.join(ROOT, "include")]
    for d in dirs:
        if not os.path.isdir(d):
            sys.exit("%s: no such folder" % d)
    layers = [name.strip() for name in options.layers.split(",") if name.strip()]

    house = House(dirs)
    components = house.loops()
    floor_of = house.floors(components)
    loops = sorted(c for c in components if len(c) > 1)
    layer_of = {room: house.layer(room, layers) for room in house.rooms}
    back = sorted((a, b) for a, b in house.arrows
                  if layer_of[a] is not None and layer_of[b] is not None
                  and layer_of[a] < layer_of[b])
    floors = max(floor_of.values(), default=-1) + 1

    print("include graph of %s" % ", ".join(house.relative(d) for d in house.dirs))
    print("  rooms   %5d   (%d files)" % (len(house.rooms), len(house.files)))
    print("  arrows  %5d" % len(house.arrows))
    print("  floors  %5d" % floors)
    print("  loops   %5d   (%d rooms in them)" % (len(loops), sum(len(c) for c in loops)))
    print("  back up %5d   (layers, lowest first: %s)" % (len(back), ",".join(layers)))

    print("\nfloors (0: includes no other room)")
    for level in range(floors - 1, -1, -1):
        rooms = [r for r in house.rooms if floor_of[r] == level]
        print(wrapped("  %2d  " % level, rooms))

    print("\nloops")
    if not loops:
        print("  none")
    for loop in loops:
        print(wrapped("  ", loop))

    print("\nlayers")
    for position, name in enumerate(layers):
        rooms = [r for r in house.rooms if layer_of[r] == position]
        if rooms:
            print("  %-10s %3d rooms" % (name, len(rooms)))
    unlayered = [r for r in house.rooms if layer_of[r] is None]
    if unlayered:
        print("  %-10s %3d rooms" % ("(none)", len(unlayered)))

    print("\narrows that run back up")
    if not back:
        print("  none")
    for a, b in back:
        print("  %s (%s) -> %s (%s)" % (a, layers[layer_of[a]], b, layers[layer_of[b]]))

    if house.missing:
        print("\nincludes not found in the tree")
        for name, rooms in sorted(house.missing.items()):
            print(wrapped("  %s  from " % name, sorted(rooms)))

    if house.ambiguous:
        print("\nincludes found in more than one folder of the search list (the first taken)")
        for name, paths in sorted(house.ambiguous.items()):
            print(wrapped("  %s  " % name, sorted(paths, key=lambda p: p)))

    if options.arrows:
        print("\narrows")
        for a, b in sorted(house.arrows):
            print("  %s -> %s" % (a, b))

    print("\nlines per folder")
    table = house.lines_per_folder()
    width = max([len(folder) for folder, _, _ in table] + [5])
    for folder, files, count in table:
        print("  %-*s %4d files %7d lines" % (width, folder, files, count))
    print("  %-*s %4d files %7d lines" % (width, "total", sum(t[1] for t in table),
                                          sum(t[2] for t in table)))


if __name__ == "__main__":
    main()
