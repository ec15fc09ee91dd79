"""Deterministic benchmark data: package archives and catalogues.

The set is a function of this file alone: the same bytes come out on every
machine, so figures from different runs compare. `ensure(build_dir)` makes it
once and reuses it while this file is unchanged.

Catalogues (JSON, the download addresses start with "@BASE@", which the
server replaces with its own https://host:port):
  full.json       the loader package and ~100 mod packages
  mem-large.json  one mod package of about 512 MiB
  mem-small.json  one mod package of about 1 MiB

and, derived from full.json by write_subsets():
  empty.json      no package at all
  small.json      31 mods under 2 MiB (the loader is larger)
  limited.json    the first 40 packages, the large ones (12 to 40 MiB) left
                  out: the loader and 39 mods, about 24 MB of archives
"""

import hashlib
import json
import os
import random
import shutil
import zipfile

METADATA = ("icon.png", "manifest.json", "README.md", "CHANGELOG.md")
MiB = 1 << 20
KiB = 1 << 10
SEED = 20261214
STAMP_TIME = (2025, 3, 1, 12, 0, 0)

WORDS = (
    "enemy spawn loot valuable cart extraction shop upgrade health stamina player grab "
    "throw monster level truck map room door light sound voice config value multiplier "
    "enable disable chance damage speed range time count price weight item orb drone "
    "tumble crouch sprint jump energy battery tracker scanner friend lobby host client "
    "network sync patch hook harmony plugin logger awake update start destroy scene"
).split()

OWNERS = ("Zehs", "Mroczny", "Kasia", "BlueFox", "Nomnom", "Wrzos", "Tumbleweed", "Pixel",
          "Orbit", "Kruk", "Lantern", "Gremlin")


class _Gen:
    """Deterministic content: random bytes for binaries, word soup for text."""

    def __init__(self, seed):
        self.rng = random.Random(seed)

    def binary(self, size, magic=b"MZ\x90\x00"):
        return (magic + self.rng.randbytes(max(size - len(magic), 0)))[:size]

    def text(self, size):
        rng = self.rng
        parts, total = [], 0
        while total < size:
            line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14)))
            line = line.capitalize() + ".\n"
            parts.append(line)
            total += len(line)
        return "".join(parts)[:size].encode()

    def config(self, size, section):
        rng = self.rng
        lines, total = [], 0
        while total < size:
            if rng.random() < 0.15:
                line = f"\n[{section}.{rng.choice(WORDS).capitalize()}]\n"
            else:
                key = "".join(w.capitalize() for w in rng.sample(WORDS, 2))
                line = (f"## {' '.join(rng.sample(WORDS, 6))}\n# Setting type: Single\n"
                        f"# Default value: {rng.randint(0, 100)}\n{key} = {rng.random():.3f}\n")
            lines.append(line)
            total += len(line)
        return "".join(lines)[:size].encode()

    def size_log(self, low, high):
        return int(low * (high / low) ** self.rng.random())


def _metadata(gen, name, owner, version, deps=()):
    manifest = {"name": name, "version_number": version, "website_url": f"https://example.com/{owner}/{name}",
                "description": " ".join(gen.rng.sample(WORDS, 10)), "dependencies": list(deps)}
    return {
        "icon.png": b"\x89PNG\r\n\x1a\n" + gen.binary(gen.rng.randint(6 * KiB, 24 * KiB), magic=b"")[8:],
        "manifest.json": json.dumps(manifest, indent=2).encode(),
        "README.md": b"# " + name.encode() + b"\n\n" + gen.text(gen.rng.randint(1 * KiB, 12 * KiB)),
        "CHANGELOG.md": b"## " + version.encode() + b"\n\n" + gen.text(gen.rng.randint(300, 6 * KiB)),
    }


def _write_zip(path, files, windows_made, dir_entries):
    """Writes `files` (name -> bytes, in order) as a Deflate ZIP archive."""
    tmp = path + ".part"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as zf:
        made = set()
        for name, data in files.items():
            if dir_entries:
                parts = name.split("/")[:-1]
                for i in range(1, len(parts) + 1):
                    d = "/".join(parts[:i]) + "/"
                    if d not in made:
                        made.add(d)
                        info = zipfile.ZipInfo(d, STAMP_TIME)
                        info.create_system = 0 if windows_made else 3
                        info.external_attr = 0x10 if windows_made else (0o40755 << 16) | 0x10
                        zf.writestr(info, b"")
            info = zipfile.ZipInfo(name, STAMP_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0 if windows_made else 3
            info.external_attr = 0x20 if windows_made else (0o100644 << 16)
            zf.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=6)
    os.replace(tmp, path)


