#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite under Wine in a fresh prefix
# inside a virtual X display. Extra arguments go to ctest (e.g. -R Manifest).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${TAVO_BUILD_DIR:-$ROOT/build}
"$ROOT/scripts/configure-build.sh"

RUN_DIR=$(mktemp -d /tmp/tavo-test-run.XXXXXX)
cleanup() { tavo_wine_stop; rm -rf "$RUN_DIR"; }
source "$ROOT/scripts/wine-env.sh"
trap cleanup EXIT

# Everything that may open a window runs inside one virtual display, wineserver included.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -e
  source "$1/scripts/wine-env.sh"
  # Wine keeps its server socket under TMPDIR: set it before the server starts, so that every
  # test talks to that one server.
  export TMPDIR="$2/tmp"; mkdir -p "$TMPDIR"
  tavo_wine_start "$2/prefix"
  set +e
  # A test whose Wine process dies is run once more: Wine 8 very rarely kills a test process
  # with SIGSEGV while it exits, after the test has passed. A test that fails twice fails.
  (cd "$3" && ctest --output-on-failure -j2 --timeout 300 --repeat until-pass:2 "${@:4}")
  rc=$?
  tavo_wine_stop
  exit $rc
' bash "$ROOT" "$RUN_DIR" "$BUILD" "$@"
