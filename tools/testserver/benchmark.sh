#!/usr/bin/env bash
# Download throughput of the request engine against Linux curl (a benchmark, not a test).
# Serves one file from disk (1 GiB by default) with nginx on a loopback port, as a deployment
# server does (tools/bench/bench-nginx.sh; the Python test server is slower than the roads
# measured), and downloads it with Linux curl, with the engine's WinINet road, with a bare
# WinINet read loop (what Wine's WinINet allows without the engine) and with the engine's
# libcurl road through a loopback nginx forward proxy (against Linux curl through the same
# proxy), and with libcurl alone (tests/net/curl_bare.exe, the engine's receive buffer), once
# with no file writes (what the library itself allows under Wine) and once writing the file as the
# engine does (what is left beyond that is the engine's own). The engine's libcurl road must take
# the proxy (its JSON names the LAN proxy it read; a run without one is marked WENT DIRECT).
# Prints every round with the machine's load, each road's ratio to its curl in every round, of the
# bests and the median of the rounds' ratios (goal: at least 0.9 on both roads), and the peak
# private memory.
#   TAVO_BUILD_DIR   build folder with tests/net/net_bench.exe (default build/)
#   BENCH_BASE_BUILD another build folder (say, with the libraries of the main branch) whose
#                    engine roads run in every round too, the two builds taking turns at going
#                    first: an A/B comparison in one run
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
BASE=${BENCH_BASE_BUILD:-}
needed=("$BUILD"/tests/net/{net_bench,wininet_bare,curl_bare}.exe)
[ -z "$BASE" ] || needed+=("$BASE"/tests/net/{net_bench,curl_bare}.exe)
for f in "${needed[@]}"; do
  [ -f "$f" ] || { echo "missing $f: build the net_bench, wininet_bare and curl_bare targets first" >&2; exit 2; }
done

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
  # Wine's WinINet alone: the same reads (1 MiB) and file writes with nothing of the engine.
  echo "bare $(wine "$BARE" "$URL" "$OUT_WIN" 1048576 </dev/null 2>/dev/null | tr -d '\r')" >> "$WORK/runs"
  rm -f "$WORK/engine.bin"
  builds=("$BUILD")
  if [ -n "$BASE" ]; then
    if [ $((round % 2)) = 1 ]; then builds=("$BUILD" "$BASE"); else builds=("$BASE" "$BUILD"); fi
  fi
  for b in "${builds[@]}"; do
    tag=; [ "$b" = "$BUILD" ] || tag=base
    echo "${tag}json $(wine "$b/tests/net/net_bench.exe" wininet "$URL" "$OUT_WIN" </dev/null 2>/dev/null | tr -d '\r')" >> "$WORK/runs"
    rm -f "$WORK/engine.bin"
    echo "${tag}json $(wine "$b/tests/net/net_bench.exe" curl "$URL" "$OUT_WIN" "127.0.0.1:$PROXY" </dev/null 2>/dev/null | tr -d '\r')" >> "$WORK/runs"
    rm -f "$WORK/engine.bin"
    # libcurl alone with the engine's 10 MiB receive buffer, the data dropped.
    echo "${tag}barecurl $(wine "$b/tests/net/curl_bare.exe" "$URL" - "127.0.0.1:$PROXY" 10485760 0 </dev/null 2>/dev/null | tr -d '\r')" >> "$WORK/runs"
    # The same writing the file as the engine does (its 10 MiB buffer, 2 MiB writes): what is
    # left between this and the engine is the engine's own.
    echo "${tag}barecurlfile $(wine "$b/tests/net/curl_bare.exe" "$URL" "$OUT_WIN" "127.0.0.1:$PROXY" 10485760 0 0 2097152 </dev/null 2>/dev/null | tr -d '\r')" >> "$WORK/runs"
    rm -f "$WORK/engine.bin"
  done
done

