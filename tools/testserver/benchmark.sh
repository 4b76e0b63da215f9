#!/usr/bin/env bash
# Download throughput of the request engine against Linux curl (a benchmark, not a test).
# Starts the loopback test server, downloads one synthetic file (1 GiB by default) with Linux
# curl, with the engine's WinINet road, with a bare WinINet read loop (what Wine's WinINet allows
# without the engine) and with the engine's libcurl road through the test proxy, and prints every
# round, each road's best throughput as a ratio of curl's and the installer's peak private memory.
#   TAVO_BUILD_DIR   build folder with tests/net/net_bench.exe (default build/)
#   BENCH_BYTES      size of the download (default 1073741824)
#   WINEPREFIX       an existing prefix to use (default: a fresh one in the work folder)
#   BENCH_DIR        where the downloads go (default: a RAM folder when it has room, see
#                    tools/bench/bench-dir.sh; BENCH_DIR=/tmp measures with the disk)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${TAVO_BUILD_DIR:-$ROOT/build}
BYTES=${BENCH_BYTES:-1073741824}
BENCH="$BUILD/tests/net/net_bench.exe"
BARE="$BUILD/tests/net/wininet_bare.exe"
[ -f "$BENCH" ] || { echo "missing $BENCH: build the net_bench target first" >&2; exit 2; }
[ -f "$BARE" ] || { echo "missing $BARE: build the wininet_bare target first" >&2; exit 2; }

source "$ROOT/tools/bench/bench-dir.sh"
# Each road's copy is removed before the next starts: one download's size at a time, plus the prefix.
WORK=$(bench_work_dir tavo-bench $((BYTES + 1073741824)))
echo "work folder: $WORK"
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

ROUNDS=${BENCH_ROUNDS:-3}
echo "downloading $BYTES bytes from $URL, best of $ROUNDS rounds (roads interleaved)"
: > "$WORK/runs"
for _ in $(seq "$ROUNDS"); do
  echo "curl $(curl -s --noproxy '*' -o "$WORK/curl.bin" -w '%{time_total}' "$URL")" >> "$WORK/runs"
  rm -f "$WORK/curl.bin"
  echo "curlproxy $(curl -s -x "127.0.0.1:$PROXY" -o "$WORK/curl.bin" -w '%{time_total}' "$URL")" >> "$WORK/runs"
  rm -f "$WORK/curl.bin"
  echo "json $(wine "$BENCH" wininet "$URL" "$OUT_WIN" </dev/null 2>/dev/null | tr -d '\r')" >> "$WORK/runs"
  rm -f "$WORK/engine.bin"
  # Wine's WinINet alone: the same reads (1 MiB) and file writes with nothing of the engine.
  echo "bare $(wine "$BARE" "$URL" "$OUT_WIN" 1048576 </dev/null 2>/dev/null | tr -d '\r')" >> "$WORK/runs"
  rm -f "$WORK/engine.bin"
  echo "json $(wine "$BENCH" curl "$URL" "$OUT_WIN" "127.0.0.1:$PROXY" </dev/null 2>/dev/null | tr -d '\r')" >> "$WORK/runs"
  rm -f "$WORK/engine.bin"
done

python3 - "$BYTES" "$WORK/runs" <<'PY'
import json, sys
size = int(sys.argv[1])
mib = 1024 * 1024
best, peak, failed, rounds = {}, {}, set(), {}
for line in open(sys.argv[2]):
    kind, _, rest = line.strip().partition(" ")
    if kind == "json":
        run = json.loads(rest)
        name, seconds = "engine " + run["mode"], run["seconds"]
        peak[name] = max(peak.get(name, 0), run["peak_private"])
        if not run["ok"] or run["bytes"] != size:
            failed.add(name)
    elif kind == "bare":
        run = json.loads(rest)
        name, seconds = "bare WinINet loop", run["seconds"]
        if not run["ok"] or run["bytes"] != size:
            failed.add(name)
    else:
        name, seconds = {"curl": "Linux curl", "curlproxy": "Linux curl via proxy"}[kind], float(rest)
    best[name] = min(best.get(name, seconds), seconds)
    rounds.setdefault(name, []).append(seconds)
reference = size / best["Linux curl"]
print("every round, seconds: " + "; ".join("%s %s" % (n, " ".join("%.2f" % t for t in ts)) for n, ts in rounds.items()))
for name in ("Linux curl", "Linux curl via proxy", "engine wininet", "bare WinINet loop", "engine curl"):
    rate = size / best[name]
    line = "%-22s %8.1f MiB/s (best %.2f s)  ratio to Linux curl %.2f" % (name, rate / mib, best[name], rate / reference)
    if name in peak:
        line += "  peak private %.1f MiB%s" % (peak[name] / mib, "  FAILED" if name in failed else "")
    if name in failed and name not in peak:
        line += "  FAILED"
    print(line)
print("engine wininet against the bare WinINet loop: %.2f" % (best["bare WinINet loop"] / best["engine wininet"]))
PY
