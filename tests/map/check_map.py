#!/usr/bin/env python3
"""Holds docs/architecture.md to the tree, and the tree to the map's rooms.

  check_map.py ROOT rooms   every `#include "..."` of src/ and include/ resolved to the file it
                            names and that file's room; no circle among the files; no include
                            into a room that the includer's room may not use; the rooms' uses
                            themselves without a circle
  check_map.py ROOT names   every path the map names exists, and every file under src/ and
                            include/ is named in it
  check_map.py ROOT platforms
                            both layers' Platform.h declare the same names in namespace
                            platform, but for a name the core does not use

The rooms, their folders, the rooms each may use and which headers of include/ are whose come
from the map's table under "## The rooms", so that the map and the check cannot disagree.
Exits 0 when all holds, 1 after naming each place that does not.
"""

import os
import re
import sys

MAP = "docs/architecture.md"
CODE_SUFFIXES = (".cpp", ".h")
# A build makes this from its template; the room is the template's.
GENERATED = {"Settings.h": "src/report/Settings.h.in"}
# Where the compiler looks for a header that is not beside its includer, in every room.
SHARED_HEADER_FOLDERS = ["include", "src/report/include", "src/check/include",
                         "src/platform/include"]
PLATFORM_LAYERS = ["src/platform/linux", "src/platform/win32"]
# What both layers build alike, each against its own headers.
PLATFORM_COMMON = "src/platform/common"


def tree_files(root, tops):
    """The files under the folders `tops`, as paths from the root with '/'."""
    found = []
    for top in tops:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return found


def read_rooms(text):
    """The rooms table: [(room, folders, may use, its headers in include/)]."""
    section = re.search(r"^## The rooms\n(.*?)(?=^## )", text, re.M | re.S)
    if section is None:
        raise SystemExit(f"{MAP}: no '## The rooms' section")
    rows = [line for line in section.group(1).splitlines() if line.startswith("|")]
    header = [cell.strip() for cell in rows[0].strip("|").split("|")]
    columns = {name: header.index(name) for name in ("room", "folders", "may use", "headers")}
    rooms = []
    for row in rows[2:]:
        cells = [cell.strip() for cell in row.strip("|").split("|")]
        rooms.append((cells[columns["room"]],
                      re.findall(r"`([^`]+)`", cells[columns["folders"]]),
                      re.findall(r"[a-z]+", cells[columns["may use"]]),
                      re.findall(r"`(include/[^`]+)`", cells[columns["headers"]])))
    return rooms


class Rooms:
    def __init__(self, rooms):
        self.uses = {room: set(uses) for room, _, uses, _ in rooms}
        self.folders = [(folder.rstrip("/") + "/", room) for room, folders, _, _ in rooms
                        for folder in folders]
        # The longest folder first, so that src/platform/linux/include is not src/platform's.
        self.folders.sort(key=lambda pair: -len(pair[0]))
        self.headers = {}
        for room, _, _, headers in rooms:
            for header in headers:
                self.headers.setdefault(header, []).append(room)

    def of(self, path):
        if path in self.headers:
            return self.headers[path][0]
        for folder, room in self.folders:
            if path.startswith(folder):
                return room
        return None


def includes(root, path):
    """The quoted includes of a file: [(line number, name)]."""
    with open(os.path.join(root, path), encoding="utf-8") as source:
        return [(number, match.group(1)) for number, line in enumerate(source, 1)
                for match in [re.match(r'\s*#\s*include\s+"([^"]+)"', line)] if match]


def resolve(root, path, name):
    """The files an include of `name` in `path` may be, as the builds' include paths find
    it: beside the includer, else in the header folders (a platform header in either
    layer's, for the core, which is built for both)."""
    beside = os.path.join(os.path.dirname(path), name).replace(os.sep, "/")
    if os.path.isfile(os.path.join(root, beside)):
        return [beside]
    if name in GENERATED:
        return [GENERATED[name]]
    layers = [layer for layer in PLATFORM_LAYERS if path.startswith(layer + "/")]
    folders = SHARED_HEADER_FOLDERS + [layer + "/include" for layer in (layers or PLATFORM_LAYERS)]
    if path.startswith(PLATFORM_COMMON + "/"):
        # Built by each layer, with that layer's own folder on its path.
        folders += PLATFORM_LAYERS
    return [f"{folder}/{name}" for folder in folders
            if os.path.isfile(os.path.join(root, folder, name))]


def find_circle(graph):
    """One circle of the graph as a list of its nodes, or None."""
    state = {}
    for start in sorted(graph):
        if start in state:
            continue
        stack = [(start, iter(sorted(graph[start])))]
        path = [start]
        state[start] = "open"
        while stack:
            node, following = stack[-1]
            step = next(following, None)
            if step is None:
                state[node] = "done"
                stack.pop()
                path.pop()
            elif state.get(step) == "open":
                return path[path.index(step):] + [step]
            elif step not in state:
                state[step] = "open"
                stack.append((step, iter(sorted(graph.get(step, ())))))
                path.append(step)
    return None


