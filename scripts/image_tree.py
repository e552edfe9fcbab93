#!/usr/bin/env python3
"""The source tree the container image is built from, made here to be checked.

Usage: image_tree.py [--configure] SOURCE DEST

Copies into DEST (emptied first) the files of SOURCE that deploy/Containerfile.dockerignore
admits, as podman and docker read it: the patterns in order, the last one that matches a path or
one of its parent folders decides, `!` admits again; `*` and `?` stay within one folder, `**`
crosses folders. With --configure, then configures DEST with the preset that deploy/Containerfile
configures, as the image's build does, so that a build file naming something outside the copied
tree fails here (in `make test`) rather than in the image's build.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys


def read_patterns(path):
    patterns = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            admit = line.startswith("!")
            text = line[1:].strip() if admit else line
            text = os.path.normpath(text.lstrip("/"))
            regex = ""
            i = 0
            while i < len(text):
                if text.startswith("**", i):
                    regex += ".*"
                    i += 2
                elif text[i] == "*":
                    regex += "[^/]*"
                    i += 1
                elif text[i] == "?":
                    regex += "[^/]"
                    i += 1
                else:
                    regex += re.escape(text[i])
                    i += 1
            patterns.append((re.compile(regex + r"\Z"), admit, text))
    return patterns


def admitted(relpath, patterns):
    parts = relpath.split("/")
    prefixes = ["/".join(parts[: n + 1]) for n in range(len(parts))]
    keep = True
    for regex, admit, _ in patterns:
        if any(regex.match(p) for p in prefixes):
            keep = admit
    return keep


def copy_tree(source, dest, patterns):
    if os.path.exists(dest):
        shutil.rmtree(dest)
    os.makedirs(dest)
    count = 0
    for root, dirs, files in os.walk(source):
        rel_root = os.path.relpath(root, source)
        # Into a folder left out only where a later `!` pattern may admit something inside it.
        def wanted(d):
            rel = os.path.normpath(os.path.join(rel_root, d))
            return admitted(rel, patterns) or any(
                admit and (text.startswith(rel + "/") or "*" in text) for _, admit, text in patterns)
        dirs[:] = [d for d in dirs if wanted(d)]
        for name in files:
            rel = os.path.normpath(os.path.join(rel_root, name))
            if admitted(rel, patterns):
                os.makedirs(os.path.join(dest, os.path.dirname(rel)), exist_ok=True)
                shutil.copy2(os.path.join(source, rel), os.path.join(dest, rel))
                count += 1
    return count


def image_preset(containerfile):
    with open(containerfile) as f:
        found = re.search(r"cmake --preset (\S+)", f.read())
    if not found:
        sys.exit(f"image_tree: no `cmake --preset` in {containerfile}")
    return found.group(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--configure", action="store_true")
    parser.add_argument("source")
    parser.add_argument("dest")
    args = parser.parse_args()
    deploy = os.path.join(args.source, "deploy")
    patterns = read_patterns(os.path.join(deploy, "Containerfile.dockerignore"))
    count = copy_tree(args.source, args.dest, patterns)
    print(f"image_tree: {count} files copied to {args.dest}")
    if args.configure:
        preset = image_preset(os.path.join(deploy, "Containerfile"))
        print(f"image_tree: cmake --preset {preset}", flush=True)
        done = subprocess.run(["cmake", "--preset", preset], cwd=args.dest)
        if done.returncode != 0:
            sys.exit(f"image_tree: the image's tree does not configure (cmake --preset {preset})")


if __name__ == "__main__":
    main()
