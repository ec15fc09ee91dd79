#!/bin/sh
# Builds the Linux, sanitizer and Windows builds and runs every test of each:
# unit tests and end-to-end tests (the Windows ones under Wine). Exits 0 only
# when every build and every test passed.
set -u
cd "$(dirname "$0")/.."
jobs=${PAKWRIGHT_TEST_JOBS:-2}
failed=""
for preset in native sanitize windows; do
  echo "=== $preset: build"
  if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; then
    echo "=== $preset: test"
    ctest --preset "$preset" --parallel "$jobs" || failed="$failed $preset"
  else
    failed="$failed $preset(build)"
  fi
done
if [ -n "$failed" ]; then
  echo "FAILED:$failed"
  exit 1
fi
echo "All builds and tests passed."
