#!/usr/bin/env bash
# Builds the wizard (and its tests) for one architecture: x86_64 (default) or i686.
# Further arguments go to the build, e.g. `--target BiosUpgrade` to build only the program.
set -euo pipefail
cd "$(dirname "$0")/.."
arch="${1:-x86_64}"
shift || true
tests=ON
[ "$arch" = i686 ] && tests=OFF
cmake -S . -B "build/$arch" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DBIOS_BUILD_TESTS=$tests >/dev/null
cmake --build "build/$arch" -j"$(nproc)" "$@"
