#!/usr/bin/env bash
# The large end-to-end copies of tests/large (frame buffers of 5 and 6.4 GB
# copied with Copy, a 6 GiB mapped file copied with CopyFrom) on Linux x86-64
# and in the 32-bit Windows build of the test suite under Wine (the
# win32-mingw preset), with DOCRT_LARGE=1, and one
# table row per run: size, peak memory added, fill time, copy time and
# throughput, the plain pread/pwrite (ReadFile/WriteFile) loop over the same
# two files, their ratio, and the progress events.
#
# Each run writes 10 to 13 GB into the temporary folder (checked first; a
# test without room skips with a message) and takes one to three minutes; the
# whole script about ten. Extra arguments go to every test binary (e.g.
# --gtest_filter='*Bilevel*').
#
# The tests come from the `large` label of the test command where it has one,
# otherwise from the test binary with a filter on the large suites.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export DOCRT_LARGE=1 GTEST_COLOR=no
log_dir="$root/build/bench-large"
mkdir -p "$log_dir"
status=0

build() { # preset
    cmake --preset "$1" >"$log_dir/$1.configure.log" 2>&1 &&
        cmake --build --preset "$1" -j8 >"$log_dir/$1.build.log" 2>&1 ||
        { tail -30 "$log_dir/$1.build.log"; return 1; }
}

# Runs the large tests of one build into `log`: through the test command's
# `large` label when it has one and no extra arguments were given, otherwise
# the command given.
run_large() { # preset log command...
    local preset=$1 log=$2; shift 2
    if [ "$extra" -eq 0 ] && ctest --test-dir "build/$preset" -N -L large 2>/dev/null |
        grep -qE 'Total Tests: [1-9]'; then
        ctest --test-dir "build/$preset" -L large -V >"$log" 2>&1
    else
        "$@" >"$log" 2>&1
    fi
}

rows() { # log
    sed -n 's/.*large-row: //p' "$1"
    grep -E '^\[  FAILED  \]|^\[  SKIPPED \]|Skipped|needs [0-9]+ GiB' "$1" | sort -u
}

echo "machine: $(uname -srm), $(nproc) cores, $(free -g | awk '/Mem:/ {print $2}') GiB RAM," \
     "$(df -h "${TMPDIR:-/tmp}" | awk 'NR==2 {print $4}') free in ${TMPDIR:-/tmp}"
echo
echo "| target | workload | size | peak memory added | fill | copy | pread/pwrite loop | ratio | progress |"
echo "|---|---|---|---|---|---|---|---|---|"

extra=$#
filter='--gtest_filter=*LargeCopy*'
if build linux-x64; then
    run_large linux-x64 "$log_dir/linux-x64.log" build/linux-x64/bin/docrt_tests "$filter" "$@" ||
        status=1
    rows "$log_dir/linux-x64.log"
else status=1; fi

if build win32-mingw; then
    export WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    [ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1
    # The Windows test binary is one CTest test: it is run directly, with the
    # filter on the large suites.
    wine build/win32-mingw/bin/docrt_tests.exe "$filter" "$@" >"$log_dir/win32.log" 2>&1 || status=1
    rows "$log_dir/win32.log"
else status=1; fi

echo
echo "logs: $log_dir"
exit $status
