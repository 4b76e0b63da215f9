#!/usr/bin/env bash
# A silent installation of several components (four setups of 384 MiB by default, each running
# 2 s) from nginx serving the files from disk on a loopback port (tools/bench/bench-nginx.sh),
# against the same work done one step after the other (a benchmark, not a test). Each round
# times TavoInstaller.exe /silent /installid several (fresh working folder) under
# run-and-report.exe, and puts it beside its serial time: the downloads as nginx timed them
# (its $request_time of each component in that round) plus the setups as the installer's log
# timed them (from "Installing" to "Exec exitcode="). Downloading the next component while a
# setup runs lets the installation take less than that (goal: at most 0.8 of it in every round).
# Every round is printed with the machine's load, then a summary of the ratios.
#   TAVO_BUILD_DIR  build folder (default build/)    BENCH_BYTES   size of each setup (default 402653184)
#   BENCH_ROUNDS    rounds (default 3)               BENCH_SETUPS  number of setups (default 4)
#   BENCH_SETUP_MS  how long each setup runs (default 2000)
#   WINEPREFIX      an existing prefix to reuse       BENCH_LOG_DIR keep each round's installer log there (UTF-8)
#   BENCH_DIR       where the files and the prefix go (default: a RAM folder when it has room)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${TAVO_BUILD_DIR:-$ROOT/build}
BYTES=${BENCH_BYTES:-402653184}
ROUNDS=${BENCH_ROUNDS:-3}
SETUPS=${BENCH_SETUPS:-4}
SETUP_MS=${BENCH_SETUP_MS:-2000}
for f in TavoInstaller.exe tests/e2e/fake-setup.exe tools/launcher/run-and-report.exe; do
  [ -f "$BUILD/$f" ] || { echo "missing $BUILD/$f: build first (scripts/configure-build.sh)" >&2; exit 2; }
done

source "$ROOT/tools/bench/bench-dir.sh"
source "$ROOT/tools/bench/bench-nginx.sh"
source "$ROOT/tools/bench/bench-setup.sh"
# One served setup (the others are links to it) and the installer's copies.
WORK=$(bench_work_dir tavo-overlap-bench $((BYTES * (SETUPS + 1) + 1073741824)))
cleanup() {
  bench_nginx_stop
  rm -rf "$WORK"
}
trap cleanup EXIT

SITE="$WORK/site"
mkdir -p "$SITE/files" "$SITE/manifests" "$SITE/settings"
PORT=$(bench_free_port)
FIRST="$SITE/files/Setup1.exe"
bench_make_setup "$BUILD/tests/e2e/fake-setup.exe" "$FIRST" "$BYTES"
MD5=$(md5sum "$FIRST" | cut -d' ' -f1)
printf '[setup]\nproductionname=Tavo Bench\n' >"$SITE/manifests/several.ini"
for i in $(seq "$SETUPS"); do
  [ "$i" = 1 ] || ln "$FIRST" "$SITE/files/Setup$i.exe"
  cat >>"$SITE/manifests/several.ini" <<INI
[action_setup$i]
filename=Setup$i.exe
url=http://127.0.0.1:$PORT/files/Setup$i.exe
md5=$MD5
size=$BYTES
uninstallid=Tavo Bench $i
displayname=Tavo Bench $i
mainfile=Setup$i.exe
parameter=/sleep:$SETUP_MS
INI
done
# The warm-up: one small setup, untimed (Wine sets up the desktop once per prefix).
cp "$BUILD/tests/e2e/fake-setup.exe" "$SITE/files/WarmSetup.exe"
cat >"$SITE/manifests/warmup.ini" <<INI
[setup]
productionname=Tavo Warm-up
[action_warm]
filename=WarmSetup.exe
url=http://127.0.0.1:$PORT/files/WarmSetup.exe
md5=$(md5sum "$SITE/files/WarmSetup.exe" | cut -d' ' -f1)
uninstallid=Tavo Warm-up
displayname=Tavo Warm-up
mainfile=WarmSetup.exe
parameter=/q
INI
printf '{"download_retry_numbers":0,"download_retry_interval":1}' >"$SITE/settings/general.json"

TIMED="$WORK/nginx-timed.log"
BENCH_NGINX_TIMED_LOG="$TIMED" bench_nginx_start "$SITE" "$WORK" "$PORT"
ORIGIN="http://127.0.0.1:$PORT"
echo "$SETUPS setups of $BYTES bytes, each running $SETUP_MS ms, from nginx at $ORIGIN, $ROUNDS rounds, files in $WORK"

xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$ROOT" "$WORK" "$BUILD" "$ORIGIN" "$ROUNDS" "$TIMED" \
  "${WINEPREFIX:-}" <<'ROUNDS_SCRIPT'
set -euo pipefail
ROOT=$1 WORK=$2 BUILD=$3 ORIGIN=$4 ROUNDS=$5 TIMED=$6 PREFIX=$7
source "$ROOT/scripts/wine-env.sh"
tavo_wine_start "${PREFIX:-$WORK/prefix}"
trap tavo_wine_stop EXIT
temp=$(wine cmd /c echo %TEMP% </dev/null 2>/dev/null | tr -d '\r')
FOLDER=$(winepath -u "$temp\\TavoInstaller\\several" 2>/dev/null)
wine notepad </dev/null >/dev/null 2>&1 &
warm=$(TAVO_ACCOUNT_ORIGIN="$ORIGIN" wine "$BUILD/tools/launcher/run-and-report.exe" "$BUILD/TavoInstaller.exe" \
  /silent /installid warmup </dev/null 2>/dev/null | tr -d '\r' | tr '\n' ' ')
echo "warm-up installation (untimed): $warm"
rm -rf "$(winepath -u "$temp\\TavoInstaller\\warmup" 2>/dev/null)"
for round in $(seq "$ROUNDS"); do
  rm -rf "$FOLDER"
  : >"$TIMED"
  sync
  report=$(TAVO_ACCOUNT_ORIGIN="$ORIGIN" wine "$BUILD/tools/launcher/run-and-report.exe" "$BUILD/TavoInstaller.exe" \
    /silent /installid several </dev/null 2>/dev/null | tr -d '\r' | tr '\n' ' ')
  ours=$(echo "$report" | sed -n 's/.*run time: \([0-9.]*\) s.*/\1/p')
  exitcode=$(echo "$report" | sed -n 's/.*exit code: \(-\{0,1\}[0-9]*\).*/\1/p')
  log=$(ls "$FOLDER"/*.Log 2>/dev/null | head -n1 || true)
  # nginx writes its log line when a body has been sent.
  sleep 0.5
  summary=$(python3 - "$log" "$TIMED" "${ours:-0}" <<'PY'
import datetime, re, sys
path, timed, ours = sys.argv[1], sys.argv[2], float(sys.argv[3])
downloads = []
for line in open(timed):
    parts = line.split()
    if len(parts) == 4 and re.match(r"/files/Setup\d+\.exe$", parts[0]) and parts[1] in ("200", "206"):
        downloads.append(float(parts[3]))
try:
    text = open(path, "rb").read().decode("utf-16-le", "replace") if path else ""
except OSError:
    text = ""
setups, began = [], None
for line in text.splitlines():
    m = re.search(r"\[(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})\]", line)
    if not m:
        continue
    y, mo, d, h, mi, s, ms = map(int, m.groups())
    t = datetime.datetime(y, mo, d, h, mi, s, ms * 1000).timestamp()
    if re.search(r"\] Debug Installing ", line):
        began = t
    elif began is not None and "Exec exitcode=" in line:
        setups.append(t - began)
        began = None
serial = sum(downloads) + sum(setups)
ratio = ours / serial if serial > 0 else float("nan")
print("downloads %s = %.2f s + setups %s = %.2f s | serial %.2f s | ratio %.3f" % (
    "+".join("%.2f" % d for d in downloads), sum(downloads), "+".join("%.2f" % s for s in setups), sum(setups),
    serial, ratio))
PY
)
  printf 'round %d (load %s): installer %s s, exit %s | %s\n' "$round" "$(cut -d' ' -f1-3 /proc/loadavg)" \
    "${ours:-?}" "${exitcode:-?}" "$summary"
  RATIOS="${RATIOS:-} $(echo "$summary" | sed -n 's/.*ratio \([0-9.na]*\).*/\1/p')"
  if [ -n "${BENCH_LOG_DIR:-}" ] && [ -n "$log" ]; then
    mkdir -p "$BENCH_LOG_DIR"
    iconv -f UTF-16LE -t UTF-8 "$log" | tr -d '\r' >"$BENCH_LOG_DIR/round$round.txt"
  fi
  rm -rf "$FOLDER"
done
highest=$(printf '%s\n' $RATIOS | sort -n | tail -n1)
printf 'ratios installer/serial:%s (highest %s, goal at most 0.8 in every round)\n' "$RATIOS" "$highest"
ROUNDS_SCRIPT
