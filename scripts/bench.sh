#!/usr/bin/env bash
# Builds the benchmarks in release mode, runs every bench/*_bench program
# (5 repetitions each; the table shows medians, and how far docrt's best run
# lies from its median) and prints one table of docrt against its peers. The
# table is also left in build/bench/table.md. Extra arguments go to every
# benchmark program (e.g. --benchmark_filter=copy).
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
python3 tools/bench_report.py --markdown "$out/table.md" "$out"/*.json
bash scripts/bench_bmp_invert.sh # the example host against ImageMagick (docs/performance.md, "bmp_invert")
