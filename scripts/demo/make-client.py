#!/usr/bin/env python3
"""Makes the demo game client, reproducibly from a fixed seed.

    make-client.py OUT [GAME]

writes two complete client folders:
  OUT/v1  the client a player has: a few hundred files in nested folders, a
          few of them some MiB, plus system/Option.ini (the player's own
          settings, which no patch carries);
  OUT/v2  the next release: version 1 with some files changed, some grown and
          some added. It holds no Option.ini: it is what gets published.
  OUT/v3  the release after: version 2 with about 1 % of one large package
          (textures/terrain/t_world.utx) changed in ten places.

With GAME (a Windows program standing in for the game client), release 2
brings it as system/L2.exe, so that PLAY starts a real window.

The same seed always gives the same bytes, so a published site made from v2
stays valid for every later run.
"""
import os
import random
import sys

SEED = 20261215

# (folder, extension, count, smallest, largest) of the client's content.
LAYOUT = [
    ("system", "u", 24, 2_000, 400_000),
    ("system", "int", 30, 300, 20_000),
    ("system", "dat", 20, 4_000, 250_000),
    ("maps", "unr", 60, 20_000, 300_000),
    ("textures/ui", "utx", 40, 8_000, 160_000),
    ("textures/terrain", "utx", 30, 30_000, 260_000),
    ("animations/npc", "ukx", 40, 10_000, 120_000),
    ("animations/pc", "ukx", 20, 10_000, 120_000),
    ("sounds/ambient", "uax", 30, 5_000, 90_000),
    ("sounds/voice", "uax", 25, 5_000, 60_000),
    ("staticmeshes", "usx", 35, 6_000, 140_000),
    ("music", "ogg", 12, 50_000, 400_000),
]
# Big files, a few MiB each.
BIG = [
    ("system/L2.exe", 3_400_000),
    ("system/engine.dll", 2_600_000),
    ("textures/terrain/t_world.utx", 4_200_000),
    ("music/theme_kestrune.ogg", 3_100_000),
    ("maps/aden_castle.unr", 2_800_000),
]

OPTION_INI = (
    "[Video]\r\n"
    "GamePlayViewportX=1920\r\n"
    "GamePlayViewportY=1080\r\n"
    "ColorBits=32\r\n"
    "\r\n"
    "[Audio]\r\n"
    "SoundVolume=6\r\n"
    "MusicVolume=4\r\n"
)


def version1(rng):
    files = {}
    for folder, ext, count, lo, hi in LAYOUT:
        for i in range(count):
            name = f"{folder}/{folder.split('/')[-1]}_{i:03d}.{ext}"
            files[name] = rng.randbytes(rng.randint(lo, hi))
    for name, size in BIG:
        files[name] = rng.randbytes(size)
    files["system/l2.ini"] = b"[Engine]\r\nGameName=Kestrune\r\nVersion=1\r\n"
    files["system/empty.dat"] = b""
    return files


def version2(v1, rng):
    files = dict(v1)
    names = sorted(n for n in v1 if n != "system/empty.dat")
    changed = rng.sample(names, 30)
    for name in changed[:20]:  # new content, same size
        files[name] = rng.randbytes(len(v1[name]))
    for name in changed[20:]:  # grown
        files[name] = v1[name] + rng.randbytes(rng.randint(10_000, 200_000))
    files["system/L2.exe"] = rng.randbytes(len(v1["system/L2.exe"]) + 65_536)
    files["system/l2.ini"] = b"[Engine]\r\nGameName=Kestrune\r\nVersion=2\r\n"
    for i in range(15):  # a new area
        files[f"maps/frozen_coast/coast_{i:02d}.unr"] = rng.randbytes(rng.randint(20_000, 250_000))
    files["textures/frozen_coast/ice.utx"] = rng.randbytes(1_900_000)
    return files


def version3(v2, rng):
    files = dict(v2)
    world = bytearray(v2["textures/terrain/t_world.utx"])
    step = len(world) // 10
    for i in range(10):
        at = i * step + rng.randint(0, step - 5_000)
        world[at:at + 4_200] = rng.randbytes(4_200)
    files["textures/terrain/t_world.utx"] = bytes(world)
    files["system/l2.ini"] = b"[Engine]\r\nGameName=Kestrune\r\nVersion=3\r\n"
    return files


def write_tree(root, files):
    for name, data in files.items():
        path = os.path.join(root, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: make-client.py OUT [GAME]", file=sys.stderr)
        return 2
    out = sys.argv[1]
    rng = random.Random(SEED)
    v1 = version1(rng)
    v2 = version2(v1, rng)
    if len(sys.argv) == 3:
        with open(sys.argv[2], "rb") as f:
            v2["system/L2.exe"] = f.read()
    v3 = version3(v2, rng)
    for name in ("v1", "v2", "v3"):
        if os.path.exists(os.path.join(out, name)):
            print(f"{out}/{name} already exists", file=sys.stderr)
            return 1
    write_tree(os.path.join(out, "v1"), v1)
    with open(os.path.join(out, "v1", "system", "Option.ini"), "wb") as f:
        f.write(OPTION_INI.encode())
    write_tree(os.path.join(out, "v2"), v2)
    write_tree(os.path.join(out, "v3"), v3)
    size = lambda files: sum(len(d) for d in files.values()) / 1048576
    print(f"demo client: version 1 has {len(v1) + 1} files ({size(v1):.1f} MiB), "
          f"version 2 has {len(v2)} files ({size(v2):.1f} MiB), version 3 changes 42,000 bytes of one")
    return 0


if __name__ == "__main__":
    sys.exit(main())