python3 - "$BYTES" "$WORK/runs" <<'PY'
import json, sys
size = int(sys.argv[1])
mib = 1024 * 1024
best, peak, failed, direct, rounds, loads = {}, {}, set(), set(), [], []
for line in open(sys.argv[2]):
    kind, _, rest = line.strip().partition(" ")
    if kind == "round":
        rounds.append({})
        loads.append(rest.split(" ", 2)[2] if rest.count(" ") >= 2 else rest)
        continue
    # The base build's runs carry its name in front ("base engine curl").
    prefix = "base " if kind.startswith("base") else ""
    kind = kind[len("base"):] if prefix else kind
    ok = True
    if kind == "json":
        run = json.loads(rest)
        name, seconds = prefix + "engine " + run["mode"], run["seconds"]
        peak[name] = max(peak.get(name, 0), run["peak_private"] - run["baseline_private"])
        ok = run["ok"] and run["bytes"] == size
        # The libcurl road takes the LAN proxy the bench sets; a build that did not see it went
        # direct: another road than the proxied one it is compared with.
        if run["mode"] == "curl" and not run.get("lan_proxy"):
            direct.add(name)
    elif kind in ("barecurl", "barecurlfile"):
        # res <code> bytes <n> seconds <s> ...
        words = rest.split()
        fields = dict(zip(words[0::2], words[1::2]))
        name = prefix + ("bare libcurl" if kind == "barecurl" else "bare libcurl to file")
        seconds = float(fields.get("seconds", "nan"))
        ok = fields.get("res") == "0" and fields.get("bytes") == str(size)
    elif kind == "bare":
        run = json.loads(rest)
        name, seconds = "bare WinINet loop", run["seconds"]
        ok = run["ok"] and run["bytes"] == size
    else:
        name, seconds = {"curl": "Linux curl", "curlproxy": "Linux curl via proxy"}[kind], float(rest)
    if not ok:
        failed.add(name)
    best[name] = min(best.get(name, seconds), seconds)
    rounds[-1][name] = seconds
# Each engine road against the Linux curl that took the same way (direct or through the proxy).
reference = {"engine wininet": "Linux curl", "bare WinINet loop": "Linux curl", "engine curl": "Linux curl via proxy",
             "bare libcurl": "Linux curl via proxy", "bare libcurl to file": "Linux curl via proxy",
             "base engine wininet": "Linux curl", "base engine curl": "Linux curl via proxy",
             "base bare libcurl": "Linux curl via proxy", "base bare libcurl to file": "Linux curl via proxy"}
for number, (times, load) in enumerate(zip(rounds, loads), 1):
    text = "  ".join("%s %.2f s" % (n, t) for n, t in times.items())
    ratios = "  ".join("%s %.2f" % (n, times[r] / times[n]) for n, r in reference.items() if n in times and r in times)
    print("round %d (load %s): %s | ratio to curl: %s" % (number, load, text, ratios))
for name in ("Linux curl", "Linux curl via proxy", "engine wininet", "bare WinINet loop", "engine curl",
             "bare libcurl", "bare libcurl to file", "base engine wininet", "base engine curl",
             "base bare libcurl", "base bare libcurl to file"):
    if name not in best:
        continue
    rate = size / best[name]
    line = "%-26s %8.1f MiB/s (best %.2f s)" % (name, rate / mib, best[name])
    if name in reference:
        line += "  best against best %.2f (goal at least 0.9)" % (best[reference[name]] / best[name])
        # On a loaded machine single rounds swing both ways; the median of the rounds' own
        # ratios (each taken under one load) is the steadier figure.
        own = sorted(t[reference[name]] / t[name] for t in rounds if name in t and reference[name] in t)
        if own:
            middle = len(own) // 2
            median = own[middle] if len(own) % 2 else (own[middle - 1] + own[middle]) / 2
            line += ", median of rounds %.2f" % median
    if name in peak:
        line += "  private memory growth %.1f MiB" % (peak[name] / mib)
    if name in failed:
        line += "  FAILED"
    if name in direct:
        line += "  WENT DIRECT (not through the proxy: not comparable)"
    print(line)
print("engine wininet against the bare WinINet loop: %.2f" % (best["bare WinINet loop"] / best["engine wininet"]))
PY
