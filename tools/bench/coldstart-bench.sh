#!/usr/bin/env bash
# Cold start to the first painted welcome screen: TavoInstaller.exe against a trivial Win32
# window program (trivial_window.exe) under the same Wine, each started BENCH_ROUNDS (5) times
# in turn by paint_timer.exe, which waits for the window to be visible with nothing left to
# paint. Prints every round, the best of each and the ratio (goal: at most 1.5), and, since
# this machine's speed drifts from minute to minute, also the median of the per-round ratios
# (each round starts the two programs back to back).
# TAVO_BUILD_DIR chooses the build folder. Runs inside its own virtual display and Wine prefix.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${TAVO_BUILD_DIR:-$ROOT/build}
ROUNDS=${BENCH_ROUNDS:-5}
cmake --build "$BUILD" --target TavoInstaller trivial_window paint_timer >/dev/null
WORK=$(mktemp -d /tmp/tavo-coldstart.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -e
  source "$1/scripts/wine-env.sh"
  tavo_wine_start "$2/prefix"
  trap tavo_wine_stop EXIT
  timer="$3/tests/e2e/paint_timer.exe"
  trivial="$3/tests/e2e/trivial_window.exe"
  installer="$3/TavoInstaller.exe"
  # Nothing answers on this loopback port: the background requests fail at once.
  export TAVO_ACCOUNT_ORIGIN=http://127.0.0.1:9
  # One unmeasured start of each loads the programs into the page cache.
  wine "$timer" "Trivial window" "$trivial" </dev/null >/dev/null 2>&1 || true
  wine "$timer" "Tavo Installer 3.0.3.17" "$installer" /nomutexcheck /noselfupdate </dev/null >/dev/null 2>&1 || true
  best_t=; best_i=; pairs=
  for round in $(seq "$4"); do
    t=$(wine "$timer" "Trivial window" "$trivial" </dev/null 2>/dev/null | tr -d "\r")
    i=$(wine "$timer" "Tavo Installer 3.0.3.17" "$installer" /nomutexcheck /noselfupdate </dev/null 2>/dev/null | tr -d "\r")
    echo "round $round: trivial window ${t} ms, installer welcome screen ${i} ms"
    pairs="$pairs $t:$i"
    best_t=$(python3 -c "import sys; v=[float(x) for x in sys.argv[1:] if x]; print(min(v))" $best_t $t)
    best_i=$(python3 -c "import sys; v=[float(x) for x in sys.argv[1:] if x]; print(min(v))" $best_i $i)
  done
  python3 -c "import sys; t,i=float(sys.argv[1]),float(sys.argv[2]); print(f\"best of {sys.argv[3]}: trivial window {t:.1f} ms, installer {i:.1f} ms, ratio {i/t:.2f} (goal <= 1.5)\")" \
    "$best_t" "$best_i" "$4"
  python3 -c "import sys, statistics; r=[float(i)/float(t) for t,i in (p.split(\":\") for p in sys.argv[1:]) if t and i]; r and print(f\"median of the per-round ratios: {statistics.median(r):.2f}\")" $pairs
' bash "$ROOT" "$WORK" "$BUILD" "$ROUNDS"
