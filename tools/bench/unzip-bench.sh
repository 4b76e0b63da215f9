#!/usr/bin/env bash
# Unpacking throughput of the program's two zip readers (minizip loop and the in-memory 7-Zip
# library, both under Wine) against Linux unzip, on one generated archive of about 1 GiB:
# many small files and a few large ones, part compressible text, part incompressible data.
#
#   tools/bench/unzip-bench.sh [work folder]      (default: a fresh folder under /tmp)
#   TAVO_BUILD_DIR=...                            build with the unzip_bench tool (default: build)
#
# Everything generated is deleted at the end, the archive included.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${TAVO_BUILD_DIR:-$ROOT/build}
BENCH_EXE=$BUILD/tests/engine/unzip_bench.exe
WORK=${1:-$(mktemp -d /tmp/tavo-unzip-bench.XXXXXX)}
mkdir -p "$WORK"
cleanup() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

[ -x "$BENCH_EXE" ] || cmake --build "$BUILD" --target unzip_bench >/dev/null
command -v unzip >/dev/null && command -v zip >/dev/null || { echo "needs zip and unzip" >&2; exit 1; }

echo "generating data in $WORK ..."
python3 - "$WORK/data" <<'EOF'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20240517)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 11)))
         for _ in range(5000)]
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

for i in range(10000):  # many small files, in nested folders
    size = rng.randint(512, 48 * 1024)
    data = text(size) if i % 2 == 0 else os.urandom(size)
    write(os.path.join(root, 'Product', 'res%02d' % (i % 40), 'sub%d' % (i % 3), 'file%05d.dat' % i), data)
for i in range(3):  # a few large incompressible ones (stored by zip)
    with open(os.path.join(root, 'Product', 'media%d.bin' % i), 'wb') as f:
        for _ in range(250):
            f.write(os.urandom(1 << 20))
for i in range(2):  # and large compressible ones
    with open(os.path.join(root, 'Product', 'data%d.txt' % i), 'wb') as f:
        for _ in range(200):
            f.write(text(1 << 20))
EOF

ARCHIVE=$WORK/bench.zip
echo "zipping ..."
(cd "$WORK/data" && zip -r -q "$ARCHIVE" Product)
rm -rf "$WORK/data"
ARCHIVE_BYTES=$(stat -c %s "$ARCHIVE")
ENTRIES=$(unzip -Z1 "$ARCHIVE" | wc -l)
UNPACKED_BYTES=$(unzip -Zt "$ARCHIVE" | awk '{print $3}')
cat "$ARCHIVE" >/dev/null  # every reader starts from a warm page cache

now() { date +%s.%N; }
seconds() { python3 -c "print(f'{$2 - $1:.3f}')"; }

source "$ROOT/scripts/wine-env.sh"
tavo_wine_start "$WORK/prefix"
win() { echo "Z:${1//\//\\}"; }

declare -A TIME
start=$(now); unzip -q "$ARCHIVE" -d "$WORK/out"; TIME[unzip]=$(seconds "$start" "$(now)")
rm -rf "$WORK/out"
for reader in minizip 7zip; do
  start=$(now)
  wine "$BENCH_EXE" "$reader" "$(win "$ARCHIVE")" "$(win "$WORK/out")" </dev/null | tr -d '\r'
  TIME[$reader]=$(seconds "$start" "$(now)")
  if [ "$(find "$WORK/out" -type f | wc -l)" -ne "$(unzip -Z1 "$ARCHIVE" | grep -vc '/$')" ]; then
    echo "$reader did not unpack every file" >&2; exit 1
  fi
  rm -rf "$WORK/out"
done

python3 - "$ARCHIVE_BYTES" "$UNPACKED_BYTES" "$ENTRIES" "${TIME[unzip]}" "${TIME[minizip]}" "${TIME[7zip]}" <<'EOF'
import sys
archive, unpacked, entries = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
times = dict(zip(['unzip', 'minizip', '7zip'], map(float, sys.argv[4:7])))
mib = 1 << 20
print(f'archive {archive / mib:.0f} MiB, {entries} entries, {unpacked / mib:.0f} MiB unpacked')
print(f'{"reader":10} {"seconds":>8} {"MiB/s (archive)":>16} {"vs unzip":>9}')
for name, t in times.items():
    print(f'{name:10} {t:8.2f} {archive / mib / t:16.1f} {times["unzip"] / t:9.2f}')
EOF
