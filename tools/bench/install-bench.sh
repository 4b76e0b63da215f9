#!/usr/bin/env bash
# The installer's whole silent installation of one large setup (1 GiB by default) from nginx
# serving the files from disk on a loopback port (the demo's account-server configuration,
# tools/bench/bench-nginx.sh), against Linux curl + md5sum of the same file, in the same run (a
# benchmark, not a test). Each round times, interleaved:
#   Linux      curl -o <file> <url> && md5sum <file>
#   installer  TavoInstaller.exe /silent /installid bench (fresh working folder), started by
#              run-and-report.exe, which times it from its process start to its end and samples
#              its private memory
# after one untimed warm-up installation of a small setup in the same Wine session (whose
# desktop a window program keeps up through the rounds, as Windows' is),
# and splits the installer's time by its own log lines: start-up to download start, download
# (whose MD5 is taken while the bytes arrive), check of the held file (against the digests
# taken on arrival; a whole MD5 pass when there are none), setup start to setup end, and the
# rest (finishing, clean-up, exit).
# Every round is printed with the machine's load, then the ratio Linux time / installer time of
# each round (goal: at least 1.2 in every round) and the installer's memory growth (goal: at
# most 32 MiB). After each round, the same round's floor: what no installer under this Wine could
# go below, that is starting and ending an empty Windows process (fake-setup.exe under
# run-and-report) plus one MD5 pass over the setup with the installer's own MD5 code
# (md5_bench.exe, one stream, the file in the page cache), and the ratio Linux time / floor.
# A summary line gives every round's ratio, the lowest and the floor ratios.
#   TAVO_BUILD_DIR  build folder (default build/)    BENCH_BYTES  setup size (default 1073741824)
#   BENCH_ROUNDS    rounds (default 3)               WINEPREFIX   an existing prefix to reuse
#   BENCH_LOG_DIR   keep each round's installer log there (UTF-8), to see where the time went
#   BENCH_BASE_BUILD  another build folder (say, of the main branch) whose installer runs in every
#                   round too, the two taking turns at going first: an A/B comparison in one run
#   BENCH_DIR       where the setup, the downloads and the prefix go (default: a RAM folder when
#                   it has room, see tools/bench/bench-dir.sh; BENCH_DIR=/tmp measures with the disk)
# The setup, the downloads and the prefix live under one folder that is deleted at the end.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${TAVO_BUILD_DIR:-$ROOT/build}
BYTES=${BENCH_BYTES:-1073741824}
ROUNDS=${BENCH_ROUNDS:-3}
for f in TavoInstaller.exe tests/e2e/fake-setup.exe tools/launcher/run-and-report.exe tests/engine/md5_bench.exe; do
  [ -f "$BUILD/$f" ] || { echo "missing $BUILD/$f: build first (scripts/configure-build.sh)" >&2; exit 2; }
done
for f in TavoInstaller.exe tools/launcher/run-and-report.exe; do
  [ -z "${BENCH_BASE_BUILD:-}" ] || [ -f "$BENCH_BASE_BUILD/$f" ] || { echo "missing $BENCH_BASE_BUILD/$f" >&2; exit 2; }
done

source "$ROOT/tools/bench/bench-dir.sh"
source "$ROOT/tools/bench/bench-nginx.sh"
source "$ROOT/tools/bench/bench-setup.sh"
# The served setup, curl's copy and the installer's copy (never more than two of them at once
# besides the setup), plus the prefix.
WORK=$(bench_work_dir tavo-install-bench $((BYTES * 3 + 1073741824)))
cleanup() {
  bench_nginx_stop
  rm -rf "$WORK"
}
trap cleanup EXIT

SITE="$WORK/site"
mkdir -p "$SITE/files" "$SITE/manifests" "$SITE/settings"
PORT=$(bench_free_port)
SETUP="$SITE/files/BigSetup.exe"
bench_make_setup "$BUILD/tests/e2e/fake-setup.exe" "$SETUP" "$BYTES"
MD5=$(md5sum "$SETUP" | cut -d' ' -f1)
cat >"$SITE/manifests/bench.ini" <<INI
[setup]
productionname=Tavo Bench
[action_big]
filename=BigSetup.exe
url=http://127.0.0.1:$PORT/files/BigSetup.exe
md5=$MD5
size=$BYTES
uninstallid=Tavo Bench
displayname=Tavo Bench
mainfile=BigSetup.exe
parameter=/q
INI

