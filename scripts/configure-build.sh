#!/usr/bin/env bash
# Sets up the machine (scripts/bootstrap.sh), builds the dependencies into the cache and
# builds the program and its tests into ${TAVO_BUILD_DIR:-build}.
#   BUILD_TYPE=Release|Debug (default Release)
#   TAVO_BUILD_TARGETS="TavoInstaller ..." builds only these targets (default: everything)
# Arguments go to cmake's configuration, e.g. -DTAVO_SIGNING_KEYS=<hex> for a keyed build.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${TAVO_BUILD_DIR:-$ROOT/build}
if [ "$(id -u)" = 0 ]; then "$ROOT/scripts/bootstrap.sh"; fi
PREFIX=$("$ROOT/scripts/build-deps.sh" | tail -1)
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
  -DTAVO_DEPS_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" "$@" >/dev/null
read -r -a targets <<<"${TAVO_BUILD_TARGETS:-}"
cmake --build "$BUILD" -j"$(nproc)" ${targets[@]+--target "${targets[@]}"}
