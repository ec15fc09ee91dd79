#!/bin/bash
# Runs the whole benchmark; see bench/README.md. Arguments go to bench.py
# (--rounds N, --mem-rounds N, --port P, --skip speed|memory|exe, --serve,
# --link [--rtt MS,MS --mbit N --at-once N,N], --limited [--allow N
# --slow-rounds N], --before COMMIT).
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/bench.py" "$@"
