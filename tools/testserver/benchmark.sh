#!/usr/bin/env bash
# Download throughput of the request engine against Linux curl (a benchmark, not a test).
# Serves one file from disk (1 GiB by default) with nginx on a loopback port, as a deployment
# server does (tools/bench/bench-nginx.sh; the Python test server is slower than the roads
# measured), and downloads it with Linux curl, with the engine's WinINet road, with a bare
# WinINet read loop (what Wine's WinINet allows without the engine) and with the engine's
# libcurl road through a loopback nginx forward proxy (against Linux curl through the same
# proxy). Prints every round with the machine's load, each road's ratio to its curl in every
# round and of the bests (goal: at least 0.9 on both roads), and the peak private memory.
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
source "$ROOT/tools/bench/bench-nginx.sh"
# The served file and each road's copy (removed before the next starts), plus the prefix.
WORK=$(bench_work_dir tavo-bench $((BYTES * 2 + 1073741824)))
echo "work folder: $WORK"
source "$ROOT/scripts/wine-env.sh"
OWN_PREFIX=0
if [ -z "${WINEPREFIX:-}" ]; then
  OWN_PREFIX=1
  tavo_wine_start "$WORK/prefix"
fi
cleanup() {
  bench_nginx_stop
  [ "$OWN_PREFIX" = 1 ] && tavo_wine_stop
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/site/files"
head -c 67108864 /dev/urandom >"$WORK/block"
while [ "$(stat -c %s "$WORK/site/files/bench.bin" 2>/dev/null || echo 0)" -lt "$BYTES" ]; do
  cat "$WORK/block" >>"$WORK/site/files/bench.bin"
done
truncate -s "$BYTES" "$WORK/site/files/bench.bin"
rm -f "$WORK/block"
HTTP=$(bench_free_port)
PROXY=$(bench_free_port)
bench_nginx_start "$WORK/site" "$WORK" "$HTTP" "$PROXY"
URL="http://127.0.0.1:$HTTP/files/bench.bin"
OUT_WIN=$(winepath -w "$WORK/engine.bin")

ROUNDS=${BENCH_ROUNDS:-3}
echo "downloading $BYTES bytes from nginx $(nginx -v 2>&1 | sed 's|.*/||') at $URL (proxy 127.0.0.1:$PROXY), $ROUNDS rounds (roads interleaved)"
: > "$WORK/runs"
for round in $(seq "$ROUNDS"); do
  echo "round $round load $(cut -d' ' -f1-3 /proc/loadavg)" >> "$WORK/runs"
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
best, peak, failed, rounds, loads = {}, {}, set(), [], []
for line in open(sys.argv[2]):
    kind, _, rest = line.strip().partition(" ")
    if kind == "round":
        rounds.append({})
        loads.append(rest.split(" ", 2)[2] if rest.count(" ") >= 2 else rest)
        continue
    if kind == "json":
        run = json.loads(rest)
        name, seconds = "engine " + run["mode"], run["seconds"]
        peak[name] = max(peak.get(name, 0), run["peak_private"] - run["baseline_private"])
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
    rounds[-1][name] = seconds
# Each engine road against the Linux curl that took the same way (direct or through the proxy).
reference = {"engine wininet": "Linux curl", "bare WinINet loop": "Linux curl", "engine curl": "Linux curl via proxy"}
for number, (times, load) in enumerate(zip(rounds, loads), 1):
    text = "  ".join("%s %.2f s" % (n, t) for n, t in times.items())
    ratios = "  ".join("%s %.2f" % (n, times[r] / times[n]) for n, r in reference.items() if n in times and r in times)
    print("round %d (load %s): %s | ratio to curl: %s" % (number, load, text, ratios))
for name in ("Linux curl", "Linux curl via proxy", "engine wininet", "bare WinINet loop", "engine curl"):
    if name not in best:
        continue
    rate = size / best[name]
    line = "%-22s %8.1f MiB/s (best %.2f s)" % (name, rate / mib, best[name])
    if name in reference:
        line += "  best against best %.2f (goal at least 0.9)" % (best[reference[name]] / best[name])
    if name in peak:
        line += "  private memory growth %.1f MiB" % (peak[name] / mib)
    if name in failed:
        line += "  FAILED"
    print(line)
print("engine wininet against the bare WinINet loop: %.2f" % (best["bare WinINet loop"] / best["engine wininet"]))
PY
