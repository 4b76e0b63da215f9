#!/usr/bin/env bash
# The installer's whole install step for one zip product (about 1 GiB unpacked in 10,000 files)
# against Linux unzip of the same archive, round by round in one run (a benchmark, not a test).
#
# The archive: one top folder "Product" with 9,990 small files (0.5-48 KiB, half compressible
# text, half random bytes) in nested folders and 10 large ones (5 of text, 5 of random bytes,
# about 76 MiB each), written by Info-ZIP zip at its default level: every entry is deflated
# except those deflate cannot shrink (the random ones), which zip stores, as real product
# archives come out.
#
# Each round, interleaved:
#   Linux      unzip -q <archive> -d <folder>
#   installer  wine run-and-report.exe TavoInstaller.exe /silent /installpath <folder> with a
#              local manifest that names the archive (nothing is downloaded), on a machine
#              without the product (its folder and uninstall entry are removed before the round)
# The installer's install step is read from its own log: from "UnzipThreadProc Enter" to
# "UnzipThreadProc Leave" (listing, unpacking into the folder beside the product and moving
# it in, configuration search, uninstall registration, shortcuts), split at "start unzip file"
# and "unzip to install folder". The whole silent run is printed beside it. Ratio: install
# step / unzip (target at most 1.10).
#   TAVO_BUILD_DIR  build folder (default build/)      BENCH_ROUNDS  rounds (default 3)
#   BENCH_FILES     files (default 10000)               BENCH_BIG_MIB size of each large file (default 76)
# Everything lives in one /tmp folder (about 3.5 GB at the peak) that is deleted at the end.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${TAVO_BUILD_DIR:-$ROOT/build}
ROUNDS=${BENCH_ROUNDS:-3}
FILES=${BENCH_FILES:-10000}
BIG_MIB=${BENCH_BIG_MIB:-76}
for f in TavoInstaller.exe tests/e2e/fake-setup.exe tools/launcher/run-and-report.exe; do
  [ -f "$BUILD/$f" ] || { echo "missing $BUILD/$f: build first (scripts/configure-build.sh)" >&2; exit 2; }
done
command -v unzip >/dev/null && command -v zip >/dev/null || { echo "needs zip and unzip" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tavo-archive-bench.XXXXXX)
cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT

echo "generating $FILES files in $WORK ..."
python3 - "$WORK/data/Product" "$FILES" "$BIG_MIB" <<'EOF'
import os, random, sys
root, files, big_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20261213)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 11))) for _ in range(5000)]
text_block = ' '.join(rng.choice(words) for _ in range(250000)).encode()[:1 << 20]

def text(size):
    out = bytearray()
    while len(out) < size:
        start = rng.randrange(len(text_block) - 65536)
        out += text_block[start:start + rng.randint(4096, 65536)]
    return bytes(out[:size])

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)

write(os.path.join(root, 'TavoBench.exe'), b'MZ' + os.urandom(4094))
small = files - 11
for i in range(small):
    size = rng.randint(512, 48 * 1024)
    data = text(size) if i % 2 == 0 else os.urandom(size)
    write(os.path.join(root, 'res%02d' % (i % 40), 'sub%d' % (i % 3), 'file%05d.dat' % i), data)
os.makedirs(os.path.join(root, 'media'), exist_ok=True)
for i in range(10):
    with open(os.path.join(root, 'media', 'big%d.%s' % (i, 'txt' if i % 2 == 0 else 'bin')), 'wb') as f:
        for _ in range(big_mib):
            f.write(text(1 << 20) if i % 2 == 0 else os.urandom(1 << 20))
EOF
ARCHIVE=$WORK/TavoBench.zip
echo "zipping ..."
(cd "$WORK/data" && zip -r -q "$ARCHIVE" Product)
rm -rf "$WORK/data"
ARCHIVE_BYTES=$(stat -c %s "$ARCHIVE")
FILE_COUNT=$(unzip -Z1 "$ARCHIVE" | grep -vc '/$')
UNPACKED_BYTES=$(unzip -Zt "$ARCHIVE" | awk '{print $3}')
STORED=$(unzip -Zv "$ARCHIVE" | grep -c 'compression method: *none' || true)
echo "archive $((ARCHIVE_BYTES >> 20)) MiB, $FILE_COUNT files ($STORED stored, the rest deflated), $((UNPACKED_BYTES >> 20)) MiB unpacked"

