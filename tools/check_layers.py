#!/usr/bin/env python3
"""Fails when an include under installer/ reaches up a layer.

Usage: check_layers.py SOURCE_ROOT [STAMP]

Every project include names its folder from installer/ ("net/url.h"). A file
may include its own folder and the folders of lower layers; folders on one
layer (net and zip, say) do not include each other. Tests may also include
the shared test support in testing/. Writes STAMP when all is well, so the
build runs the check again only when a source changes.
"""
import os
import re
import sys

# Lowest first; folders on one line share a layer.
LAYERS = [
    ["util"],
    ["platform"],
    ["net", "zip"],
    ["catalogue", "steam"],
    ["install"],
    ["settings"],
    ["app", "admin"],
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
TEST_SUPPORT = "testing"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def problems_of(root, relative):
    folder = relative.split("/")[0]
    is_test = relative.endswith("_test.cpp") or folder == TEST_SUPPORT
    with open(os.path.join(root, relative), encoding="utf-8") as source:
        text = source.read()
    for included in INCLUDE.findall(text):
        parts = included.split("/")
        target = parts[0]
        if len(parts) != 2 or not os.path.isfile(os.path.join(root, included)):
            yield f"{relative}: #include \"{included}\" does not name a file as folder/file.h"
        elif target == TEST_SUPPORT:
            if not is_test:
                yield f"{relative}: product code includes test support \"{included}\""
        elif folder == TEST_SUPPORT:
            continue
        elif target != folder and RANK[target] >= RANK[folder]:
            yield f"{relative}: #include \"{included}\" reaches up from {folder}/ to {target}/"


def main(argv):
    root = os.path.join(argv[1], "installer")
    found = []
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if not os.path.isdir(path) or folder == "resources":
            continue
        if folder not in RANK and folder != TEST_SUPPORT:
            found.append(f"{folder}/: a folder with no layer (add it to {__file__})")
            continue
        for name in sorted(os.listdir(path)):
            if name.endswith((".h", ".cpp")):
                found.extend(problems_of(root, f"{folder}/{name}"))
    for problem in found:
        print(problem, file=sys.stderr)
    if found:
        return 1
    if len(argv) > 2:
        with open(argv[2], "w", encoding="ascii") as stamp:
            stamp.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