def _loader(gen):
    files = {}
    top = "BepInExPack/"
    for name, size in (("BepInEx.dll", 190 * KiB), ("BepInEx.Preloader.dll", 60 * KiB),
                       ("0Harmony.dll", 2 * MiB), ("HarmonyXInterop.dll", 24 * KiB),
                       ("Mono.Cecil.dll", 350 * KiB), ("Mono.Cecil.Mdb.dll", 40 * KiB),
                       ("Mono.Cecil.Pdb.dll", 90 * KiB), ("Mono.Cecil.Rocks.dll", 30 * KiB),
                       ("MonoMod.RuntimeDetour.dll", 200 * KiB), ("MonoMod.Utils.dll", 250 * KiB)):
        files[top + "BepInEx/core/" + name] = gen.binary(size)
        files[top + "BepInEx/core/" + name.replace(".dll", ".xml")] = gen.text(size // 3)
    files[top + "BepInEx/config/BepInEx.cfg"] = gen.config(6 * KiB, "Logging")
    files[top + "BepInEx/plugins/.keep"] = b""
    files[top + "BepInEx/patchers/.keep"] = b""
    files[top + "winhttp.dll"] = gen.binary(25 * KiB)
    files[top + "doorstop_config.ini"] = gen.config(1 * KiB, "General")
    files[top + ".doorstop_version"] = b"4.3.0\n"
    files[top + "changelog.txt"] = gen.text(4 * KiB)
    files.update(_metadata(gen, "BepInExPack", "BepInEx", "5.4.2100"))
    return files


def _mod(gen, index, name, total):
    """One mod package's files, about `total` bytes unpacked."""
    rng = gen.rng
    files = {}
    plugin_dir = rng.choice(("", "", "plugins/", f"{name}/", f"BepInEx/plugins/{name}/"))
    text_share = rng.uniform(0.05, 0.35)
    dll = max(int(total * (1 - text_share)), 8 * KiB)
    if total >= 8 * MiB:  # large mods carry asset bundles in nested folders
        bundles = rng.randint(2, 5)
        files[plugin_dir + f"{name}.dll"] = gen.binary(rng.randint(40 * KiB, 400 * KiB))
        for b in range(bundles):
            files[plugin_dir + f"assets/bundles/{name.lower()}_{b}.bundle"] = gen.binary(
                (dll // bundles), magic=b"UnityFS\x00")
    else:
        files[plugin_dir + f"{name}.dll"] = gen.binary(dll)
    if rng.random() < 0.3:
        files[plugin_dir + f"{name}.Shared.dll"] = gen.binary(rng.randint(8 * KiB, 120 * KiB))
    text = int(total * text_share)
    files[f"config/{rng.choice(OWNERS)}.{name}.cfg"] = gen.config(max(text // 3, 512), name)
    if rng.random() < 0.5:
        for lang in ("en", "pl", "de"):
            files[plugin_dir + f"lang/{lang}.json"] = gen.text(max(text // 6, 256))
    if index % 37 == 5:  # a few packages with many small files (sounds, sprites)
        for i in range(rng.randint(180, 320)):
            files[plugin_dir + f"sounds/{rng.choice(WORDS)}/{i:03d}.ogg"] = gen.binary(
                rng.randint(2 * KiB, 24 * KiB), magic=b"OggS")
    if rng.random() < 0.1:  # metadata names deeper in the tree are left out too
        files[plugin_dir + "docs/README.md"] = gen.text(2 * KiB)
    owner = rng.choice(OWNERS)
    files.update(_metadata(gen, name, owner, f"1.{index % 7}.{index % 13}"))
    return owner, files


def _names(gen, count):
    seen, names = set(), []
    while len(names) < count:
        name = "".join(w.capitalize() for w in gen.rng.sample(WORDS, 2))
        if name not in seen:
            seen.add(name)
            names.append(name)
    return names


def _entry(full_name, version, file_name):
    owner, _, name = full_name.partition("-")
    return {"fullName": full_name, "name": name, "owner": owner, "version": version,
            "downloadUrl": f"@BASE@/files/{file_name}", "description": f"{name} by {owner}"}


def _build(out):
    files_dir = os.path.join(out, "files")
    os.makedirs(files_dir)
    gen = _Gen(SEED)
    mods = []
    loader = _loader(gen)
    _write_zip(os.path.join(files_dir, "BepInEx-BepInExPack.zip"), loader, True, False)
    mods.append(_entry("BepInEx-BepInExPack", "5.4.2100", "BepInEx-BepInExPack.zip"))
    unpacked = sum(len(v) for v in loader.values())

    count = 100
    large = {3: 12, 14: 16, 27: 20, 39: 24, 52: 28, 64: 32, 77: 36, 91: 40}  # index -> MiB
    for index, name in enumerate(_names(gen, count)):
        total = large[index] * MiB if index in large else gen.size_log(20 * KiB, 2 * MiB)
        owner, files = _mod(gen, index, name, total)
        full_name = f"{owner}-{name}"
        _write_zip(os.path.join(files_dir, full_name + ".zip"), files, index % 3 != 0, index % 4 == 1)
        mods.append(_entry(full_name, f"1.{index % 7}.{index % 13}", full_name + ".zip"))
        unpacked += sum(len(v) for v in files.values())

    catalogues = {"full.json": mods}
    for label, size, file_count in (("large", 512 * MiB, 4), ("small", 1 * MiB, 4)):
        g = _Gen(SEED + size)
        files = {}
        for i in range(file_count):
            files[f"assets/part{i}.bundle"] = g.binary(size // file_count - 8 * KiB, magic=b"UnityFS\x00")
        files["config/Memory.cfg"] = g.config(8 * KiB, "Memory")
        files.update(_metadata(g, "Memory", "Bench", "1.0.0"))
        full_name = f"Bench-Memory{label.capitalize()}"
        _write_zip(os.path.join(files_dir, full_name + ".zip"), files, False, False)
        catalogues[f"mem-{label}.json"] = [_entry(full_name, "1.0.0", full_name + ".zip")]

    for name, entries in catalogues.items():
        doc = {"updatedAt": "2026-12-14T00:00:00Z", "mods": entries}
        with open(os.path.join(out, name), "w") as f:
            json.dump(doc, f, indent=1)
    info = {"packages": len(mods), "unpacked_bytes": unpacked,
            "archive_bytes": sum(os.path.getsize(os.path.join(files_dir, m["downloadUrl"].rsplit("/", 1)[1]))
                                 for m in mods)}
    with open(os.path.join(out, "info.json"), "w") as f:
        json.dump(info, f)


def _stamp():
    with open(__file__, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:12]


def ensure(build_dir):
    """Returns the data folder for this generator, making it when missing."""
    root = os.path.join(build_dir, "data")
    out = os.path.join(root, _stamp())
    if os.path.exists(os.path.join(out, "info.json")):
        return out
    if os.path.isdir(root):
        shutil.rmtree(root)  # older generations are of no further use
    part = out + ".part"
    _build(part)
    os.replace(part, out)
    return out


def write_subsets(data):
    """Writes the derived catalogues; returns {catalogue: (packages, archive
    bytes)} for each of them and for full.json."""
    with open(os.path.join(data, "full.json")) as f:
        doc = json.load(f)
    size = lambda m: os.path.getsize(os.path.join(data, "files", m["downloadUrl"].rsplit("/", 1)[1]))
    mods = doc["mods"]
    subsets = {"full.json": mods, "empty.json": [],
               "small.json": [m for m in mods if size(m) < 2 * MiB][:31],
               "limited.json": [m for m in mods if size(m) < 8 * MiB][:40]}
    for name, chosen in subsets.items():
        if name != "full.json":
            with open(os.path.join(data, name), "w") as f:
                json.dump({"updatedAt": doc["updatedAt"], "mods": chosen}, f, indent=1)
    return {name: (len(chosen), sum(map(size, chosen))) for name, chosen in subsets.items()}


def info(data_dir):
    with open(os.path.join(data_dir, "info.json")) as f:
        return json.load(f)


if __name__ == "__main__":
    import sys
    d = ensure(sys.argv[1] if len(sys.argv) > 1 else "build/bench")
    print(d, info(d))
