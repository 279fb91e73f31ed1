#!/usr/bin/env python3
"""Checks every #include in the source tree against tools/layers.txt.

    check-layers.py [SOURCE_ROOT]      (default: the folder above this script)

Every C and C++ file under the root (sources, headers and .inc fragments;
build folders and hidden folders left out) belongs to the longest folder
of layers.txt that holds it.  An include that names a file of the tree
(found beside the including file, from the root, or as the only file of
that name) must point into the file's own folder or a folder its line
allows, and must not match a "forbid" line.
Each offending include is printed as FILE:LINE: #include "NAME": reason.
The exit status is 0 when nothing offends, 1 otherwise, 2 when layers.txt
cannot be read or a file belongs to no folder it lists.
"""

import fnmatch
import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def source_files(root):
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        subfolders[:] = sorted(
            d for d in subfolders
            if not d.startswith(".") and not d.startswith("build")
            and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.normpath(os.path.join(relative, name))


def read_layers(path):
    allowed, forbidden = {}, []
    with open(path, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if words[0] == "forbid" and len(words) == 4 and words[2] == "->":
                forbidden.append((words[1], words[3], number))
            elif len(words) >= 2 and words[1] == "->":
                allowed[words[0].rstrip("/")] = [w.rstrip("/") for w in words[2:]]
            else:
                raise ValueError(f"{path}:{number}: neither 'FOLDER -> FOLDER...' nor "
                                 f"'forbid GLOB -> GLOB': {line}")
    return allowed, forbidden


def folder_of(path, folders):
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, ".."))
    layers = os.path.join(root, "tools", "layers.txt")
    try:
        allowed, forbidden = read_layers(layers)
    except (OSError, ValueError) as error:
        print(f"check-layers: {error}")
        return 2

    files = list(source_files(root))
    by_name = {}
    for path in files:
        by_name.setdefault(os.path.basename(path), []).append(path)

    def resolve(including, name, quoted):
        candidates = [os.path.join(os.path.dirname(including), name)] if quoted else []
        candidates.append(name)
        for candidate in candidates:
            candidate = os.path.normpath(candidate)
            if os.path.isfile(os.path.join(root, candidate)):
                return candidate
        same_name = by_name.get(os.path.basename(name), [])
        matching = [p for p in same_name if p.endswith("/" + name) or p == name]
        return matching[0] if len(matching) == 1 else None

    offences, homeless = 0, 0
    for path in files:
        own = folder_of(path, allowed)
        if own is None:
            print(f"{path}: belongs to no folder of tools/layers.txt")
            homeless += 1
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quoted, name = match.group(1) == '"', match.group(2)
                target = resolve(path, name, quoted)
                if target is None:
                    continue  # a system or SDK header
                shown = f'{path}:{number}: #include {match.group(1)}{name}{">" if not quoted else chr(34)}'
                into = folder_of(target, allowed)
                if into is not None and into != own and into not in allowed[own] and "*" not in allowed[own]:
                    may = " ".join(allowed[own]) or "nothing outside it"
                    print(f"{shown}: {own}/ may not include {into}/ ({target}); it may include {may}")
                    offences += 1
                    continue
                for source_glob, target_glob, rule in forbidden:
                    if fnmatch.fnmatch(path, source_glob) and fnmatch.fnmatch(target, target_glob):
                        print(f"{shown}: forbidden by tools/layers.txt:{rule} ({source_glob} -> {target_glob})")
                        offences += 1
    if homeless:
        return 2
    if offences:
        print(f"check-layers: {offences} include(s) against tools/layers.txt")
        return 1
    print(f"check-layers: {len(files)} files, every include follows tools/layers.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
