#!/usr/bin/env bash
# The whole test suite on both targets: installs what is missing, checks the
# formatting (clang-format), builds Linux x86-64 (plain, ASan + UBSan, TSan
# for the concurrency tests) and Windows i686 (two builds), runs clang-tidy over the
# library's sources, runs every test through CTest (each GoogleTest case on
# its own natively, the Windows binary under Wine as one process), runs each
# libFuzzer target for a short time (clang, ASan + UBSan; scripts/fuzz.sh
# DURATION runs them longer), checks the installed package with a consumer
# project on both systems, and ends with one summary line. The Windows steps,
# for 32-bit (i686) and 64-bit (x86-64) Windows alike: win32-mingw and
# win64-mingw (MinGW g++) carry the GoogleTest suite under Wine; win32 and
# win64 are docrt.dll in the Microsoft C++ ABI as hosts load it, checked by
# their export tables and host programs; the host conformance program and
# bmp_invert must give the same results on every target.
# DOCRT_FUZZ_SECONDS sets the time per fuzzer (default 10, 0 skips them);
# DOCRT_VALGRIND=1 adds a valgrind memcheck run of the native test binary
# (about two minutes more).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
export GTEST_COLOR=no

bash scripts/setup.sh || { echo "setup failed"; exit 1; }

passed=0
failed=0
status=0
log_dir="$root/build/test-logs"
mkdir -p "$log_dir"

step() { printf '\n== %s\n' "$*"; }

build() { # preset
    cmake --preset "$1" >"$log_dir/$1.configure.log" 2>&1 || { cat "$log_dir/$1.configure.log"; return 1; }
    cmake --build --preset "$1" -j"$jobs" >"$log_dir/$1.build.log" 2>&1 || { grep -E 'error|Error' -A3 "$log_dir/$1.build.log" | head -60; return 1; }
}

