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
  # Wine 8 very rarely kills a test process with SIGSEGV while it exits, after the test has
  # passed: such a test (and only such a test) is run once more. Any other failure stands.
  log="$2/ctest.log"
  (cd "$3" && ctest --output-on-failure -j2 --timeout 300 "${@:4}") 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  if [ "$rc" != 0 ]; then
    retry=$(python3 "$1/scripts/wine-crash-retry.py" "$log")
    others=$?
    if [ -n "$retry" ]; then
      echo "Running once more after a crash at exit: $(echo $retry)"
      # GoogleTest names hold letters, digits, "_", "/" and ".": only the dot needs escaping.
      names=$(printf "%s\n" $retry | sed "s/[.]/\\\\./g" | paste -sd"|")
      (cd "$3" && ctest --output-on-failure --timeout 300 -R "^($names)\$")
      again=$?
      if [ "$others" = 0 ]; then rc=$again; fi
    fi
  fi
  tavo_wine_stop
  exit $rc
' bash "$ROOT" "$RUN_DIR" "$BUILD" "$@"
