#!/usr/bin/env bash
# Builds the benchmarks in release mode, runs every bench/*_bench program
# (5 repetitions each; the table shows medians, and how far docrt's best run
# lies from its median), and the memory manager's threads table once more on
# four cores (taskset -c 0-3), and prints one table of docrt against its
# peers. The table is also left in build/bench/table.md. Extra arguments go
# to every benchmark program (e.g. --benchmark_filter=copy).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh bench
cmake --preset linux-x64-release >/dev/null
cmake --build --preset linux-x64-release -j"$(nproc)" >/dev/null
out=build/bench
mkdir -p "$out"
rm -f "$out"/*.json
for bin in build/linux-x64-release/bin/*_bench; do
    name=$(basename "$bin")
    echo "running $name" >&2
    "$bin" --benchmark_repetitions=5 --benchmark_min_time=0.1 --benchmark_format=json --benchmark_out="$out/$name.json" \
        --benchmark_out_format=json "$@" >/dev/null || echo "  ($name: no result)" >&2
done
# The threads table once more on four cores, sixteen threads among them:
# docrt's rows only, named zalloc_replace_threads_4cores.
if command -v taskset >/dev/null && [ "$(nproc)" -ge 4 ]; then
    echo "running memory_bench threads table on cores 0-3" >&2
    taskset -c 0-3 build/linux-x64-release/bin/memory_bench --benchmark_repetitions=5 \
        --benchmark_min_time=0.1 "$@" --benchmark_filter='^zalloc_replace_threads/docrt/(mixed|64)/' \
        --benchmark_format=json --benchmark_out="$out/memory_bench_4cores.json.tmp" \
        --benchmark_out_format=json >/dev/null &&
        sed 's|zalloc_replace_threads/|zalloc_replace_threads_4cores/|' \
            "$out/memory_bench_4cores.json.tmp" >"$out/memory_bench_4cores.json"
    rm -f "$out/memory_bench_4cores.json.tmp"
fi
python3 tools/bench_report.py --markdown "$out/table.md" "$out"/*.json
bash scripts/bench_bmp_invert.sh # the example host against ImageMagick (docs/performance.md, "bmp_invert")
