#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

The seeds are committed; run this again only to change them. Each seed is a
small, valid (or nearly valid) input of the shape the target reads, so the
fuzzer starts inside the formats instead of finding them byte by byte.
"""

import gzip
import io
import os
import shutil
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def catalogue():
    # The first byte picks the read size; the rest is the document.
    docs = {
        "full": '{"mods":[{"fullName":"BepInEx-BepInExPack","name":"BepInExPack",'
                '"owner":"BepInEx","version":"5.4.2100","downloadUrl":'
                '"https://example.com/p.zip","description":"Mod loader"},'
                '{"FULLNAME":"Owner-Mod","version":null,"extra":[1,{"a":true}]}],'
                '"updatedAt":"2026-12-01T12:00:00Z"}',
        "null": "null",
        "escapes": '{"mods":[{"fullName":"\\u017c\\ud83d\\ude00\\ud800 \\"q\\" \\\\ \\/"}]}',
        "type-error": '{"mods":[{"version":1.5e3}],"updatedAt":false}',
        "blanks": '{ "mods" : [ \n\t{ "fullName" : "a" } , null ] }   trailing',
        "cut": '{"mods":[{"fullName":"a"',
    }
    for i, (name, doc) in enumerate(docs.items()):
        write("catalogue_fuzz", name, bytes([i * 3]) + doc.encode("utf-8"))


def zip_bytes(build):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        build(z)
    return buffer.getvalue()


def add(z, name, data, method=zipfile.ZIP_DEFLATED, mode=None):
    info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
    info.compress_type = method
    if mode is not None:
        info.external_attr = mode << 16
        info.create_system = 3
    z.writestr(info, data)


def archives():
    write("zip_fuzz", "mod", zip_bytes(lambda z: (
        add(z, "plugins/Mod/Mod.dll", b"MZ" + bytes(200)),
        add(z, "config/", b"", zipfile.ZIP_STORED, 0o40755),
        add(z, "README.md", b"# readme\n" * 20, zipfile.ZIP_STORED),
        add(z, "ro.txt", b"read only", mode=0o100444))))
    write("zip_fuzz", "hostile-names", zip_bytes(lambda z: [
        add(z, name, b"x", zipfile.ZIP_STORED)
        for name in ("../evil.dll", "..\\evil.dll", "a/../../evil.dll", "/abs.dll", "C:x.dll",
                     "con.txt", "a:b", "name.", "ok/./x.dll", "../extract/in.dll")]))
    write("zip_fuzz", "link", zip_bytes(lambda z: add(z, "link", b"../../target",
                                                        zipfile.ZIP_STORED, 0o120777)))

    def streamed(z):
        info = zipfile.ZipInfo("streamed.bin", date_time=(2026, 1, 1, 0, 0, 0))
        with z.open(info, "w", force_zip64=True) as f:
            f.write(bytes(range(256)) * 8)
    write("zip_fuzz", "zip64-streamed", zip_bytes(streamed))
    plain = zip_bytes(lambda z: add(z, "a.txt", b"first " * 30))
    write("zip_fuzz", "prefixed", b"MZ stub" + bytes(40) + plain)
    write("zip_fuzz", "empty", zip_bytes(lambda z: None))


def gzip_bytes(data):
    return gzip.compress(data, mtime=0)


def gzips():
    text = b'{"mods":[{"fullName":"a","version":"1"}]}' * 10
    write("gzip_fuzz", "one", b"\x05" + gzip_bytes(text))
    write("gzip_fuzz", "two-members", b"\x11" + gzip_bytes(b"abc") + gzip_bytes(text))
    write("gzip_fuzz", "empty-body", b"\x00")
    write("gzip_fuzz", "cut", b"\x03" + gzip_bytes(text)[:-6])
    named = io.BytesIO()
    with gzip.GzipFile(filename="catalogue.json", mode="wb", fileobj=named, mtime=0) as f:
        f.write(text)
    write("gzip_fuzz", "with-name", b"\x1e" + named.getvalue())


def steam():
    write("steam_fuzz", "reg",
          "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Valve\\Steam\r\n"
          "    InstallPath    REG_SZ    C:\\Program Files (x86)\\Steam\r\n\r\n")
    write("steam_fuzz", "libraryfolders",
          '"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"C:\\\\Program Files (x86)\\\\Steam"\n'
          '\t\t"apps"\n\t\t{\n\t\t\t"3241660"\t\t"12345"\n\t\t}\n\t}\n'
          '\t"1"\n\t{\n\t\t"path"\t\t"D:\\\\SteamLibrary"\n\t}\n}\n')
    write("steam_fuzz", "appmanifest",
          '"AppState"\n{\n\t"appid"\t\t"3241660"\n\t"name"\t\t"R.E.P.O."\n'
          '\t"installdir"\t\t"R.E.P.O."\n}\n')
    write("steam_fuzz", "name", "appmanifest_3241660.acf")


def urls():
    for i, url in enumerate([
            "https://user:p%40ss@mods.example.com:8443/api/mods?x=1&y=%20#frag",
            "http://[::1]:80/a/./b/../c",
            "//host/path?q",
            "../relative/path?q#f",
            "HTTP://Example.COM",
            "mailto:someone@example.com",
            "https://ex\u0105mple.pl/\u017c\u00f3\u0142w",
            # Once parsed with the host "user:p", which formatted back does not parse.
            "https://user:p://[::/./2]",
    ]):
        write("url_fuzz", "url%d" % i, url)


def main():
    shutil.rmtree(os.path.join(HERE, "corpus"), ignore_errors=True)
    catalogue()
    archives()
    gzips()
    steam()
    urls()


if __name__ == "__main__":
    main()
