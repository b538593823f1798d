#!/usr/bin/env bash
# Builds the library and runs the example host program, bmp_invert: with no
# arguments it writes docrt-sample.bmp and docrt-sample-inverted.bmp into the
# folder it is run from. Installs only what that build needs (a C++ compiler
# and CMake) and builds in build/example, without the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh example
cmake -S . -B build/example -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/example -j"$(nproc)" --target bmp_invert >/dev/null
exec build/example/bin/bmp_invert "$@"
