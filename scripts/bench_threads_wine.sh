#!/usr/bin/env bash
# The memory manager's threads table on both Windows builds under Wine: builds
# bench/win32/replace_threads.cpp in release mode for the Microsoft-ABI DLL
# (win32) and for MinGW (win32-mingw), each in a build folder of its own, and
# runs it. Arguments go to the program: steps per thread and round (default
# 200000), rounds (default 5), the most threads (default 16). Wine's own
# critical sections make the many-thread rows slow: `20000 3` takes about a
# minute per build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh tests
export WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1
for target in win32:msvc-i686 win32-mingw:mingw-i686; do
    name=${target%%:*}
    dir=build/$name-release
    cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/${target#*:}.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DDOCRT_BUILD_BENCH=ON -DBUILD_TESTING=OFF \
        -DDOCRT_BUILD_EXAMPLES=OFF >/dev/null
    cmake --build "$dir" -j"$(nproc)" --target replace_threads >/dev/null
    echo "== $name (Wine $(wine --version))"
    wine "$dir/bin/replace_threads.exe" "$@"
done
wineserver -k >/dev/null 2>&1 || true