def check_rooms(root, text):
    rooms = Rooms(read_rooms(text))
    faults = []
    circle = find_circle(rooms.uses)
    if circle:
        faults.append(f"{MAP}: the rooms' uses run in a circle: {' -> '.join(circle)}")
    for header, owners in rooms.headers.items():
        if len(owners) > 1:
            faults.append(f"{MAP}: {header} is in more than one room: {', '.join(owners)}")
        if not os.path.isfile(os.path.join(root, header)):
            faults.append(f"{MAP}: the rooms table names {header}, which does not exist")
    graph = {}
    for path in tree_files(root, ["src", "include"]):
        if not path.endswith(CODE_SUFFIXES):
            continue
        room = rooms.of(path)
        if room is None:
            faults.append(f"{path}: in no room of the map's table")
            continue
        graph.setdefault(path, set())
        for number, name in includes(root, path):
            targets = resolve(root, path, name)
            if not targets:
                faults.append(f"{path}:{number}: \"{name}\" is no file of the tree")
            for target in targets:
                graph[path].add(target)
                to = rooms.of(target)
                if to != room and to not in rooms.uses.get(room, ()):
                    faults.append(f"{path}:{number}: {room} may not include {target} ({to})")
    circle = find_circle(graph)
    if circle:
        faults.append("the includes run in a circle: " + " -> ".join(circle))
    return faults


def check_names(root, text):
    faults = []
    named = set(re.findall(r"`([^`\s]+)`", text))
    # Paths outside backticks too, as the diagrams give them.
    named |= set(re.findall(r"(?<![\w/.])(?:src|include|tests|bench|fuzz|scripts|docs|cmake)/"
                            r"[\w./*-]*\w", text))
    # Links, relative to the map's folder.
    for target in re.findall(r"\]\(([^)#\s]+)\)", text):
        if "://" not in target and not os.path.exists(os.path.join(root, "docs", target)):
            faults.append(f"{MAP}: links to {target}, which does not exist")
    tracked = tree_files(root, ["src", "include", "tests", "bench", "fuzz", "scripts", "docs",
                                "cmake"]) + [name for name in os.listdir(root)
                                             if os.path.isfile(os.path.join(root, name))]
    basenames = {}
    for path in tracked:
        basenames.setdefault(path.rsplit("/", 1)[-1], []).append(path)
    for token in sorted(named):
        token = token.rstrip(",.:;")
        if re.search(r"[<>]|\.\.\.|^-|^\./", token) or token.startswith(("http", "build/")):
            continue  # a pattern of names, an option, a name as the report shows it
        if "/" in token:
            # A path from the top; a '*' stands for any folder or name part.
            pattern = "^" + re.escape(token.rstrip("/")).replace(r"\*", "[^/]*") + "(/|$)"
            if not any(re.match(pattern, path) for path in tracked):
                faults.append(f"{MAP}: names {token}, which does not exist")
        elif re.search(r"\.(cpp|h|py|md|in|manifest|cmake|json|txt|sh|dict|rsp)$", token):
            if token not in basenames and token not in GENERATED:
                faults.append(f"{MAP}: names {token}, a file the tree does not have")
    for path in tree_files(root, ["src", "include"]):
        name = path.rsplit("/", 1)[-1]
        if path in named:
            continue
        if name in named and len(basenames.get(name, [])) == 1:
            continue
        where = " (by its whole path: the name is not the tree's only one)" if name in named else ""
        faults.append(f"{MAP}: does not name {path}{where}")
    return faults


def contract_names(root, path):
    """The names a Platform.h declares at the top of namespace platform."""
    with open(os.path.join(root, path), encoding="utf-8") as source:
        text = source.read()
    body = text[text.index("namespace platform {"):text.rindex("}  // namespace platform")]
    forms = [r"(?:inline |constexpr )?[\w:<>*&]+(?: [\w:<>*&]+)*? \*?(\w+)\(",
             r"constexpr [\w ]+ (\w+) =", r"using ::(\w+);", r"(?:struct|class|enum class|enum) (\w+)"]
    names = set()
    for line in body.splitlines():
        for form in forms:
            match = re.match(form, line)
            if match:
                names.add(match.group(1))
                break
    return names


def check_platforms(root, _text):
    """The two contracts are kept alike: a name one side declares and the core uses is a build
    of the other side that fails, found here without building it."""
    sides = {layer: contract_names(root, f"{layer}/include/Platform.h") for layer in PLATFORM_LAYERS}
    core = ""
    for path in tree_files(root, ["src", "include"]):
        if path.endswith(CODE_SUFFIXES) and not path.startswith("src/platform/"):
            with open(os.path.join(root, path), encoding="utf-8") as source:
                core += source.read()
    faults = []
    for layer, names in sides.items():
        for other, others in sides.items():
            for name in sorted(names - others):
                if re.search(r"\b" + name + r"\b", core):
                    faults.append(f"{layer}/include/Platform.h declares {name}, which the core "
                                  f"uses and {other}/include/Platform.h does not declare")
    return faults


def main():
    checks = {"rooms": check_rooms, "names": check_names, "platforms": check_platforms}
    if len(sys.argv) != 3 or sys.argv[2] not in checks:
        raise SystemExit(__doc__)
    root = sys.argv[1]
    with open(os.path.join(root, MAP), encoding="utf-8") as source:
        text = source.read()
    faults = checks[sys.argv[2]](root, text)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"check_map {sys.argv[2]}: holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
