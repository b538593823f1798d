#!/usr/bin/env bash
# Builds the library and runs the example host program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset linux-x64 >/dev/null
cmake --build --preset linux-x64 -j"$(nproc)" --target alloc_tour >/dev/null
exec build/linux-x64/bin/alloc_tour "$@"