# The installer copy with its local manifest beside it.
mkdir -p "$WORK/installer/TavoInstaller"
cp "$BUILD/TavoInstaller.exe" "$WORK/installer/"
win() { echo "Z:${1//\//\\}"; }
printf '[setup]\r\nproductionname=Tavo Bench\r\n[action_bench]\r\nfilename=TavoBench.zip\r\nurl=%s\r\nuninstallid=Tavo Bench\r\ndisplayname=Tavo Bench\r\nmainfile=TavoBench.exe\r\n' \
  "$(win "$ARCHIVE")" >"$WORK/installer/TavoInstaller/Offline.ini"

xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$ROOT" "$WORK" "$BUILD" "$ARCHIVE" "$ROUNDS" "$FILE_COUNT" \
  <<'ROUNDS_SCRIPT'
set -euo pipefail
ROOT=$1 WORK=$2 BUILD=$3 ARCHIVE=$4 ROUNDS=$5 FILE_COUNT=$6
source "$ROOT/scripts/wine-env.sh"
tavo_wine_start "$WORK/prefix"
trap tavo_wine_stop EXIT
win() { echo "Z:${1//\//\\}"; }
reg=reg.exe
[ -e "$WINEPREFIX/drive_c/windows/syswow64/reg.exe" ] && reg='C:\windows\syswow64\reg.exe'
temp=$(wine cmd /c echo %TEMP% </dev/null 2>/dev/null | tr -d '\r')
LOGS=$(winepath -u "$temp\\TavoInstaller\\zbtq2" 2>/dev/null)
now() { date +%s.%N; }
cat "$ARCHIVE" >/dev/null  # both start from a warm page cache
declare -a RATIOS
for round in $(seq "$ROUNDS"); do
  rm -rf "$WORK/out"
  sync
  t0=$(now)
  unzip -q "$ARCHIVE" -d "$WORK/out"
  t1=$(now)
  linux=$(echo "$t1 - $t0" | bc -l)
  rm -rf "$WORK/out"

  rm -rf "$WORK/install" "$LOGS"
  wine "$reg" delete 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Tavo Bench' /f </dev/null >/dev/null 2>&1 || true
  sync
  s0=$(now)
  report=$(wine "$BUILD/tools/launcher/run-and-report.exe" "$(win "$WORK/installer/TavoInstaller.exe")" /silent \
    /installpath "$(win "$WORK/install")" </dev/null 2>/dev/null | tr -d '\r' | tr '\n' ' ')
  s1=$(now)
  whole=$(echo "$s1 - $s0" | bc -l)
  installed=$(find "$WORK/install" -type f 2>/dev/null | wc -l)
  [ "$installed" -eq "$FILE_COUNT" ] || { echo "round $round: $installed of $FILE_COUNT files installed [$report]" >&2; exit 1; }
  log=$(ls "$LOGS"/*.Log 2>/dev/null | head -n1 || true)
  step=$(python3 - "$log" <<'PY'
import datetime, re, sys
marks = {}
names = [("enter", r"UnzipThreadProc Enter"), ("unzip", r"start unzip file"),
         ("placed", r"unzip to install folder"), ("leave", r"UnzipThreadProc Leave")]
text = open(sys.argv[1], "rb").read().decode("utf-16-le", "replace") if sys.argv[1] else ""
for line in text.splitlines():
    m = re.search(r"\[(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})\]", line)
    if not m:
        continue
    t = datetime.datetime(*map(int, m.groups()[:6]), int(m.group(7)) * 1000).timestamp()
    for name, pattern in names:
        if name not in marks and re.search(pattern, line):
            marks[name] = t
if len(marks) < 4:
    print("0 log incomplete")
    sys.exit(0)
print("%.3f listing+checks %.2f  unpack+move %.2f  configure+register+links %.2f" % (
    marks["leave"] - marks["enter"], marks["unzip"] - marks["enter"], marks["placed"] - marks["unzip"],
    marks["leave"] - marks["placed"]))
PY
)
  ours=${step%% *}
  ratio=$(echo "$ours / $linux" | bc -l)
  RATIOS+=("$ratio")
  printf 'round %d: unzip %.2f s | install step %.2f s (%s) | whole silent run %.2f s [%s] | ratio %.3f\n' \
    "$round" "$linux" "$ours" "${step#* }" "$whole" "$report" "$ratio"
  if [ -n "${BENCH_LOG_DIR:-}" ] && [ -n "$log" ]; then
    mkdir -p "$BENCH_LOG_DIR"
    iconv -f UTF-16LE -t UTF-8 "$log" | tr -d '\r' >"$BENCH_LOG_DIR/round$round.txt"
  fi
  rm -rf "$WORK/install"
done
echo "ratios (install step / unzip, target <= 1.10): ${RATIOS[*]}"
ROUNDS_SCRIPT
