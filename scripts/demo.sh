#!/usr/bin/env bash
# Sets everything up, builds, and runs the installer's main job under Wine in a fresh prefix:
# a silent installation run. Prints the exit code and the log it wrote.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${TAVO_BUILD_DIR:-$ROOT/build}
"$ROOT/scripts/configure-build.sh" >/dev/null

RUN_DIR=$(mktemp -d /tmp/tavo-demo.XXXXXX)
source "$ROOT/scripts/wine-env.sh"
cleanup() { tavo_wine_stop; rm -rf "$RUN_DIR"; }
trap cleanup EXIT

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -e
  source "$1/scripts/wine-env.sh"
  tavo_wine_start "$2/prefix"
  echo "== TavoInstaller.exe /silent (Wine prefix $2/prefix)"
  wine "$3/tools/launcher/run-and-report.exe" "$3/TavoInstaller.exe" /silent </dev/null 2>/dev/null
  temp=$(wine cmd /c echo %TEMP% </dev/null 2>/dev/null | tr -d "\r")
  folder=$(winepath -u "$temp\\TavoInstaller\\zbtq2" 2>/dev/null)
  for log in "$folder"/*.Log; do
    echo "== log: $log"
    iconv -f UTF-16LE -t UTF-8 "$log"
  done
  tavo_wine_stop
' bash "$ROOT" "$RUN_DIR" "$BUILD"
