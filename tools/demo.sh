#!/usr/bin/env bash
# Builds the installer for a local demo mod server and runs it against that
# server and a sample Steam library, all on this machine (no internet).
set -euo pipefail
cd "$(dirname "$0")/.."
port=${DEMO_PORT:-8443}
cmake --preset native -B build/demo -DMOD_SERVER_HOST="localhost:$port" -DPAKWRIGHT_TESTS=OFF >/dev/null
cmake --build build/demo --target pakwright
/usr/bin/python3 tools/demo.py build/demo/pakwright "$port" build/demo-run
