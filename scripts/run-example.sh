#!/usr/bin/env bash
# Builds the library and runs the example host program, bmp_invert: with no
# arguments it writes docrt-sample.bmp and docrt-sample-inverted.bmp into the
# folder it is run from.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset linux-x64 >/dev/null
cmake --build --preset linux-x64 -j"$(nproc)" --target bmp_invert >/dev/null
exec build/linux-x64/bin/bmp_invert "$@"
