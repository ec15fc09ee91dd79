#!/bin/bash
# The comparison side: the installer's work done per package with common
# tools, one process per step, as an admin would script it.
#   script_side.sh PACKAGES GAME_DIR CA_FILE
# PACKAGES holds one "kind<TAB>full name<TAB>url" line per package, kind
# being "loader" or "mod", in install order. Temporary folders go to $TMPDIR.
set -euo pipefail
packages=$1 game=$2 ca=$3

unpack() {  # url temp-dir archive-name
  curl -sS --fail --cacert "$ca" -o "$2/$3" "$1"
  unzip -q "$2/$3" -d "$2/extract"
  find "$2/extract" -type f \( -name icon.png -o -name manifest.json -o -name README.md \
    -o -name CHANGELOG.md \) -delete
}

while IFS=$'\t' read -r kind name url; do
  t=$(mktemp -d "${TMPDIR:-/tmp}/script-XXXXXX")
  if [ "$kind" = loader ]; then
    unpack "$url" "$t" bepinex.zip
    root=$t/extract
    for d in "$t"/extract/*/; do
      if [ -d "$d/BepInEx" ]; then root=$d; break; fi
    done
    cp -r "$root/." "$game/"
  else
    unpack "$url" "$t" mod.zip
    plugin=$game/BepInEx/plugins/$name
    rm -rf "$plugin"
    mkdir -p "$plugin"
    cp -r "$t/extract/." "$plugin/"
  fi
  rm -rf "$t"
done <"$packages"
