#!/bin/bash
# Runs the whole benchmark; see bench/README.md. Arguments go to bench.py
# (--rounds N, --mem-rounds N, --port P, --skip speed|memory|exe, --serve).
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/bench.py" "$@"
