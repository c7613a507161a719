#!/usr/bin/env python3
"""Checks that no folder uses a folder after it in the layer order.

  check_layers.py [ROOT]

The order is the one of the add_subdirectory lines of ROOT/CMakeLists.txt (one
library per layer, each using only the layers before it). A C or C++ file of a
layer folder may include headers of its own folder and of folders before it; a
folder's tlv_layer line may link only libraries of folders before it. Prints
one line per violation and exits 1 when there is any.
"""
import os
import re
import sys

SOURCE = re.compile(r'\.(cc|h|c|cpp|hpp)$')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')


def layer_order(root):
    """The layer folders in the order of the top-level CMakeLists.txt."""
    with open(os.path.join(root, 'CMakeLists.txt'), encoding='utf-8') as f:
        text = f.read()
    return re.findall(r'^\s*add_subdirectory\(\s*([\w.-]+)\s*\)', text, re.M)


def include_violations(root, order):
    rank = {d: i for i, d in enumerate(order)}
    out = []
    for folder in order:
        for dirpath, dirs, files in os.walk(os.path.join(root, folder)):
            dirs.sort()
            for name in sorted(files):
                if not SOURCE.search(name):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding='utf-8', errors='replace') as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m and rank.get(m.group(1), -1) > rank[folder]:
                            out.append(f'{os.path.relpath(path, root)}:{number}: {folder}/ includes '
                                       f'{m.group(1)}/, which comes after it')
    return out


def link_violations(root, order):
    rank = {d: i for i, d in enumerate(order)}
    out = []
    for folder in order:
        path = os.path.join(root, folder, 'CMakeLists.txt')
        if not os.path.isfile(path):
            continue
        with open(path, encoding='utf-8') as f:
            text = f.read()
        for m in re.finditer(r'tlv_layer\(([^)]*)\)', text):
            for dep in m.group(1).split()[1:]:
                used = dep[len('tlv_'):] if dep.startswith('tlv_') else dep
                if rank.get(used, -1) >= rank[folder]:
                    out.append(f'{os.path.relpath(path, root)}: {folder} links {dep}, '
                               f'which does not come before it')
    return out


def main(argv):
    if len(argv) > 2:
        print(__doc__)
        return 2
    root = argv[1] if len(argv) == 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    order = layer_order(root)
    if not order:
        print(f'{root}/CMakeLists.txt names no layer folder')
        return 1
    faults = include_violations(root, order) + link_violations(root, order)
    for fault in faults:
        print(fault)
    print(f'{len(faults)} layer violations in {len(order)} folders ({" < ".join(order)})')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
