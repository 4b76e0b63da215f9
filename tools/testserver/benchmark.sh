#!/usr/bin/env bash
# Download throughput of the request engine against Linux curl (a benchmark, not a test).
# Starts the loopback test server, downloads one synthetic file (1 GiB by default) with Linux
# curl, with the engine's WinINet road and with its libcurl road through the test proxy, and
# prints each road's throughput as a ratio of curl's and the installer's peak private memory.
#   TAVO_BUILD_DIR   build folder with tests/net/net_bench.exe (default build/)
#   BENCH_BYTES      size of the download (default 1073741824)
#   WINEPREFIX       an existing prefix to use (default: a fresh one under /tmp)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${TAVO_BUILD_DIR:-$ROOT/build}
BYTES=${BENCH_BYTES:-1073741824}
BENCH="$BUILD/tests/net/net_bench.exe"
[ -f "$BENCH" ] || { echo "missing $BENCH: build the net_bench target first" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tavo-bench.XXXXXX)
source "$ROOT/scripts/wine-env.sh"
OWN_PREFIX=0
if [ -z "${WINEPREFIX:-}" ]; then
  OWN_PREFIX=1
  tavo_wine_start "$WORK/prefix"
fi
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  [ "$OWN_PREFIX" = 1 ] && tavo_wine_stop
  rm -rf "$WORK"
}
trap cleanup EXIT

python3 "$ROOT/tools/testserver/testserver.py" --port 0 --proxy-port 0 --port-file "$WORK/ports.json" \
  --log "$WORK/server.log" --idle-exit 300 &
SERVER_PID=$!
for _ in $(seq 100); do [ -f "$WORK/ports.json" ] && break; sleep 0.1; done
HTTP=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$WORK/ports.json")
PROXY=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["proxy"])' "$WORK/ports.json")
URL="http://127.0.0.1:$HTTP/virtual/$BYTES"
OUT_WIN=$(winepath -w "$WORK/engine.bin")

echo "downloading $BYTES bytes from $URL"
CURL_SECONDS=$(curl -s --noproxy '*' -o "$WORK/curl.bin" -w '%{time_total}' "$URL")
rm -f "$WORK/curl.bin"
WININET=$(wine "$BENCH" wininet "$URL" "$OUT_WIN" </dev/null 2>/dev/null | tr -d '\r')
rm -f "$WORK/engine.bin"
LIBCURL=$(wine "$BENCH" curl "$URL" "$OUT_WIN" "127.0.0.1:$PROXY" </dev/null 2>/dev/null | tr -d '\r')
rm -f "$WORK/engine.bin"

python3 - "$BYTES" "$CURL_SECONDS" "$WININET" "$LIBCURL" <<'PY'
import json, sys
size, curl_seconds = int(sys.argv[1]), float(sys.argv[2])
mib = 1024 * 1024
curl_rate = size / curl_seconds
print("Linux curl          : %8.1f MiB/s (%.2f s)" % (curl_rate / mib, curl_seconds))
for text in sys.argv[3:]:
    run = json.loads(text)
    rate = run["bytes"] / run["seconds"] if run["seconds"] else 0
    print("engine %-12s : %8.1f MiB/s (%.2f s, %s, %d bytes)  ratio %.2f  peak private %.1f MiB (start %.1f MiB)" % (
        run["mode"], rate / mib, run["seconds"], "ok" if run["ok"] and run["bytes"] == size else "FAILED",
        run["bytes"], rate / curl_rate, run["peak_private"] / mib, run["baseline_private"] / mib))
PY
