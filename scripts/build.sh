#!/usr/bin/env bash
# Configures and builds the wizard for one architecture: x86_64 (default, with its tests) or i686,
# in build/ARCH. The one place a build is configured:
#   --into DIR      builds in DIR instead (release.sh: a build without tests or tools)
#   -DNAME=VALUE    a further setting of the build, after the architecture's own
# Further arguments go to the build, e.g. `--target BiosUpgrade` to build only the program.
set -euo pipefail
cd "$(dirname "$0")/.."
arch="${1:-x86_64}"
shift || true
dir="build/$arch"
settings=(-DBIOS_BUILD_TESTS=ON)
[ "$arch" = i686 ] && settings=(-DBIOS_BUILD_TESTS=OFF)
while [ $# -gt 0 ]; do
  case $1 in
    --into) dir=$2; shift 2 ;;
    -D*) settings+=("$1"); shift ;;
    *) break ;;
  esac
done
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" -DCMAKE_BUILD_TYPE=Release "${settings[@]}" \
      >/dev/null
cmake --build "$dir" -j"$(nproc)" "$@"
