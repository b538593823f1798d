#!/usr/bin/env bash
# Installs what the build needs on a Debian machine, once: compilers, the
# MinGW-w64 cross compiler, Wine (32-bit), GoogleTest, Google Benchmark,
# the benchmark peers, and clang with its fuzzer run-time. Does nothing when everything is there.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in cmake g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev g++-mingw-w64-i686-posix \
           wine wine32:i386 libmimalloc-dev libfast-float-dev clang libclang-rt-14-dev; do
    have_pkg "$pkg" || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "setup: installing ${need[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