# Runs one GoogleTest binary as a whole and adds its counts to the totals.
run_gtest() { # name command...
    local name=$1; shift
    local log="$log_dir/$name.log"
    "$@" >"$log" 2>&1
    local rc=$?
    local p f
    p=$(grep -E '^\[  PASSED  \] [0-9]+ test' "$log" | grep -oE '[0-9]+' | head -1)
    f=$(grep -E '^\[  FAILED  \] [0-9]+ test' "$log" | grep -oE '[0-9]+' | head -1)
    p=${p:-0}; f=${f:-0}
    if [ $rc -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
    passed=$((passed + p)); failed=$((failed + f))
    if [ $rc -ne 0 ]; then
        status=1
        grep -E '^\[  FAILED  \]|Failure|ERROR|error:|runtime error|Sanitizer' "$log" | head -40
        tail -5 "$log"
    fi
    echo "$name: $p passed, $f failed"
}

# Runs the CTest tests of a preset (further ctest options after it, e.g.
# -L stress) and adds them to the totals. Natively each GoogleTest case is a
# test of its own; with --cases (Windows and ASan, where the test binary runs
# as one test) a test that is a GoogleTest binary counts its cases, as
# GoogleTest's own summary gives them, and any other test counts as one.
run_ctest() { # name preset [--cases] [ctest options...]
    local name=$1 preset=$2; shift 2
    local cases=0
    if [ "${1:-}" = --cases ]; then cases=1; shift; fi
    local log="$log_dir/$name.log"
    local verbose=()
    [ $cases -eq 1 ] && verbose=(-V)
    ctest --preset "$preset" -j"$jobs" --timeout 600 "${verbose[@]}" "$@" >"$log" 2>&1
    local rc=$?
    local p f total
    total=$(grep -oE 'tests failed out of [0-9]+' "$log" | grep -oE '[0-9]+$' | tail -1)
    f=$(grep -oE '[0-9]+ tests failed out of' "$log" | grep -oE '^[0-9]+' | tail -1)
    total=${total:-0}; f=${f:-0}
    p=$((total - f))
    if [ $cases -eq 1 ]; then
        read -r p f < <(awk '
            match($0, /Test +#[0-9]+: /) {
                n = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", n)
                ok[n] = ($0 ~ / Passed +[0-9.]+ sec$/)
            }
            match($0, /^[0-9]+: \[  (PASSED|FAILED)  \] [0-9]+ test/) {
                split(substr($0, 1, RLENGTH), w, /[^0-9A-Z]+/)
                if (w[2] == "PASSED") gp[w[1]] = w[3]; else gf[w[1]] = w[3]
            }
            END {
                for (n in ok) {
                    if (ok[n]) p += (n in gp) ? gp[n] : 1
                    else { p += gp[n]; f += (gf[n] > 0) ? gf[n] : 1 }
                }
                print p + 0, f + 0
            }' "$log")
    fi
    if [ $rc -ne 0 ] || [ "$total" -eq 0 ]; then
        status=1
        [ "$f" -eq 0 ] && f=1
        grep -E '\[  FAILED  \]|Failure$|ERROR|error:|runtime error|Sanitizer|No tests were found' "$log" | head -40
        sed -n '/The following tests FAILED/,$p' "$log" | head -20
    fi
    passed=$((passed + p)); failed=$((failed + f))
    echo "$name: $p passed, $f failed"
}

# One check that passes or fails as a whole.
run_check() { # name command...
    local name=$1; shift
    if "$@" >"$log_dir/$name.log" 2>&1; then
        passed=$((passed + 1)); echo "$name: 1 passed, 0 failed"
    else
        head -60 "$log_dir/$name.log"
        status=1; failed=$((failed + 1)); echo "$name: 0 passed, 1 failed"
    fi
}

# The project's own C++ sources, as scripts/format.sh formats them.
format() { bash scripts/format.sh --check; }
step "clang-format"
run_check format format

step "linux-x64"
if build linux-x64; then
    run_ctest linux-x64 linux-x64
else status=1; failed=$((failed + 1)); fi

# clang-tidy over the library's sources (.clang-tidy) with the compile
# commands of linux-x64, less the GCC-only options clang does not know.
tidy() {
    mkdir -p build/tidy
    sed -e 's/ -fno-gnu-unique//g' build/linux-x64/compile_commands.json >build/tidy/compile_commands.json
    find platform probe memory errors progress text streams framebuffer startup -name '*.cpp' \
        -not -path 'platform/win32/*' | sort |
        xargs -P"$jobs" -n1 clang-tidy-14 -p build/tidy --quiet
}
step "clang-tidy"
if [ -f build/linux-x64/compile_commands.json ]; then
    run_check clang-tidy tidy
else status=1; failed=$((failed + 1)); fi

if [ "${DOCRT_VALGRIND:-0}" = 1 ] && [ -x build/linux-x64/bin/docrt_tests ]; then
    step "linux-x64 under valgrind memcheck"
    run_gtest linux-x64-valgrind valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
        --suppressions=scripts/valgrind.supp \
        --errors-for-leak-kinds=definite build/linux-x64/bin/docrt_tests
fi

step "linux-x64-asan (ASan + UBSan)"
if build linux-x64-asan; then
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest linux-x64-asan linux-x64-asan --cases
else status=1; failed=$((failed + 1)); fi

step "linux-x64-tsan (concurrency tests)"
if build linux-x64-tsan; then
    TSAN_OPTIONS=halt_on_error=1 run_ctest linux-x64-tsan linux-x64-tsan -L stress
else status=1; failed=$((failed + 1)); fi

# Wine, once for every Windows build: its own prefix in the build tree, a
# 64-bit one that runs the 32-bit programs too (a prefix made before wine64
# was installed is 32-bit only and is made again).
export WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine_ready() {
    if [ -f "$WINEPREFIX/system.reg" ] && ! grep -q '^#arch=win64' "$WINEPREFIX/system.reg"; then
        rm -rf "$WINEPREFIX"
    fi
    [ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1
}

step "win32-mingw (the GoogleTest suite under Wine)"
if build win32-mingw; then
    wine_ready
    run_ctest win32-mingw win32-mingw --cases
else status=1; failed=$((failed + 1)); fi

step "win64-mingw (the GoogleTest suite under 64-bit Wine)"
if build win64-mingw; then
    wine_ready
    run_ctest win64-mingw win64-mingw --cases
else status=1; failed=$((failed + 1)); fi

# The DLL hosts load: its export table against the reviewed list, the host
# programs (load and unload, the unsigned short aliases, the conformance
# program in both wchar_t settings) under Wine.
step "win32 (Microsoft-ABI docrt.dll, host programs under Wine)"
if build win32; then
    wine_ready
    run_ctest win32 win32
else status=1; failed=$((failed + 1)); fi

step "win64 (Microsoft-ABI docrt.dll for x64, host programs under 64-bit Wine)"
if build win64; then
    wine_ready
    run_ctest win64 win64
else status=1; failed=$((failed + 1)); fi

# The host conformance program of every build: each must pass its own
# checks, and their transcripts must be identical.
step "host conformance (transcripts of Linux, ASan + UBSan, MinGW and the Microsoft ABI, 32 and 64 bits, in every host build)"
host_transcripts=()
host_ok=1
run_host() { # name command...
    local name=$1; shift
    if ! "$@" >"$log_dir/host-$name.txt" 2>"$log_dir/host-$name.err"; then
        host_ok=0
        tail -5 "$log_dir/host-$name.err"
    fi
    host_transcripts+=("$log_dir/host-$name.txt")
    grep -E '^FAILED|^host: ' "$log_dir/host-$name.txt" | sed "s/^/$name: /"
}
if [ -x build/linux-x64/bin/docrt_host ] && [ -f build/win32-mingw/bin/docrt_host.exe ] &&
   [ -f build/win32/bin/docrt_host.exe ] && [ -f build/win32/bin/docrt_host_ushort.exe ] &&
   [ -f build/win64-mingw/bin/docrt_host.exe ] && [ -f build/win64/bin/docrt_host.exe ]; then
    run_host linux build/linux-x64/bin/docrt_host
    if [ -x build/linux-x64-asan/bin/docrt_host ]; then
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            run_host linux-asan build/linux-x64-asan/bin/docrt_host
    fi
    run_host mingw wine build/win32-mingw/bin/docrt_host.exe
    run_host mingw64 wine build/win64-mingw/bin/docrt_host.exe
    run_host msabi wine build/win32/bin/docrt_host.exe
    run_host msabi64 wine build/win64/bin/docrt_host.exe
    # The Microsoft-ABI host in every host build: wchar_t as unsigned short,
    # other packing, other default conventions, other <windows.h> orders.
    for bits in 32 64; do
        for host in build/win$bits/bin/docrt_host_*.exe; do
            name=$(basename "$host" .exe)
            run_host "msabi$bits-${name#docrt_host_}" wine "$host"
        done
    done
    tests/host/compare_transcripts.sh "${host_transcripts[@]}" || host_ok=0
else
    echo "docrt_host was not built for every target"; host_ok=0
fi
if [ $host_ok -eq 1 ]; then
    passed=$((passed + 1)); echo "host: 1 passed, 0 failed"
else
    status=1; failed=$((failed + 1)); echo "host: 0 passed, 1 failed"
fi

# The example host program: the same images from the Linux build and both
# Windows builds.
step "bmp_invert on every target (identical images)"
if [ -x build/linux-x64/bin/bmp_invert ] && [ -f build/win32/bin/bmp_invert.exe ] &&
   [ -f build/win32-mingw/bin/bmp_invert.exe ] && [ -f build/win64/bin/bmp_invert.exe ] &&
   [ -f build/win64-mingw/bin/bmp_invert.exe ]; then
    run_check bmp_invert tests/examples/compare_bmp_invert.sh "$root/build/linux-x64/bin/bmp_invert" \
        "wine $root/build/win32/bin/bmp_invert.exe" "wine $root/build/win32-mingw/bin/bmp_invert.exe" \
        "wine $root/build/win64/bin/bmp_invert.exe" "wine $root/build/win64-mingw/bin/bmp_invert.exe"
else
    echo "bmp_invert was not built for every target"; status=1; failed=$((failed + 1))
fi
wineserver -k >/dev/null 2>&1 || true

fuzz_seconds=${DOCRT_FUZZ_SECONDS:-10}
if [ "$fuzz_seconds" -gt 0 ]; then
    step "fuzzers (libFuzzer, ${fuzz_seconds} s each)"
    if build linux-x64-fuzz; then
        bash scripts/fuzz.sh --no-build "$fuzz_seconds" >"$log_dir/fuzz.log" 2>&1
        [ $? -eq 0 ] || status=1
        grep -vE '^fuzz: ' "$log_dir/fuzz.log"
        p=$(grep -E '^fuzz: ' "$log_dir/fuzz.log" | grep -oE '[0-9]+ passed' | grep -oE '[0-9]+')
        f=$(grep -E '^fuzz: ' "$log_dir/fuzz.log" | grep -oE '[0-9]+ failed' | grep -oE '[0-9]+')
        p=${p:-0}; f=${f:-1}
        passed=$((passed + p)); failed=$((failed + f))
        echo "fuzz: $p passed, $f failed"
    else status=1; failed=$((failed + 1)); fi
fi

step "installed package (find_package and pkg-config; find_package with docrt.lib)"
prefix="$root/build/install-prefix"
rm -rf "$prefix" build/consumer
if cmake --install build/linux-x64 --prefix "$prefix" >"$log_dir/install.log" 2>&1 &&
   cmake -S tests/install -B build/consumer -DCMAKE_PREFIX_PATH="$prefix" >"$log_dir/consumer.log" 2>&1 &&
   cmake --build build/consumer >>"$log_dir/consumer.log" 2>&1 &&
   LD_LIBRARY_PATH="$prefix/lib" build/consumer/docrt_consumer >>"$log_dir/consumer.log" 2>&1 &&
   PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --exists docrt &&
   test -f "$prefix/share/doc/docrt/streams.md"; then
    passed=$((passed + 1)); echo "install: 1 passed, 0 failed"
else
    cat "$log_dir/install.log" "$log_dir/consumer.log" | tail -30
    failed=$((failed + 1)); status=1; echo "install: 0 passed, 1 failed"
fi
# A Windows host of the installed package, 32-bit and 64-bit: the imported
# target's docrt.lib.
for bits in 32 64; do
    [ $bits = 32 ] && toolchain=msvc-i686 || toolchain=msvc-x86_64
    win_prefix="$root/build/install-prefix-win$bits"
    consumer="build/consumer-win$bits"
    rm -rf "$win_prefix" "$consumer"
    if [ -f build/win$bits/bin/docrt.dll ] &&
       cmake --install build/win$bits --prefix "$win_prefix" >"$log_dir/install-win$bits.log" 2>&1 &&
       cmake -S tests/install -B "$consumer" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain.cmake" \
           -DCMAKE_PREFIX_PATH="$win_prefix" -DDOCRT_PROGRAM_ENTRY="$root/cmake/msabi_program_entry.cpp" \
           >"$log_dir/consumer-win$bits.log" 2>&1 &&
       cmake --build "$consumer" >>"$log_dir/consumer-win$bits.log" 2>&1 &&
       cp "$win_prefix/bin/docrt.dll" "$consumer/" &&
       wine "$consumer/docrt_consumer.exe" >>"$log_dir/consumer-win$bits.log" 2>&1; then
        passed=$((passed + 1)); echo "install-win$bits: 1 passed, 0 failed"
    else
        tail -30 "$log_dir/install-win$bits.log" "$log_dir/consumer-win$bits.log"
        failed=$((failed + 1)); status=1; echo "install-win$bits: 0 passed, 1 failed"
    fi
done
wineserver -k >/dev/null 2>&1 || true

echo
echo "tests: $passed passed, $failed failed"
exit $status
