#!/bin/sh
# Installs everything the build and the tests need on Debian 12, as root
# (through sudo when started by another user).
set -eu
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
# The MinGW-w64 cross compiler with posix threads (std::thread, std::mutex),
# zlib for it, and Wine to run the Windows build's tests; no wine32 needed.
# locales: the source of pl_PL.UTF-8, which the Wine tests of a Polish
# system compile for themselves. osslsigncode: signing the Windows programs
# when the admin gives a certificate, and the test of a signed build.
apt-get install -y --no-install-recommends \
  cmake ninja-build g++ libgtest-dev zlib1g-dev libcurl4-openssl-dev \
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 \
  zip p7zip-full openssl ca-certificates python3 file locales osslsigncode
# The fuzz targets: clang 16 with libFuzzer and the sanitizers' runtimes, and
# libc++ 16, whose <expected> clang 16 compiles (libstdc++ 12's it does not).
apt-get install -y --no-install-recommends \
  clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
