"""Sample packages and Steam libraries, as players and mod servers have them.

Used by the end-to-end tests and by the demo. Everything is deterministic:
the same call gives the same bytes.

    pkgs = sample_packages()                 # list of Package
    catalogue = catalogue_json(pkgs, "https://localhost:8443/files/")
    pkg.archive                              # the ZIP bytes to serve
    pkg.installed                            # {relative path: bytes} the game folder must hold

    make_steam_root(home_or_prefix_folder, game_folder_name) -> game folder path
"""

import hashlib
import io
import json
import os
import zipfile

METADATA = ("icon.png", "manifest.json", "README.md", "CHANGELOG.md")


def read_tree(root):
    """{relative path with '/': bytes} of every file under root."""
    out = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, root).replace(os.sep, "/")] = f.read()
    return out


def blob(seed, size):
    """Incompressible-looking deterministic bytes, like a DLL."""
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(f"{seed}:{counter}".encode()).digest()
        counter += 1
    return bytes(out[:size])


def text(seed, lines):
    return "".join(f"{seed} = value {i}\n" for i in range(lines)).encode()


class Package:
    def __init__(self, full_name, version, files, root_prefix=""):
        """files: {archive path: bytes}. root_prefix: the folder inside the
        archive whose contents land in the target (loader packages)."""
        self.full_name = full_name
        self.version = version
        self.files = files
        self.root_prefix = root_prefix
        self.archive = self._zip()

    def _zip(self):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as zf:
            for name in sorted(self.files):
                info = zipfile.ZipInfo(name, date_time=(2025, 3, 1, 12, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED
                info.external_attr = 0o644 << 16
                info.create_system = 3
                zf.writestr(info, self.files[name])
        return buf.getvalue()

    @property
    def is_loader(self):
        return "bepinex" in self.full_name.lower()

    @property
    def placed(self):
        """{path relative to the game folder with '/': bytes} that the
        installation puts in place: a loader's package root merged into the
        game folder, each part of a mod archive where the loader looks for
        it (see place_mod_entry)."""
        out = {}
        for name, data in self.files.items():
            if self.is_loader:
                if not name.startswith(self.root_prefix):
                    continue
                rel = name[len(self.root_prefix):]
                if rel.rsplit("/", 1)[-1] not in METADATA:
                    out[rel] = data
                continue
            rel = place_mod_entry(self.full_name, name)
            if rel is not None:
                out[rel] = data
        return out

    @property
    def installed(self):
        """{relative path with '/': bytes} that the installation must leave in
        its target folder: the game folder for a loader, the plugin folder
        BepInEx/plugins/<FullName> for a mod."""
        if self.is_loader:
            return self.placed
        prefix = "BepInEx/plugins/%s/" % self.full_name
        return {rel[len(prefix):]: data for rel, data in self.placed.items()
                if rel.startswith(prefix)}


PARTS = ("plugins", "patchers", "core", "monomod", "config")


def place_mod_entry(full_name, name):
    """Where a mod archive's file `name` lands, relative to the game folder:
    one leading BepInEx/ stripped, then plugins/, patchers/, core/ and
    monomod/ go to BepInEx/<part>/<FullName>/, config/ to BepInEx/config/,
    anything else to BepInEx/plugins/<FullName>/. None for metadata files."""
    elements = [e for e in name.replace("\\", "/").split("/") if e]
    if elements[-1] in METADATA:
        return None
    if len(elements) > 1 and elements[0].lower() == "bepinex":
        elements = elements[1:]
    part = elements[0].lower() if len(elements) > 1 else ""
    if part == "config":
        return "/".join(["BepInEx", "config"] + elements[1:])
    if part in PARTS:
        return "/".join(["BepInEx", part, full_name] + elements[1:])
    return "/".join(["BepInEx", "plugins", full_name] + elements)


def metadata(name, version):
    return {
        "icon.png": blob(name + "icon", 256),
        "manifest.json": json.dumps({"name": name, "version_number": version}).encode(),
        "README.md": f"# {name}\n".encode(),
        "CHANGELOG.md": f"## {version}\n".encode(),
    }


def loader_package():
    name = "BepInEx-BepInExPack"
    files = metadata(name, "5.4.2100")
    files.update({
        "BepInExPack/BepInEx/core/BepInEx.dll": blob("core", 40_000),
        "BepInExPack/BepInEx/core/0Harmony.dll": blob("harmony", 20_000),
        "BepInExPack/BepInEx/config/BepInEx.cfg": text("cfg", 40),
        "BepInExPack/winhttp.dll": blob("winhttp", 25_000),
        "BepInExPack/doorstop_config.ini": text("doorstop", 10),
        "BepInExPack/changelog.txt": text("changes", 5),
        "BepInExPack/README.md": b"not copied\n",
    })
    return Package(name, "5.4.2100", files, root_prefix="BepInExPack/")


def mod_package(owner, mod, version, size=30_000):
    name = f"{owner}-{mod}"
    files = metadata(name, version)
    files.update({
        f"plugins/{mod}/{mod}.dll": blob(name, size),
        f"plugins/{mod}/lang/pl.json": text(name + "pl", 8),
        "config/" + mod + ".cfg": text(name + "cfg", 12),
        f"plugins/{mod}/README.md": b"nested metadata, not copied\n",
    })
    return Package(name, version, files)


def sample_packages():
    return [
        loader_package(),
        mod_package("Zorro", "MoreUpgrades", "1.4.2"),
        mod_package("Kowal", "ZakladkiSklepu", "0.9.0", size=120_000),
        mod_package("Nyx", "ReviveAll", "2.0.1"),
    ]


def catalogue_json(packages, base_url, updated_at="2026-12-01T10:00:00Z"):
    """The catalogue document the mod server answers at /api/mods; each
    package is served at base_url + <FullName>.zip."""
    mods = []
    for p in packages:
        owner, _, short = p.full_name.partition("-")
        mods.append({
            "fullName": p.full_name,
            "name": short,
            "owner": owner,
            "version": p.version,
            "downloadUrl": base_url + p.full_name + ".zip",
            "description": f"{short} dla R.E.P.O.",
        })
    return json.dumps({"mods": mods, "updatedAt": updated_at}, ensure_ascii=False).encode()


APP_MANIFEST = (
    '"AppState"\n{{\n\t"appid"\t\t"3241660"\n\t"universe"\t\t"1"\n\t"name"\t\t"R.E.P.O."\n'
    '\t"StateFlags"\t\t"4"\n\t"installdir"\t\t"{installdir}"\n\t"SizeOnDisk"\t\t"1234567"\n}}\n'
)


def make_steam_root(steam_dir, game_folder_name="R.E.P.O.", manifest=False):
    """Lays out a Steam installation with the game in its own library.
    Returns the game folder's path. With manifest=True the game's folder
    has a name of its own and is found through appmanifest_3241660.acf."""
    common = os.path.join(steam_dir, "steamapps", "common")
    os.makedirs(common, exist_ok=True)
    with open(os.path.join(steam_dir, "steamapps", "libraryfolders.vdf"), "w", newline="\n") as f:
        f.write('"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"label"\t\t""\n\t\t"apps"\n\t\t{\n'
                '\t\t\t"228980"\t\t"0"\n\t\t}\n\t}\n}\n')
    if manifest:
        game_folder_name = "REPO Game"
        with open(os.path.join(steam_dir, "steamapps", "appmanifest_3241660.acf"), "w",
                  newline="\n") as f:
            f.write(APP_MANIFEST.format(installdir=game_folder_name))
    game = os.path.join(common, game_folder_name)
    os.makedirs(game, exist_ok=True)
    with open(os.path.join(game, "REPO.exe"), "wb") as f:
        f.write(blob("game", 1000))
    return game