# A small installation run once, untimed, before the rounds: the first window program in a new
# prefix and display makes Wine set up the desktop and its graphics driver (seconds, once per
# prefix), which no installer run on Windows pays.
cp "$BUILD/tests/e2e/fake-setup.exe" "$SITE/files/WarmSetup.exe"
WARM_MD5=$(md5sum "$SITE/files/WarmSetup.exe" | cut -d' ' -f1)
sed -e "s/BigSetup.exe/WarmSetup.exe/g" -e "s/^md5=.*/md5=$WARM_MD5/" \
  -e "s/^size=.*/size=$(stat -c %s "$SITE/files/WarmSetup.exe")/" -e "s/Tavo Bench/Tavo Warm-up/g" \
  "$SITE/manifests/bench.ini" >"$SITE/manifests/warmup.ini"
printf '{"download_retry_numbers":0,"download_retry_interval":1}' >"$SITE/settings/general.json"

bench_nginx_start "$SITE" "$WORK" "$PORT"
ORIGIN="http://127.0.0.1:$PORT"
URL="$ORIGIN/files/BigSetup.exe"
echo "setup of $BYTES bytes (md5 $MD5) from nginx $(nginx -v 2>&1 | sed 's|.*/||') at $URL, $ROUNDS rounds, files in $WORK"

# The installer runs inside a virtual display, the whole loop in one Wine session.
xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$ROOT" "$WORK" "$BUILD" "$ORIGIN" "$URL" "$MD5" "$ROUNDS" \
  "${WINEPREFIX:-}" "${BENCH_BASE_BUILD:-}" <<'ROUNDS_SCRIPT'
set -euo pipefail
ROOT=$1 WORK=$2 BUILD=$3 ORIGIN=$4 URL=$5 MD5=$6 ROUNDS=$7 PREFIX=$8 BASE=$9
source "$ROOT/scripts/wine-env.sh"
tavo_wine_start "${PREFIX:-$WORK/prefix}"
trap tavo_wine_stop EXIT
temp=$(wine cmd /c echo %TEMP% </dev/null 2>/dev/null | tr -d '\r')
FOLDER=$(winepath -u "$temp\\TavoInstaller\\bench" 2>/dev/null)
now() { date +%s.%N; }
# Windows keeps its desktop running; Wine starts one with the first window and ends it when the
# last window program has gone, and starting it again costs seconds at every round. A window
# program kept open through the rounds keeps it up.
wine notepad </dev/null >/dev/null 2>&1 &
warm=$(TAVO_ACCOUNT_ORIGIN="$ORIGIN" wine "$BUILD/tools/launcher/run-and-report.exe" "$BUILD/TavoInstaller.exe" \
  /silent /installid warmup </dev/null 2>/dev/null | tr -d '\r' | tr '\n' ' ')
