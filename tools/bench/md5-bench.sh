#!/usr/bin/env bash
# FileMd5 (md5_bench.exe under Wine) against Linux md5sum on the same 1 GiB file, in one run.
# Best of BENCH_ROUNDS (3) interleaved rounds each; the file is deleted afterwards.
# BENCH_BYTES changes the size, TAVO_BUILD_DIR the build folder, WINEPREFIX reuses a prefix.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${TAVO_BUILD_DIR:-$ROOT/build}
BYTES=${BENCH_BYTES:-1073741824}
ROUNDS=${BENCH_ROUNDS:-3}
cmake --build "$BUILD" --target md5_bench >/dev/null
BENCH_EXE=$(find "$BUILD/tests" -name md5_bench.exe | head -n1)

WORK=$(mktemp -d /tmp/tavo-md5-bench.XXXXXX)
source "$ROOT/scripts/wine-env.sh"
OWN_PREFIX=0
if [ -z "${WINEPREFIX:-}" ]; then OWN_PREFIX=1; fi
cleanup() { tavo_wine_stop; rm -rf "$WORK"; }
trap cleanup EXIT
if [ "$OWN_PREFIX" = 1 ]; then tavo_wine_start "$WORK/prefix"; else tavo_wine_start "$WINEPREFIX"; fi

FILE="$WORK/big.bin"
# Random-looking content, made fast: a 64 MiB random block repeated.
head -c 67108864 /dev/urandom >"$WORK/block"
: >"$FILE"
while [ "$(stat -c %s "$FILE")" -lt "$BYTES" ]; do cat "$WORK/block" >>"$FILE"; done
truncate -s "$BYTES" "$FILE"
rm -f "$WORK/block"
WINFILE=$(winepath -w "$FILE" 2>/dev/null)
cat "$FILE" >/dev/null  # both readers start from the page cache

best_linux=0
best_ours=0
for round in $(seq "$ROUNDS"); do
  start=$(date +%s.%N)
  linux_digest=$(md5sum "$FILE" | cut -d' ' -f1)
  end=$(date +%s.%N)
  linux=$(echo "$BYTES / ($end - $start) / 1048576" | bc -l)
  read -r our_digest our_bytes our_seconds < <(wine "$BENCH_EXE" "$WINFILE" </dev/null 2>/dev/null | tr -d '\r')
  ours=$(echo "$our_bytes / $our_seconds / 1048576" | bc -l)
  if [ "$our_digest" != "$linux_digest" ]; then
    echo "digest mismatch: FileMd5 $our_digest, md5sum $linux_digest" >&2
    exit 1
  fi
  printf 'round %d: md5sum %.0f MiB/s, FileMd5 %.0f MiB/s\n' "$round" "$linux" "$ours"
  best_linux=$(echo "if ($linux > $best_linux) $linux else $best_linux" | bc -l)
  best_ours=$(echo "if ($ours > $best_ours) $ours else $best_ours" | bc -l)
done
printf 'best: md5sum %.0f MiB/s, FileMd5 %.0f MiB/s, ratio %.2f (digest %s, %d bytes)\n' \
  "$best_linux" "$best_ours" "$(echo "$best_ours / $best_linux" | bc -l)" "$linux_digest" "$BYTES"
