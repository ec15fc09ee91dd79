#!/bin/bash
# The work floor: every archive fetched by one curl process over one
# connection, then every archive unpacked by one Python process; no copy.
#   floor_side.sh PACKAGES OUT_DIR CA_FILE [CURL_OPTION...]
# Further arguments go to curl (--parallel --parallel-max 8: several
# connections at once).
set -euo pipefail
packages=$1 out=$2 ca=$3
args=() i=0
while IFS=$'\t' read -r _ _ url; do
  args+=(-o "$out/$i.zip" "$url")
  i=$((i + 1))
done <"$packages"
curl -sS --fail --cacert "$ca" "${@:4}" "${args[@]}"
exec /usr/bin/python3 -c '
import os, sys, zipfile
out, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    with zipfile.ZipFile(os.path.join(out, f"{i}.zip")) as z:
        z.extractall(os.path.join(out, str(i)))
' "$out" "$i"
