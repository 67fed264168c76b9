#!/usr/bin/env python3
"""Tells whether a client folder holds a published release.

    check-client.py CLIENT PUBLISHED [--quiet]

Exit status 0 when every file of the folder PUBLISHED is in CLIENT with the
same bytes and no update staging folder is left in CLIENT/.launcher-cache;
1 otherwise, naming (unless --quiet) the first few files that differ.
Files of CLIENT that PUBLISHED does not have (the player's own settings, the
launcher) are not looked at.
"""
import filecmp
import os
import sys


def differences(client, published):
    for folder, dirs, files in os.walk(published):
        dirs.sort()
        for name in sorted(files):
            source = os.path.join(folder, name)
            rel = os.path.relpath(source, published)
            target = os.path.join(client, rel)
            if not os.path.isfile(target) or os.path.islink(target):
                yield rel, "missing"
            elif os.path.getsize(target) != os.path.getsize(source):
                yield rel, "other size"
            elif not filecmp.cmp(source, target, shallow=False):
                yield rel, "other content"
    cache = os.path.join(client, ".launcher-cache")
    if os.path.isdir(cache):
        for name in sorted(os.listdir(cache)):
            if name.startswith("session-"):
                yield os.path.join(".launcher-cache", name), "staging folder left behind"


def main():
    args = [a for a in sys.argv[1:] if a != "--quiet"]
    quiet = len(args) != len(sys.argv) - 1
    if len(args) != 2:
        print("usage: check-client.py CLIENT PUBLISHED [--quiet]", file=sys.stderr)
        return 2
    found = list(differences(*args))
    if not found:
        if not quiet:
            print(f"{args[0]} holds the published release")
        return 0
    if not quiet:
        for rel, why in found[:5]:
            print(f"{rel}: {why}")
        if len(found) > 5:
            print(f"... {len(found) - 5} more")
    return 1


if __name__ == "__main__":
    sys.exit(main())