echo "warm-up installation (untimed): $warm"
rm -rf "$(winepath -u "$temp\\TavoInstaller\\warmup" 2>/dev/null)"
run_installer() {
  rm -rf "$FOLDER"
  sync
  s0=$(now)
  report=$(TAVO_ACCOUNT_ORIGIN="$ORIGIN" wine "$1/tools/launcher/run-and-report.exe" "$1/TavoInstaller.exe" \
    /silent /installid bench </dev/null 2>/dev/null | tr -d '\r' | tr '\n' ' ')
  s1=$(now)
  log=$(ls "$FOLDER"/*.Log 2>/dev/null | head -n1 || true)
  # The installer's own time is from its process start to its end, as run-and-report measures
  # it; starting the Wine process of run-and-report itself is not the installer's.
  ours=$(echo "$report" | sed -n 's/.*run time: \([0-9.]*\) s.*/\1/p')
  [ -n "$ours" ] || ours=$(echo "$s1 - $s0" | bc -l)
  started=$(echo "$s1 - $ours" | bc -l)
  phases=$(python3 - "$log" "$started" "$s1" <<'PY'
import datetime, re, sys
path, start, end = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
marks = {}
names = [("download begins", r"Download begin - File"), ("download done", r"Download Succ - file\."),
         ("md5 checked", r"Download Succ - (MD5 validated|MD5 validate failed|No MD5)"),
         ("setup starts", r"Installing "), ("setup ended", r"Exec exitcode=")]
try:
    text = open(path, "rb").read().decode("utf-16-le", "replace") if path else ""
except OSError:
    text = ""
for line in text.splitlines():
    m = re.search(r"\[(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})\]", line)
    if not m:
        continue
    y, mo, d, h, mi, s, ms = map(int, m.groups())
    t = datetime.datetime(y, mo, d, h, mi, s, ms * 1000).timestamp()
    marks.setdefault("first", t)
    marks["last"] = t
    for name, pattern in names:
        if name not in marks and re.search(pattern, line):
            marks[name] = t
order = ["first", "download begins", "download done", "md5 checked", "setup starts", "setup ended", "last"]
if not all(k in marks for k in order):
    print("log incomplete: " + ", ".join(k for k in order if k not in marks) + " missing")
    sys.exit(0)
parts = [("start-up", marks["download begins"] - start), ("download", marks["download done"] - marks["download begins"]),
         ("check", marks["md5 checked"] - marks["download done"]), ("to setup", marks["setup starts"] - marks["md5 checked"]),
         ("setup", marks["setup ended"] - marks["setup starts"]), ("finish+exit", end - marks["setup ended"])]
print("  ".join("%s %.2f" % p for p in parts))
PY
)
  ratio=$(echo "$linux / $ours" | bc -l)
  first=$(echo "$report" | sed -n 's/.*memory: \([0-9.]*\) MiB first.*/\1/p')
  peak=$(echo "$report" | sed -n 's/.* \([0-9.]*\) MiB peak.*/\1/p')
  growth=$(echo "${peak:-0} - ${first:-0}" | bc -l)
  printf 'round %d (load %s): curl %.2f s + md5sum %.2f s = %.2f s | %s %.2f s (%s) [%s] | ratio %.3f | memory growth %.1f MiB\n' \
    "$round" "$(cut -d' ' -f1-3 /proc/loadavg)" "$(echo "$t1 - $t0" | bc -l)" "$(echo "$t2 - $t1" | bc -l)" "$linux" \
    "$2" "$ours" "$phases" "$report" "$ratio" "$growth"
  if [ -n "${BENCH_LOG_DIR:-}" ] && [ -n "$log" ]; then
    mkdir -p "$BENCH_LOG_DIR"
    iconv -f UTF-16LE -t UTF-8 "$log" | tr -d '\r' >"$BENCH_LOG_DIR/round$round${3:-}.txt"
  fi
}
for round in $(seq "$ROUNDS"); do
  sync
  t0=$(now)
  curl -s --noproxy '*' -o "$WORK/curl.bin" "$URL"
  t1=$(now)
  digest=$(md5sum "$WORK/curl.bin" | cut -d' ' -f1)
  t2=$(now)
  rm -f "$WORK/curl.bin"
  [ "$digest" = "$MD5" ] || { echo "round $round: curl's copy has md5 $digest" >&2; exit 1; }
  linux=$(echo "$t2 - $t0" | bc -l)

  # With a base build, the two installers take turns at going first.
  if [ -n "$BASE" ] && [ $((round % 2)) = 0 ]; then
    run_installer "$BASE" "base installer" -base
    BASE_RATIOS="${BASE_RATIOS:-} $(printf '%.3f' "$ratio")"
  fi
  run_installer "$BUILD" installer
  RATIOS="${RATIOS:-} $(printf '%.3f' "$ratio")"
  GROWTHS="${GROWTHS:-} $(printf '%.1f' "$growth")"
  if [ -n "$BASE" ] && [ $((round % 2)) = 1 ]; then
    run_installer "$BASE" "base installer" -base
    BASE_RATIOS="${BASE_RATIOS:-} $(printf '%.3f' "$ratio")"
  fi
  empty=$(wine "$BUILD/tools/launcher/run-and-report.exe" "$WORK/site/files/WarmSetup.exe" </dev/null 2>/dev/null |
    tr -d '\r' | sed -n 's/.*run time: \([0-9.]*\) s.*/\1/p')
  md5pass=$(wine "$BUILD/tests/engine/md5_bench.exe" "$(winepath -w "$WORK/site/files/BigSetup.exe" 2>/dev/null)" \
    </dev/null 2>/dev/null | tr -d '\r' | awk '{print $3}')
  if [ -n "$empty" ] && [ -n "$md5pass" ]; then
    floor=$(echo "$empty + $md5pass" | bc -l)
    printf '  floor of round %d: empty process %.2f s + MD5 pass %.2f s = %.2f s | ratio %.3f\n' \
      "$round" "$empty" "$md5pass" "$floor" "$(echo "$linux / $floor" | bc -l)"
    FLOORS="${FLOORS:-} $(printf '%.3f' "$(echo "$linux / $floor" | bc -l)")"
  fi
  rm -rf "$FOLDER"
done
lowest=$(printf '%s\n' $RATIOS | sort -n | head -n1)
printf 'ratios Linux/installer:%s (lowest %s, goal at least 1.2 in every round) | memory growth MiB:%s (goal at most 32) | floor ratios:%s\n' \
  "$RATIOS" "$lowest" "$GROWTHS" "${FLOORS:-}"
if [ -n "$BASE" ]; then
  printf 'base build ratios Linux/installer:%s (lowest %s)\n' "$BASE_RATIOS" "$(printf '%s\n' $BASE_RATIOS | sort -n | head -n1)"
fi
ROUNDS_SCRIPT
