#!/usr/bin/env bash
# Installs, once, what a command of this repository needs on a Debian
# machine, and nothing more:
#   setup.sh example   the Linux build of the library and its examples
#   setup.sh tests     (the default) the whole test suite: GoogleTest, the
#                      MinGW-w64 cross compilers and Wine (32-bit and 64-bit)
#                      for the GoogleTest suite under Wine, clang with lld,
#                      libc++'s headers and Wine's development files for both
#                      architectures (the Windows SDK of the Microsoft-ABI
#                      DLLs; the headers are shared, the import libraries
#                      differ), clang's fuzzer run-time, clang-format and
#                      clang-tidy, ImageMagick and Pillow (the example's
#                      outputs are opened with both)
#   setup.sh bench     the benchmarks and their peer libraries
# Does nothing when everything is there. Run as root, or with sudo at hand.
set -euo pipefail

profile=${1:-tests}
case "$profile" in
example) packages=(cmake g++ make) ;;
tests) packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev g++-mingw-w64-i686-posix
                 g++-mingw-w64-x86-64-posix wine wine32:i386 wine64 clang lld-14 llvm-14
                 libc++-14-dev libwine-dev:i386 libwine-dev libclang-rt-14-dev python3
                 clang-format-14 clang-tidy-14 imagemagick python3-pil) ;;
bench) packages=(cmake g++ make pkg-config libbenchmark-dev libmimalloc-dev libfast-float-dev
                 imagemagick time) ;;
*) echo "setup: unknown profile '$profile' (example, tests or bench)" >&2; exit 2 ;;
esac

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in "${packages[@]}"; do
    have_pkg "$pkg" || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "setup: installing ${need[*]}"
if printf '%s\n' "${need[@]}" | grep -q ':i386$' &&
   ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
