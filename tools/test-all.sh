#!/bin/sh
# Builds the Linux, sanitizer and Windows builds and runs every test of each:
# unit tests and end-to-end tests (the Windows ones under Wine); then builds
# the fuzz targets and fuzzes each for PAKWRIGHT_FUZZ_SECONDS (default 30).
# Exits 0 only when every build and every test passed.
#
# PAKWRIGHT_TEST_JOBS sets how many tests run at once (default 2).
# PAKWRIGHT_TEST_PORT_BASE moves the loopback test ports (default: the
# presets' 47443, 47444, 47445) when something else already uses them.
set -u
cd "$(dirname "$0")/.."
jobs=${PAKWRIGHT_TEST_JOBS:-2}
failed=""
offset=0
for preset in native sanitize windows; do
  port_option=""
  if [ -n "${PAKWRIGHT_TEST_PORT_BASE:-}" ]; then
    port_option="-DPAKWRIGHT_TEST_PORT=$((PAKWRIGHT_TEST_PORT_BASE + offset))"
  fi
  offset=$((offset + 1))
  echo "=== $preset: build"
  # shellcheck disable=SC2086  # the option is one word or none
  if cmake --preset "$preset" $port_option >/dev/null && cmake --build --preset "$preset"; then
    echo "=== $preset: test"
    ctest --preset "$preset" --parallel "$jobs" || failed="$failed $preset"
  else
    failed="$failed $preset(build)"
  fi
done
echo "=== fuzz: build"
if cmake --preset fuzz -DPAKWRIGHT_FUZZ_SECONDS="${PAKWRIGHT_FUZZ_SECONDS:-30}" >/dev/null &&
  cmake --build --preset fuzz; then
  echo "=== fuzz: run"
  ctest --preset fuzz --parallel "$jobs" || failed="$failed fuzz"
else
  failed="$failed fuzz(build)"
fi
if [ -n "$failed" ]; then
  echo "FAILED:$failed"
  exit 1
fi
echo "All builds and tests passed."
