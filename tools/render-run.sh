#!/usr/bin/env bash
# Renders docs/run.svg, the README's picture: builds the installer for a
# local demo mod server and runs it on a terminal against that server.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${DEMO_PORT:-8443}
cmake --preset native -B build/demo -DMOD_SERVER_HOST="localhost:$port" -DPAKWRIGHT_TESTS=OFF >/dev/null
cmake --build build/demo --target pakwright
/usr/bin/python3 tools/render_run.py build/demo/pakwright "$port" docs/run.svg
