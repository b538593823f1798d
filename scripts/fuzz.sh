#!/usr/bin/env bash
# Runs every libFuzzer target of fuzz/ for DURATION seconds each (default 60),
# all at once, each from its own corpus under build/fuzz-corpus/<name>, seeded
# from fuzz/corpus/<name>. Builds the linux-x64-fuzz preset first unless
# --no-build is given. Crashes are written to build/fuzz-artifacts/.
#
#   scripts/fuzz.sh            # 60 s per fuzzer
#   scripts/fuzz.sh 3600       # an hour per fuzzer
#   scripts/fuzz.sh 600 stream_fuzz allocator_fuzz
#
# Prints one line per fuzzer and ends with "fuzz: P passed, F failed"; the
# exit status is 0 only when every fuzzer ran its time without a finding.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build=1
duration=60
names=()
for arg in "$@"; do
    case "$arg" in
    --no-build) build=0 ;;
    ''|*[!0-9]*) names+=("$arg") ;;
    *) duration=$arg ;;
    esac
done

bin="$root/build/linux-x64-fuzz/bin"
logs="$root/build/fuzz-logs"
artifacts="$root/build/fuzz-artifacts"
mkdir -p "$logs" "$artifacts"

if [ $build -eq 1 ]; then
    { cmake --preset linux-x64-fuzz && cmake --build --preset linux-x64-fuzz -j"$(nproc)"; } \
        >"$logs/build.log" 2>&1 || { tail -30 "$logs/build.log"; echo "fuzz: 0 passed, 1 failed"; exit 1; }
fi

if [ ${#names[@]} -eq 0 ]; then
    for f in "$bin"/*_fuzz; do [ -x "$f" ] && names+=("$(basename "$f")"); done
fi
if [ ${#names[@]} -eq 0 ]; then
    echo "no fuzzers in $bin"; echo "fuzz: 0 passed, 1 failed"; exit 1
fi

# ASan and UBSan stop at the first finding; libFuzzer writes the input.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

pids=()
for name in "${names[@]}"; do
    corpus="$root/build/fuzz-corpus/$name"
    mkdir -p "$corpus"
    seeds="$root/fuzz/corpus/${name%_fuzz}"
    [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null
    "$bin/$name" -max_total_time="$duration" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$name-" "$corpus" >"$logs/$name.log" 2>&1 &
    pids+=($!)
done

passed=0
failed=0
for i in "${!names[@]}"; do
    name=${names[$i]}
    if wait "${pids[$i]}"; then
        runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$logs/$name.log" | grep -oE '[0-9]+$')
        echo "$name: ok, ${runs:-?} runs in ${duration} s"
        passed=$((passed + 1))
    else
        echo "$name: FAILED (log: build/fuzz-logs/$name.log)"
        grep -E 'ERROR|runtime error|SUMMARY|model|Test unit written' "$logs/$name.log" | head -8
        failed=$((failed + 1))
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
